# Desktop integration (cmake --install) and the Debian package (cpack -G DEB).

install(FILES ${CMAKE_CURRENT_LIST_DIR}/comport-check.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The PNGs are drawn by scripts/make-icon.py --png packaging/icons.
foreach(size 48 64 96 128 256)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/${size}x${size}/comport-check.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/comport-check.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME comport-check)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "RS-232 serial port check through a loopback jumper")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
    "comport-check maintainers <maintainers@users.noreply.c-seed-39ef6bab.example>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The Debian package's extended description, under the summary line.
set(CPACK_PACKAGE_DESCRIPTION
    "Checks a serial port of the workstation with a jumper between pins 3 (TxD)
and 2 (RxD) of its DB9 connector: sends an endless stream of framed test
blocks at 115200 8N1, expects each one back unchanged within two seconds,
logs every block with a time stamp and a hexadecimal dump, and stops at
the first fault (wrong CRC, changed data, damaged command code, no reply)
with a clear report. Russian user interface.")
# Depends: computed from the binary by dpkg-shlibdeps (package dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
