# cmake -DLICENSE=... -DOUT=... -P Copyright.cmake
# Writes the Debian copyright file (machine-readable format) from the
# repository's LICENSE, so the licence text has one source.

file(STRINGS ${LICENSE} lines)
set(holder "")
set(text "")
set(in_text FALSE)
foreach(line IN LISTS lines)
    if(line MATCHES "^Copyright \\(c\\) (.+)$")
        set(holder "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^Permission is hereby granted")
        set(in_text TRUE)
    endif()
    if(in_text)
        # Blank lines of a continued field are written as a lone dot.
        if(line STREQUAL "")
            string(APPEND text " .\n")
        else()
            string(APPEND text " ${line}\n")
        endif()
    endif()
endforeach()
if(holder STREQUAL "" OR text STREQUAL "")
    message(FATAL_ERROR "${LICENSE}: no copyright line or no MIT permission text")
endif()

file(WRITE ${OUT}
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: comport-check

Files: *
Copyright: ${holder}
License: Expat
${text}")
