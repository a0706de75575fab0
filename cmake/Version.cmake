# The project's version and the commit the build is made from, for every
# program's --version. The header is written at every build but changes (and
# recompiles the programs' mains) only when the commit does.
#
#   apurfat_versioned(target)   # the target may #include "ApurFatVersion.h"
set(APURFAT_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
add_custom_target(apurfat_version_header ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DOUT=${APURFAT_GENERATED_DIR}/ApurFatVersion.h -P ${CMAKE_CURRENT_LIST_DIR}/WriteVersion.cmake
  BYPRODUCTS ${APURFAT_GENERATED_DIR}/ApurFatVersion.h
  VERBATIM)

function(apurfat_versioned target)
  add_dependencies(${target} apurfat_version_header)
  target_include_directories(${target} PRIVATE ${APURFAT_GENERATED_DIR})
endfunction()
