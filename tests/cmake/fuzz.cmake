# libFuzzer targets for the frame cutter, the reply judge and the stream
# check's receiver (clang only).
# Every object they link must carry the same instrumentation, so configure the
# whole build directory for them, for instance:
#   CXX=clang++ cmake -DENABLE_FUZZING=ON \
#     -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
# ctest then runs each fuzzer briefly on a copy of its seed corpus;
# bench/fuzz-long runs them for longer.
option(ENABLE_FUZZING "Build the libFuzzer targets and their short ctest runs (clang only)" OFF)
set(FUZZ_SECONDS 30 CACHE STRING "Fuzzing time of each fuzzer's ctest run, in seconds")

if(ENABLE_FUZZING AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "ENABLE_FUZZING needs clang; the fuzz targets are left out")
elseif(ENABLE_FUZZING)
    set(fuzz_dir ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)

    foreach(target fuzz_CutFrame fuzz_DecodeReadData fuzz_Stream)
        add_executable(${target} ${fuzz_dir}/${target}.cpp)
        target_link_libraries(${target} PRIVATE comportcheck_core)
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
        add_test(NAME ${target}
            COMMAND ${CMAKE_COMMAND}
                -DFUZZER=$<TARGET_FILE:${target}>
                -DCORPUS=${fuzz_dir}/corpus/${target}
                -DWORK=${CMAKE_CURRENT_BINARY_DIR}/${target}-run
                -DSECONDS=${FUZZ_SECONDS}
                -P ${fuzz_dir}/RunFuzzer.cmake)
    endforeach()
    # All link the core alone, with no window and no fonts: any leak is real.
    set_tests_properties(fuzz_CutFrame fuzz_DecodeReadData fuzz_Stream PROPERTIES
        ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1")

    # Writes the seed corpora: build/tests/fuzz_seeds tests/fuzz/corpus
    add_executable(fuzz_seeds ${fuzz_dir}/MakeSeeds.cpp)
    target_link_libraries(fuzz_seeds PRIVATE comportcheck_core)
endif()
