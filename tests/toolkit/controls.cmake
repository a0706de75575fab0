# Tests of the headless controls (*Test.cpp): included by tests/toolkit/CMakeLists.txt.
apurfat_add_test(toolkit_control_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DoorsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GridTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RendererTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CanvasTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RepaintTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ControlVisitorTest.cpp
  LIBS toolkit test_support)
