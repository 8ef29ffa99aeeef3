# cmake -DBUILD_DIR=... -DPREFIX=... -DSOURCE_DIR=... -DVERSION=...
#       [-DVALIDATE=desktop-file-validate] -P CheckInstall.cmake
# Installs the build into PREFIX and checks that the desktop sees a complete
# program: the entry's Exec and Icon name files that were installed, every
# theme icon is a PNG of its folder's size, and the entry passes
# desktop-file-validate without a word. Also that the compressed manual page
# and changelog are current and reproducible, the changelog's latest entry is
# for this version, and the manual page has every section the program's hints
# point at.

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(desktop ${PREFIX}/share/applications/comport-check.desktop)
set(doc share/doc/comport-check)
foreach(file bin/comport-check share/man/man1/comport-check.1.gz
             share/applications/comport-check.desktop ${doc}/copyright ${doc}/changelog.gz)
    if(NOT EXISTS ${PREFIX}/${file})
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()

# Each .gz holds its source as it is now, and no file name or time stamp: the
# header's flags and modification time are zero.
foreach(pair "share/man/man1/comport-check.1.gz;packaging/comport-check.1"
             "${doc}/changelog.gz;packaging/changelog")
    list(GET pair 0 gz)
    list(GET pair 1 source)
    execute_process(COMMAND gzip -dc ${PREFIX}/${gz} RESULT_VARIABLE result
                    OUTPUT_VARIABLE unpacked ERROR_VARIABLE error)
    file(READ ${SOURCE_DIR}/${source} expected)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${gz} is not a whole gzip file: ${error}")
    elseif(NOT unpacked STREQUAL expected)
        message(FATAL_ERROR "${gz} does not hold the current ${source}")
    endif()
    file(READ ${PREFIX}/${gz} header OFFSET 3 LIMIT 5 HEX)
    if(NOT header STREQUAL "0000000000")
        message(FATAL_ERROR "${gz} records a name or a time stamp (flags and time ${header}): not reproducible")
    endif()
endforeach()

# The program's hints send the user to sections of the manual page by name:
# each such section is there.
file(GLOB_RECURSE program_sources ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h)
file(READ ${SOURCE_DIR}/packaging/comport-check.1 manual)
set(pointers 0)
foreach(source ${program_sources})
    file(STRINGS ${source} lines REGEX "comport-check\\(1\\), [A-Z]")
    foreach(line ${lines})
        string(REGEX MATCHALL "comport-check\\(1\\), [A-Z][A-Z ]*[A-Z]" found "${line}")
        foreach(pointer ${found})
            string(REGEX REPLACE "^comport-check\\(1\\), " "" section "${pointer}")
            math(EXPR pointers "${pointers} + 1")
            if(NOT manual MATCHES "\n\\.SH \"?${section}\"?\n")
                message(FATAL_ERROR "${source} points at the section ${section} of comport-check(1), which it does not have")
            endif()
        endforeach()
    endforeach()
endforeach()
if(pointers EQUAL 0)
    message(FATAL_ERROR "no hint of the program points at a section of comport-check(1)")
endif()

file(STRINGS ${SOURCE_DIR}/packaging/changelog latest LIMIT_COUNT 1)
string(REPLACE "." "\\." version_pattern "${VERSION}")
if(NOT latest MATCHES "^comport-check \\(${version_pattern}\\) ")
    message(FATAL_ERROR "the changelog's latest entry is not for version ${VERSION}: ${latest}")
endif()

file(STRINGS ${desktop} exec REGEX "^Exec=")
file(STRINGS ${desktop} icon REGEX "^Icon=")
string(REGEX REPLACE "^Exec=([^ ]*).*" "\\1" exec "${exec}")
string(REGEX REPLACE "^Icon=" "" icon "${icon}")
if(exec STREQUAL "" OR NOT EXISTS ${PREFIX}/bin/${exec} OR IS_DIRECTORY ${PREFIX}/bin/${exec})
    message(FATAL_ERROR "the desktop entry starts '${exec}', which is not in bin")
endif()

set(sizes 48 64 96 128 256)
foreach(size ${sizes})
    set(png ${PREFIX}/share/icons/hicolor/${size}x${size}/apps/${icon}.png)
    if(NOT EXISTS ${png})
        message(FATAL_ERROR "no ${size}x${size} icon named '${icon}'")
    endif()
    file(READ ${png} signature LIMIT 8 HEX)
    file(READ ${png} dimensions OFFSET 16 LIMIT 8 HEX)
    string(SUBSTRING "${dimensions}" 0 8 width)
    string(SUBSTRING "${dimensions}" 8 8 height)
    math(EXPR width "0x${width}")
    math(EXPR height "0x${height}")
    if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT width EQUAL size
       OR NOT height EQUAL size)
        message(FATAL_ERROR "${png} is not a ${size}x${size} PNG (${width}x${height})")
    endif()
endforeach()

if(VALIDATE)
    execute_process(COMMAND ${VALIDATE} ${desktop} RESULT_VARIABLE result
                    OUTPUT_VARIABLE out ERROR_VARIABLE out)
    # Hints too: they mean the entry may not show where it should.
    if(NOT result EQUAL 0 OR NOT out STREQUAL "")
        message(FATAL_ERROR "invalid desktop entry:\n${out}")
    endif()
else()
    message(STATUS "desktop-file-validate not installed; the entry is not validated")
endif()
