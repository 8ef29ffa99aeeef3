# The resource collection is compiled into the program only; tst_Icon (made by
# the tst_*.cpp glob) compiles it in as well to check the icon that the program
# loads.
target_sources(tst_Icon PRIVATE ${PROJECT_SOURCE_DIR}/resources/rc.qrc)
