# The Linux calls stay behind src/platform (platform/CheckSeam.cmake).
add_test(NAME platform_seam
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
        -P ${CMAKE_CURRENT_SOURCE_DIR}/platform/CheckSeam.cmake)
