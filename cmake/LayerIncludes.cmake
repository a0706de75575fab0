# apurfat_layer_include_dir(layer OUT)
# The include directory of one folder of the source tree, alone: a directory
# of the build tree holding one symbolic link, layers/NAME/NAME -> the
# folder, so that includes keep their "NAME/File.h" form. A library that
# exports it instead of the source root lets its users see its own headers
# only, and a target whose links all export such directories compiles seeing
# only the folders it links: an include of any other folder does not compile.
function(apurfat_layer_include_dir layer out)
  set(dir ${CMAKE_BINARY_DIR}/layers/${layer})
  if(NOT EXISTS ${dir}/${layer})
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer} ${dir}/${layer} SYMBOLIC)
  endif()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()
