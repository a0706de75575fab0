# apurfat_compile_with_layers(TARGET layer...)
# Compiles TARGET's own sources with only the named folders on the include
# path, so that an include of any other folder of the project does not even
# compile. Each folder is seen through a directory of the build tree that
# holds one symbolic link, layers/NAME/NAME -> the source folder, so that
# includes keep their "NAME/File.h" form. The target's users are not
# affected: they see what the target exports (INTERFACE include directories).
# Only for targets that link no other target of the project: a linked
# target's exported directories would reach the compile as well.
function(apurfat_compile_with_layers target)
  foreach(layer ${ARGN})
    set(dir ${CMAKE_BINARY_DIR}/layers/${layer})
    if(NOT EXISTS ${dir}/${layer})
      file(MAKE_DIRECTORY ${dir})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer} ${dir}/${layer} SYMBOLIC)
    endif()
    target_include_directories(${target} PRIVATE ${dir})
  endforeach()
endfunction()
