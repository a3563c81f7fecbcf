# The Debian package: `cpack -G DEB` in the build tree (scripts/package.sh). It installs into
# /usr whatever prefix the tree was configured with.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_NAME velto)
set(CPACK_PACKAGE_VERSION "${VELTO_RELEASE}")
set(CPACK_PACKAGE_CONTACT "Velto maintainers <maintainers@velto.invalid>"
    CACHE STRING "The Debian package's Maintainer field")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remote control for a computer on the local network")
# CPack puts the summary first and indents these lines, a blank one becoming a paragraph break.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Velto turns one computer into a remote control for another on the same
local network. A computer that switches control on pairs a new controller
once with a six-digit PIN and applies the pointer moves, clicks, scrolls,
keys and text it receives, over encrypted QUIC.

This package holds the desktop program velto, the command-line program
velto-cli and a systemd user unit that runs the agent without the window.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps follows the programs' $ORIGIN run paths to the package's own libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's SVG plugins draw the icons; nothing links them, so shlibdeps cannot see the need.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
# The desktop program in a Wayland session without XWayland; Qt's own texts (a field's context
# menu) in Russian.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, qt6-translations-l10n")
set(CPACK_STRIP_FILES ON)

# Debian wants a changelog in every package, compressed without a time stamp.
configure_file(changelog.in changelog @ONLY)
execute_process(COMMAND gzip -9nc ${CMAKE_CURRENT_BINARY_DIR}/changelog
                OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/velto)
include(CPack)
