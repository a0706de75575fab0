# The Debian packages, by CPack (scripts/package.sh runs it on a built tree):
#   apurfat-server   the application server, the report program, the units,
#                    /etc/apurfat/server.conf; a system user apurfat and
#                    /var/lib/apurfat (0700) made by its postinst
#   apurfat-desktop  the Qt shell, the headless driver, the screen module
#                    and its help page, the desktop entry and icon
# Each package's dependencies come from its programs' shared libraries
# (dpkg-shlibdeps); the version is the project's.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME apurfat)
set(CPACK_PACKAGE_VENDOR "apurfat")
set(CPACK_PACKAGE_CONTACT "apurfat maintainers <maintainers@apurfat.example.com>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server desktop)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME apurfat-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_COMPONENT_SERVER_DESCRIPTION "application server of the billing calculation
The server of the billing-calculation screen for clients under mixed
management, its store a SQLite file or a PostgreSQL database, with the
report program of the calculations and a systemd unit.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/deb/server/postinst ${PROJECT_SOURCE_DIR}/packaging/deb/server/postrm
    ${PROJECT_SOURCE_DIR}/packaging/deb/server/conffiles)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME apurfat-desktop)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION x11)
# The window needs Qt's platform plugins, which no library of its links names.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION "desktop client of the billing calculation
The Qt desktop shell that opens the billing-calculation screen, the
screen's module and help page, and a headless driver that plays scripted
sessions.")

# Each package's copyright and changelog, as Debian wants them.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
foreach(component server desktop)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/apurfat-${component} COMPONENT ${component})
endforeach()

include(CPack)
