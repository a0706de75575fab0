# Tests of the headless controls (ctl_*): included by tests/toolkit/CMakeLists.txt.
apurfat_add_test(toolkit_control_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ctl_doors.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ctl_grid.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ctl_renderer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ctl_canvas.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ctl_repaint.cpp
  LIBS toolkit test_support)
