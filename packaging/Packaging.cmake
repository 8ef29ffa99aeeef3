# Desktop integration (cmake --install) and the Debian package (cpack -G DEB).

install(FILES ${CMAKE_CURRENT_LIST_DIR}/comport-check.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The PNGs are drawn by scripts/make-icon.py --png packaging/icons.
foreach(size 48 64 96 128 256)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/${size}x${size}/comport-check.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The manual page and the changelog ship gzip-compressed, as Debian wants them;
# -n leaves out the name and time stamp so the package is reproducible.
find_program(GZIP_EXECUTABLE gzip)
if(NOT GZIP_EXECUTABLE)
    message(FATAL_ERROR "gzip not found; it compresses the manual page and the changelog")
endif()
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)
set(packaging_files)
foreach(name comport-check.1 changelog)
    add_custom_command(OUTPUT ${packaging_out}/${name}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/${name} ${packaging_out}/${name}
        COMMAND ${GZIP_EXECUTABLE} -9nf ${packaging_out}/${name}
        DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${name}
        COMMENT "Compressing ${name}"
        VERBATIM)
    list(APPEND packaging_files ${packaging_out}/${name}.gz)
endforeach()
# Debian's copyright file, written from LICENSE.
add_custom_command(OUTPUT ${packaging_out}/copyright
    COMMAND ${CMAKE_COMMAND} -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE
            -DOUT=${packaging_out}/copyright -P ${CMAKE_CURRENT_LIST_DIR}/Copyright.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_LIST_DIR}/Copyright.cmake
    COMMENT "Writing the Debian copyright file"
    VERBATIM)
list(APPEND packaging_files ${packaging_out}/copyright)
add_custom_target(packaging_files ALL DEPENDS ${packaging_files})

install(FILES ${packaging_out}/comport-check.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${packaging_out}/copyright ${packaging_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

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
