# The resource collection is compiled into the program only; this test compiles
# it in as well to check the icon that the program loads.
add_qt_test(res_Icon ${CMAKE_CURRENT_SOURCE_DIR}/res_Icon.cpp
    ${PROJECT_SOURCE_DIR}/resources/rc.qrc)
