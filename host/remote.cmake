# The socket transport of the server connection (host::RemoteServer).
# Included by host/CMakeLists.txt before it defines the `host` library:
# it appends our sources to HOST_REMOTE_SOURCES and our libraries to
# HOST_REMOTE_LIBS, and links `protocol` into `host` once that target exists.
list(APPEND HOST_REMOTE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemoteServer.cpp)
list(APPEND HOST_REMOTE_LIBS protocol)
cmake_language(DEFER CALL cmake_language EVAL CODE "
  if(TARGET host)
    target_link_libraries(host PRIVATE protocol)
  endif()")
