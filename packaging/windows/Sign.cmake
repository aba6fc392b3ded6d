# cmake -DFILES="<file>;<file>…" [-DINSIDE=<package>] [-DNAME=<name>] -P Sign.cmake
# Signs each file in place with Authenticode (SHA-256, osslsigncode), with
# the certificate and key of the PKCS#12 file that the environment's
# SIGN_CERT names and the password in the file SIGN_PASSWORD_FILE names;
# SIGN_TIMESTAMP_URL, when set, is the timestamp server asked. osslsigncode
# reads the password from that file itself: it is never on a command line.
# A file is signed into a name beside it and renamed over it, so it is
# either signed or as it was. Without SIGN_CERT nothing is signed, and each
# file says so in one line, unless INSIDE names the package it goes into,
# whose own line says it. NAME is the name the lines give a file that is
# signed under a temporary one (the uninstaller inside makensis).
set(cert "$ENV{SIGN_CERT}")
set(password_file "$ENV{SIGN_PASSWORD_FILE}")
set(timestamp_url "$ENV{SIGN_TIMESTAMP_URL}")

if(cert STREQUAL "")
    if(NOT DEFINED INSIDE)
        foreach(file IN LISTS FILES)
            get_filename_component(name "${file}" NAME)
            if(DEFINED NAME)
                set(name "${NAME}")
            endif()
            message(STATUS "${name} is not signed: no SIGN_CERT given")
        endforeach()
    endif()
    return()
endif()

# A message that starts with a blank is printed as it is, one line.
foreach(what IN ITEMS SIGN_CERT SIGN_PASSWORD_FILE)
    set(path "$ENV{${what}}")
    if(path STREQUAL "")
        message(FATAL_ERROR " Cannot sign: SIGN_CERT is given, ${what} is not")
    endif()
    if(IS_DIRECTORY "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR " Cannot sign: ${what} ${path} does not exist")
    endif()
    # Opening it is the only test of readability that holds for root too.
    execute_process(COMMAND ${CMAKE_COMMAND} -E md5sum "${path}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR " Cannot sign: ${what} ${path} cannot be read")
    endif()
endforeach()

find_program(OSSLSIGNCODE osslsigncode)
if(NOT OSSLSIGNCODE)
    message(FATAL_ERROR " Cannot sign: osslsigncode is not installed (scripts/install-deps.sh --windows)")
endif()

set(timestamp)
if(NOT timestamp_url STREQUAL "")
    set(timestamp -ts "${timestamp_url}")
endif()

foreach(file IN LISTS FILES)
    get_filename_component(name "${file}" NAME)
    set(shown "${file}")
    if(DEFINED NAME)
        set(name "${NAME}")
        set(shown "${NAME} (${file})")
    endif()
    set(signed "${file}.signing")
    file(REMOVE "${signed}")
    execute_process(COMMAND ${OSSLSIGNCODE} sign -pkcs12 "${cert}" -readpass "${password_file}" -h sha256
                            ${timestamp} -in "${file}" -out "${signed}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        file(REMOVE "${signed}")
        # osslsigncode's first line says why; OpenSSL's error queue and
        # the final "Failed" follow it.
        string(STRIP "${output}" reason)
        string(REGEX REPLACE "[\r\n].*" "" reason "${reason}")
        if(reason STREQUAL "")
            set(reason "osslsigncode ended with ${status}")
        endif()
        message(FATAL_ERROR " Signing ${shown} failed: ${reason}")
    endif()
    file(RENAME "${signed}" "${file}")
    message(STATUS "Signed ${name}")
endforeach()
