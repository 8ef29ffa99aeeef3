# The console tests (made by the tst_*.cpp glob) run the program itself as a
# child process: they need the program's path, the program built, and its
# version.
foreach(test tst_Console tst_ConsoleLine tst_ConsoleReports tst_ConsoleStop tst_ConsoleWire
    tst_ConsoleStream)
    target_compile_definitions(${test} PRIVATE
        COMPORT_CHECK_BINARY="$<TARGET_FILE:comport-check>"
        EXPECTED_VERSION="${PROJECT_VERSION}")
    add_dependencies(${test} comport-check)
endforeach()
# tst_ConsoleLine preloads the fakeserial library into the program.
target_compile_definitions(tst_ConsoleLine PRIVATE FAKESERIAL_LIBRARY="$<TARGET_FILE:fakeserial>")
target_include_directories(tst_ConsoleLine PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/preload)
# tst_ConsoleStop reads the line settings of its pseudo-terminals as that library does.
target_include_directories(tst_ConsoleStop PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/preload)
add_dependencies(tst_ConsoleLine fakeserial)
# tst_ConsoleWire preloads it too, for a 16550's serial info and loopback mode.
target_compile_definitions(tst_ConsoleWire PRIVATE FAKESERIAL_LIBRARY="$<TARGET_FILE:fakeserial>")
target_include_directories(tst_ConsoleWire PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/preload)
add_dependencies(tst_ConsoleWire fakeserial)
# tst_ConsoleStream moves driver counters through that library.
target_compile_definitions(tst_ConsoleStream PRIVATE FAKESERIAL_LIBRARY="$<TARGET_FILE:fakeserial>")
add_dependencies(tst_ConsoleStream fakeserial)
# tst_ConsoleOptions holds the options against the man page.
target_compile_definitions(tst_ConsoleOptions PRIVATE
    MAN_PAGE="${PROJECT_SOURCE_DIR}/packaging/comport-check.1")
