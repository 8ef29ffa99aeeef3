# What cmake --install and the Debian package ship: checked by installing into
# a folder of the build tree (packaging/CheckInstall.cmake).
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
add_test(NAME packaging_install
    COMMAND ${CMAKE_COMMAND}
        -DBUILD_DIR=${CMAKE_BINARY_DIR}
        -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/install-check
        -DVALIDATE=${DESKTOP_FILE_VALIDATE}
        -P ${PROJECT_SOURCE_DIR}/packaging/CheckInstall.cmake)
