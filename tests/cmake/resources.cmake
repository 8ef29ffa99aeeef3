# The resource collection is compiled into the program only; tst_Icon and
# tst_ProgramStart (made by the tst_*.cpp glob) compile it in as well to check
# the icon that the program loads.
target_sources(tst_Icon PRIVATE ${PROJECT_SOURCE_DIR}/resources/rc.qrc)
target_sources(tst_ProgramStart PRIVATE ${PROJECT_SOURCE_DIR}/resources/rc.qrc)
