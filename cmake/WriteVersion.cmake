# cmake -DSOURCE_DIR=... -DVERSION=... -DOUT=.../ApurFatVersion.h -P WriteVersion.cmake
# The commit: APURFAT_COMMIT from the environment (a build from a tarball),
# else git's, "-dirty" when the tree has changes; "unknown" without either.
set(commit "$ENV{APURFAT_COMMIT}")
if(commit STREQUAL "")
  execute_process(COMMAND git -C ${SOURCE_DIR} describe --always --dirty --abbrev=12 --match NONE
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR commit STREQUAL "")
    set(commit unknown)
  endif()
endif()
set(text "// Written by cmake/WriteVersion.cmake at build time.
#pragma once
#include <string>
#define APURFAT_VERSION \"${VERSION}\"
#define APURFAT_COMMIT \"${commit}\"
// \"PROGRAM VERSION (commit COMMIT)\", what --version prints.
inline std::string ApurFatVersionLine(const std::string& program)
{
    return program + \" \" APURFAT_VERSION \" (commit \" APURFAT_COMMIT \")\";
}
")
# Written beside it, then copied only when the text changed, so the
# programs' mains recompile only for a new commit.
file(WRITE ${OUT}.new "${text}")
configure_file(${OUT}.new ${OUT} COPYONLY)
