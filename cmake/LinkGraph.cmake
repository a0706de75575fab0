# Writes the project's targets and their links to ${CMAKE_BINARY_DIR}/link-graph.tsv
# once every folder has been read, for the layering check
# (scripts/check-layers.py). One line per target, tab-separated:
#   NAME  TYPE  SOURCE_DIR  LINK_LIBRARIES  INTERFACE_LINK_LIBRARIES  SOURCES
# The lists keep CMake's ';' separators. SOURCE_DIR is relative to the source
# root; the properties are written as they were set (generator expressions
# unevaluated).

function(_apurfat_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _apurfat_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(_apurfat_write_link_graph)
  _apurfat_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(text "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY" OR type STREQUAL "GLOBAL_TARGET")
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH dir ${CMAKE_SOURCE_DIR} ${dir})
    string(APPEND text "${target}\t${type}\t${dir}")
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES SOURCES)
      get_target_property(value ${target} ${property})
      if(NOT value)
        set(value "")
      endif()
      string(APPEND text "\t${value}")
    endforeach()
    string(APPEND text "\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/link-graph.tsv "${text}")
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _apurfat_write_link_graph)
