# apurfat_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [FILTER gtest-filter] [FULL_STACKS])
# Adds one GoogleTest executable and registers every test in it with CTest
# (only those FILTER selects, when given). FULL_STACKS: see LSAN_OPTIONS below.
function(apurfat_add_test name)
  cmake_parse_arguments(ARG "FULL_STACKS" "FILTER" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Tests may include any folder.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT ARG_FILTER)
    set(ARG_FILTER "*")
  endif()
  gtest_discover_tests(${name} NO_PRETTY_VALUES
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    TEST_FILTER "${ARG_FILTER}"
    DISCOVERY_TIMEOUT 60)
  # The environment of every test. gtest_discover_tests writes each item of a
  # list given in its PROPERTIES as a property of its own, so only the first
  # variable would arrive; the variables are set instead by a file that CTest
  # reads after the discovered tests. LSAN_OPTIONS names tests/lsan.supp, the
  # leaks of system libraries that a sanitizer build leaves out; other builds
  # ignore it. A suppression matches only what the allocation's stack shows,
  # and the system's libraries keep no frame pointers: with FULL_STACKS the
  # sanitizer unwinds each allocation the slow way (a few seconds more per
  # test), so a leak inside them shows the library it is in. The tests on a
  # real X display need it (Qt's D-Bus thread there).
  set(lsan "suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp")
  if(ARG_FULL_STACKS)
    string(APPEND lsan ":fast_unwind_on_malloc=0:malloc_context_size=16")
  endif()
  set(environment
    "QT_QPA_PLATFORM=offscreen"
    "APURFAT_BUILD_DIR=${CMAKE_BINARY_DIR}"
    "APURFAT_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "LSAN_OPTIONS=${lsan}")
  set(envFile ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${envFile}
    "foreach(test IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT [==[${environment}]==])\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${envFile})
endfunction()
