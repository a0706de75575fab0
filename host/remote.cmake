# The socket transport of the server connection (host::RemoteServer).
# Included by host/CMakeLists.txt before it defines the `host` library, which
# compiles HOST_REMOTE_SOURCES and links HOST_REMOTE_LIBS.
set(HOST_REMOTE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemoteServer.cpp)
set(HOST_REMOTE_LIBS protocol)
