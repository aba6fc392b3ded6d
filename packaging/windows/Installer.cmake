# cmake -DSETTINGS=<file> -DWORK=<folder> -DOUTPUT=<setup.exe> [-DVERSION=…]
#       [-DEXTRA=<folder>] -P Installer.cmake
# Makes the installer in WORK: stages the build (Stage.cmake), signs the
# programs (Sign.cmake, when SIGN_CERT is given), packs them with makensis,
# which has the uninstaller signed before it is embedded, signs the
# installer and only then moves it to OUTPUT, so OUTPUT is a finished
# installer or absent. SETTINGS holds the build's values (BUILD, STRIP,
# MAKENSIS, ICON, PROJECT_VERSION); the tests give another VERSION and
# EXTRA (files of an older version) and their own WORK and OUTPUT.
include(${SETTINGS})
if(NOT DEFINED VERSION)
    set(VERSION ${PROJECT_VERSION})
endif()
get_filename_component(name ${OUTPUT} NAME)
set(here ${CMAKE_CURRENT_LIST_DIR})
set(stage ${WORK}/stage)
set(made ${WORK}/${name})
file(REMOVE ${OUTPUT} ${made})
file(MAKE_DIRECTORY ${WORK})

set(extra)
if(DEFINED EXTRA)
    set(extra -DEXTRA=${EXTRA})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -DSTAGE=${stage} -DBUILD=${BUILD} -DSTRIP=${STRIP} -DLISTS=${WORK} ${extra}
                        -P ${here}/Stage.cmake
                COMMAND_ERROR_IS_FATAL ANY)

# Sign.cmake says why a file cannot be signed; here only that the
# installer is not made. What goes into the installer is signed as it is,
# and the installer's own line says whether it is.
function(sign files)
    execute_process(COMMAND ${CMAKE_COMMAND} "-DFILES=${files}" ${ARGN} -P ${here}/Sign.cmake RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        file(REMOVE ${made})
        message(FATAL_ERROR " ${name} is not made: it or a file in it could not be signed")
    endif()
endfunction()
sign("${stage}/ZorvinkaTransfer.exe;${stage}/zorvinka-peer.exe;${stage}/zorvinka-zip.exe" -DINSIDE=${name})

# makensis runs the uninstaller's command on the uninstaller it is about to
# embed, in its own environment: the SIGN_ variables reach Sign.cmake.
string(REGEX REPLACE "^([0-9]+\\.[0-9]+\\.[0-9]+).*" "\\1.0" version_quad ${VERSION})
execute_process(COMMAND ${MAKENSIS} -V2 -INPUTCHARSET UTF8
                        -DVERSION=${VERSION} -DVERSION_QUAD=${version_quad}
                        -DSTAGE=${stage} -DLISTS=${WORK} -DOUTFILE=${made} -DICON=${ICON}
                        "-DSIGN_UNINSTALLER=\"${CMAKE_COMMAND}\" \"-DFILES=%1\" -DINSIDE=${name} -DNAME=uninstall.exe -P \"${here}/Sign.cmake\""
                        ${here}/ZorvinkaTransfer.nsi
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE ${made})
    message(FATAL_ERROR " makensis could not make ${name} (status ${status}); its output is above")
endif()

sign(${made})
file(RENAME ${made} ${OUTPUT})
