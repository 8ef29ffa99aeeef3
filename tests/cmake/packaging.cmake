# What cmake --install and the Debian package ship: checked by installing into
# a folder of the build tree (packaging/CheckInstall.cmake), and by building
# the package and running lintian on it (packaging/CheckDeb.cmake).
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
add_test(NAME packaging_install
    COMMAND ${CMAKE_COMMAND}
        -DBUILD_DIR=${CMAKE_BINARY_DIR}
        -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/install-check
        -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
        -DVERSION=${PROJECT_VERSION}
        -DVALIDATE=${DESKTOP_FILE_VALIDATE}
        -P ${PROJECT_SOURCE_DIR}/packaging/CheckInstall.cmake)
add_test(NAME packaging_deb
    COMMAND ${CMAKE_COMMAND}
        -DCPACK=${CMAKE_CPACK_COMMAND}
        -DBUILD_DIR=${CMAKE_BINARY_DIR}
        -DOUT=${CMAKE_CURRENT_BINARY_DIR}/deb-check
        -DVERSION=${PROJECT_VERSION}
        -P ${PROJECT_SOURCE_DIR}/packaging/CheckDeb.cmake)
set_tests_properties(packaging_deb PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED: ")
