# The virtual bench (tests/vm): the program on a QEMU guest's own 8250 driver.
# Once, in the plain build only: neither the sanitized program (its runtime
# is not in the guest) nor the Qt 6 one adds to what the guest's driver shows.
if(USE_QT6 OR ENABLE_FUZZING OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    return()
endif()
set(vm_dir ${CMAKE_CURRENT_SOURCE_DIR}/vm)
add_executable(tst_VirtualBench
    ${vm_dir}/tst_VirtualBench.cpp
    ${vm_dir}/VmGuest.cpp ${vm_dir}/VmGuest.h
    ${vm_dir}/ChardevSocket.cpp ${vm_dir}/ChardevSocket.h
    ${vm_dir}/TelnetEcho.cpp ${vm_dir}/TelnetEcho.h
    ${vm_dir}/SocketCable.cpp ${vm_dir}/SocketCable.h)
find_qt(Network)
target_link_libraries(tst_VirtualBench PRIVATE testsupport_serial Qt::Network)
target_compile_definitions(tst_VirtualBench PRIVATE
    COMPORT_CHECK_BINARY="$<TARGET_FILE:comport-check>"
    VM_MAKE_INITRAMFS="${vm_dir}/make-initramfs.sh"
    VM_INITRAMFS="${CMAKE_CURRENT_BINARY_DIR}/vm/initramfs.cpio"
    VM_SHARE="${CMAKE_CURRENT_BINARY_DIR}/vm/share")
add_dependencies(tst_VirtualBench comport-check)
add_test(NAME tst_VirtualBench COMMAND tst_VirtualBench)
set_tests_properties(tst_VirtualBench PROPERTIES TIMEOUT 300 LABELS vm)
