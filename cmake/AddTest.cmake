# apurfat_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2)
# Adds one GoogleTest executable and registers every test in it with CTest.
function(apurfat_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} NO_PRETTY_VALUES
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;APURFAT_BUILD_DIR=${CMAKE_BINARY_DIR};APURFAT_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
