# cmake -DCPACK=... -DBUILD_DIR=... -DOUT=... -DVERSION=... -P CheckDeb.cmake
# Builds the Debian package as the README says (cpack -G DEB), checks that it
# carries this version and the files Debian requires, and runs lintian on it:
# any error fails. Prints SKIPPED when a tool it needs is missing.

find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(DPKG_DEB dpkg-deb)
if(NOT DPKG_SHLIBDEPS OR NOT DPKG_DEB)
    message("SKIPPED: cpack -G DEB needs dpkg-dev")
    return()
endif()

file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${OUT}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB debs ${OUT}/*.deb)
list(LENGTH debs count)
if(NOT result EQUAL 0 OR NOT count EQUAL 1)
    message(FATAL_ERROR "cpack -G DEB failed (${result}, ${count} packages):\n${out}")
endif()

execute_process(COMMAND ${DPKG_DEB} --field ${debs} Version OUTPUT_VARIABLE version
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT version STREQUAL VERSION)
    message(FATAL_ERROR "the package has version '${version}', the project ${VERSION}")
endif()
execute_process(COMMAND ${DPKG_DEB} --contents ${debs} OUTPUT_VARIABLE contents)
foreach(file usr/bin/comport-check usr/share/man/man1/comport-check.1.gz
             usr/share/doc/comport-check/copyright usr/share/doc/comport-check/changelog.gz)
    if(NOT contents MATCHES " \\./${file}\n")
        message(FATAL_ERROR "${file} is not in the package:\n${contents}")
    endif()
endforeach()

find_program(LINTIAN lintian)
if(NOT LINTIAN)
    message("SKIPPED: lintian not installed; the package was built but not checked")
    return()
endif()
# lintian's own exit status follows its --fail-on setting; the tags decide here.
execute_process(COMMAND ${LINTIAN} ${debs} RESULT_VARIABLE result
                OUTPUT_VARIABLE tags ERROR_VARIABLE error)
message(STATUS "lintian ${debs}:\n${tags}")
if(tags MATCHES "(^|\n)E: ")
    message(FATAL_ERROR "lintian reports errors")
elseif(NOT result EQUAL 0 AND tags STREQUAL "")
    message(FATAL_ERROR "lintian failed (${result}): ${error}")
endif()
