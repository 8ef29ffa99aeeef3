# Fails when a source outside src/platform makes one of the Linux calls that
# the platform library holds, or includes its headers: the port's ioctls and
# termios, the timer fd, the signal handlers.
# cmake -DSOURCE_DIR=<repository> -P CheckSeam.cmake
set(forbidden
    "#include <(sys/ioctl|termios|sys/timerfd|csignal|signal|asm/termbits|linux/serial[a-z_]*)\\.h?>"
    "[^a-zA-Z_](ioctl|tcgetattr|tcsetattr|cfgetospeed|timerfd_[a-z]+|sigaction|isatty)[ \t]*\\(")
file(GLOB_RECURSE sources "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.h")
set(found "")
foreach(source ${sources})
    if(source MATCHES "/src/platform/")
        continue()
    endif()
    foreach(pattern IN LISTS forbidden)
        # Only the matching lines: a whole file's lines would not survive as
        # a CMake list (brackets and semicolons in the code).
        file(STRINGS "${source}" hits REGEX "${pattern}")
        if(hits)
            file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
            string(APPEND found "  ${name}: ${hits}\n")
        endif()
    endforeach()
endforeach()
list(LENGTH sources count)
if(count EQUAL 0)
    message(FATAL_ERROR "no sources under ${SOURCE_DIR}/src")
endif()
if(found)
    message(FATAL_ERROR "Linux calls outside src/platform:\n${found}")
endif()
message(STATUS "${count} sources, no Linux call outside src/platform")
