# The .deb's library dependencies, read by cpack once per generator (CPACK_PROJECT_CONFIG_FILE,
# through the file cmake/packaging.cmake generates, which sets ostrel_deb_program to the built
# program and ostrel_readelf to the readelf program).
#
# dpkg-shlibdeps, as CPack runs it, bounds each library's package by the symbols the program
# takes from it. A version the program needs without a symbol of its own is not seen: packed
# relative relocations make the program need GLIBC_ABI_DT_RELR, which the dynamic loader checks
# at start and Debian's libc6 has from 2.36, while the symbols the program calls give libc6
# (>= 2.34). So dpkg-shlibdeps runs here instead, and its libc6 bound is raised to the release
# that libc6's own symbols file gives for each version the program needs of libc.so.6
# ("GLIBC_ABI_DT_RELR@GLIBC_ABI_DT_RELR 2.36").

if(NOT CPACK_GENERATOR STREQUAL "DEB" OR NOT CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
    return()
endif()

# The versions of libc.so.6 the program needs: the "Name:" entries below its "File: libc.so.6"
# in the version needs section.
function(ostrel_libc_versions_needed out program)
    execute_process(COMMAND ${ostrel_readelf} -V --wide ${program}
        OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" lines "${listing}")
    set(file "")
    set(versions)
    foreach(line IN LISTS lines)
        if(line MATCHES " File: ([^ ]+)")
            set(file "${CMAKE_MATCH_1}")
        elseif(file STREQUAL "libc.so.6" AND line MATCHES " Name: ([^ ]+)")
            list(APPEND versions "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    set(${out} ${versions} PARENT_SCOPE)
endfunction()

# The lowest libc6 release that defines every one of the versions, from the libc.so.6 part of
# libc6's symbols file. A version the file does not name stops the packaging.
function(ostrel_libc6_release out versions)
    execute_process(COMMAND dpkg-query --control-path "libc6:${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}"
        symbols OUTPUT_VARIABLE symbols_file OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
    file(STRINGS "${symbols_file}" lines)
    set(in_libc FALSE)
    set(release 0)
    set(unknown ${versions})
    foreach(line IN LISTS lines)
        if(line MATCHES "^([^ |*#][^ ]*) ")
            # A library's header line: "libc.so.6 libc6 #MINVER#".
            string(COMPARE EQUAL "${CMAKE_MATCH_1}" "libc.so.6" in_libc)
        elseif(in_libc AND line MATCHES "^ ([^@ ]+)@([^ ]+) ([^ ]+)$"
               AND CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
            # (cpack reads this file under the old policies, without if(IN_LIST).)
            list(FIND versions "${CMAKE_MATCH_1}" needed)
            if(needed GREATER -1)
                list(REMOVE_ITEM unknown "${CMAKE_MATCH_1}")
                if(CMAKE_MATCH_3 VERSION_GREATER release)
                    set(release "${CMAKE_MATCH_3}")
                endif()
            endif()
        endif()
    endforeach()
    if(unknown)
        message(FATAL_ERROR "${symbols_file} names no release for libc.so.6 version(s) ${unknown}")
    endif()
    set(${out} "${release}" PARENT_SCOPE)
endfunction()

set(ostrel_shlibdeps_dir "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/ostrel-shlibdeps")
file(MAKE_DIRECTORY "${ostrel_shlibdeps_dir}/debian")
file(WRITE "${ostrel_shlibdeps_dir}/debian/control" "")
# It warns that the program is not in a package's folder yet, which is true and does not matter.
execute_process(COMMAND dpkg-shlibdeps --ignore-missing-info -O "${ostrel_deb_program}"
    WORKING_DIRECTORY "${ostrel_shlibdeps_dir}" OUTPUT_VARIABLE ostrel_shlibdeps
    ERROR_VARIABLE ostrel_shlibdeps_errors RESULT_VARIABLE ostrel_shlibdeps_status
    OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT ostrel_shlibdeps_status EQUAL 0)
    message(FATAL_ERROR "dpkg-shlibdeps failed: ${ostrel_shlibdeps_errors}")
endif()
string(REGEX REPLACE "^.*Depends=" "" ostrel_shlibdeps "${ostrel_shlibdeps}")

ostrel_libc_versions_needed(ostrel_libc_versions "${ostrel_deb_program}")
ostrel_libc6_release(ostrel_libc6_needed "${ostrel_libc_versions}")
if(ostrel_shlibdeps MATCHES "(^|, )libc6 \\(>= ([^)]+)\\)")
    if(ostrel_libc6_needed VERSION_GREATER CMAKE_MATCH_2)
        string(REPLACE "libc6 (>= ${CMAKE_MATCH_2})" "libc6 (>= ${ostrel_libc6_needed})"
            ostrel_shlibdeps "${ostrel_shlibdeps}")
    endif()
else()
    message(FATAL_ERROR "dpkg-shlibdeps gave no libc6 bound: ${ostrel_shlibdeps}")
endif()

set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${ostrel_shlibdeps}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
