# tst_Console (made by the tst_*.cpp glob) runs the program itself as a child
# process: it needs the program's path, the program built, and its version.
target_compile_definitions(tst_Console PRIVATE
    COMPORT_CHECK_BINARY="$<TARGET_FILE:comport-check>"
    EXPECTED_VERSION="${PROJECT_VERSION}")
add_dependencies(tst_Console comport-check)
