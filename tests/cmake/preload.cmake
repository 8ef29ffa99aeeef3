# fakeserial: an LD_PRELOAD library that gives pseudo-terminal slaves the modem
# lines, counters, break and line speed of a real port with a loopback plug.
add_library(fakeserial SHARED
    ${CMAKE_CURRENT_SOURCE_DIR}/preload/FakeSerial.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/preload/FakeSerial.h)
target_include_directories(fakeserial PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/preload)
target_link_libraries(fakeserial PRIVATE ${CMAKE_DL_LIBS} pthread)

# tst_FakeSerial runs itself again with the library preloaded.
target_compile_definitions(tst_FakeSerial PRIVATE FAKESERIAL_LIBRARY="$<TARGET_FILE:fakeserial>")
target_include_directories(tst_FakeSerial PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/preload)
add_dependencies(tst_FakeSerial fakeserial)

# tst_PortDriver runs itself again with the library preloaded, too.
target_compile_definitions(tst_PortDriver PRIVATE FAKESERIAL_LIBRARY="$<TARGET_FILE:fakeserial>")
add_dependencies(tst_PortDriver fakeserial)

# So does tst_HandshakeCheck, to give its port modem lines and a break.
target_compile_definitions(tst_HandshakeCheck PRIVATE FAKESERIAL_LIBRARY="$<TARGET_FILE:fakeserial>")
add_dependencies(tst_HandshakeCheck fakeserial)
