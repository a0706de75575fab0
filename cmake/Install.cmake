# Where `cmake --install` puts things (GNUInstallDirs under the prefix;
# DESTDIR honoured). The programs find everything relative to their own
# folder, so an installed tree works wherever it is and after the build tree
# is gone:
#   bin/apurfat-*                            the programs
#   lib/apurfat/libhost.so, libtoolkit.so    private libraries (RUNPATH $ORIGIN/../lib/apurfat)
#   lib/apurfat/modules/lib<NAME>.so, help/  the screen modules and their help pages
#   share/applications, share/icons          the desktop entry and icon
#   etc/apurfat/ (/etc/apurfat for /usr)     configuration examples
#   lib/systemd/system (/lib/... for /usr)   the server's units
include(GNUInstallDirs)
set(APURFAT_INSTALL_PKGLIBDIR lib/apurfat CACHE STRING "private libraries, under the prefix")
set(APURFAT_INSTALL_MODULEDIR ${APURFAT_INSTALL_PKGLIBDIR}/modules CACHE STRING "screen modules, under the prefix")
file(RELATIVE_PATH APURFAT_MODULE_DIR_FROM_BIN /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${APURFAT_INSTALL_MODULEDIR})
file(RELATIVE_PATH _apurfat_lib_from_bin /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${APURFAT_INSTALL_PKGLIBDIR})
set(CMAKE_INSTALL_RPATH "$ORIGIN/${_apurfat_lib_from_bin}")
# A module's libraries are one folder up from it.
set(APURFAT_MODULE_INSTALL_RPATH "$ORIGIN/..")

# The configuration and the units are outside /usr when the prefix is /usr
# (a package), under the prefix otherwise; decided when installing, so that
# `cmake --install --prefix` and CPack's prefix both get it right. Use as
# DESTINATION "/\${APURFAT_ETC}/apurfat" and "/\${APURFAT_UNITDIR}".
install(CODE [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(APURFAT_ETC etc)
    set(APURFAT_UNITDIR lib/systemd/system)
  else()
    string(REGEX REPLACE "^/+" "" _prefix "${CMAKE_INSTALL_PREFIX}")
    set(APURFAT_ETC ${_prefix}/etc)
    set(APURFAT_UNITDIR ${_prefix}/lib/systemd/system)
  endif()
]] ALL_COMPONENTS)
