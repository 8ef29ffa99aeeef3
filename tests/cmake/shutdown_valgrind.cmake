# The shutdown test once more under valgrind: a definite leak, or any memory
# error, fails it.
find_program(VALGRIND_EXECUTABLE valgrind)
if(VALGRIND_EXECUTABLE)
    add_test(NAME tst_Shutdown_valgrind
        COMMAND ${VALGRIND_EXECUTABLE} --leak-check=full --errors-for-leak-kinds=definite
                --error-exitcode=1 --suppressions=${CMAKE_CURRENT_SOURCE_DIR}/valgrind.supp
                $<TARGET_FILE:tst_Shutdown>)
    set_tests_properties(tst_Shutdown_valgrind PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
        TIMEOUT 900)
endif()
