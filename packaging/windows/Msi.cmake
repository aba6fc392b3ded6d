# cmake -DWIXL=… -DWXS=… -DSTAGE=… -DVERSION=… -DICON=… -DWORK=… -DOUTPUT=… -P Msi.cmake
# Builds the MSI of the staged tree STAGE (Stage.cmake) with wixl: writes
# WORK/Files.wxs, a component per staged file but the program (which WXS
# holds with its shortcut), derives the ProductCode from WXS's UpgradeCode
# and VERSION, has it signed (Sign.cmake, when SIGN_CERT is given) and
# writes OUTPUT, complete or not at all. The installer's
# test calls it too, with a lower VERSION and a tree of its own.
foreach(name WIXL WXS STAGE VERSION ICON WORK OUTPUT)
    if(NOT DEFINED ${name})
        message(FATAL_ERROR "Msi.cmake needs -D${name}=…")
    endif()
endforeach()
if(NOT VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "An MSI version is major.minor.patch, not ${VERSION}")
endif()

file(STRINGS ${WXS} upgrade_line REGEX "UpgradeCode=\"[0-9A-Fa-f-]+\"")
string(REGEX MATCH "UpgradeCode=\"([0-9A-Fa-f-]+)\"" _ "${upgrade_line}")
if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "${WXS} has no UpgradeCode")
endif()
string(UUID product_code NAMESPACE ${CMAKE_MATCH_1} NAME "ZorvinkaTransfer ${VERSION}" TYPE SHA1 UPPER)

function(xml_escaped out text)
    string(REPLACE "&" "&amp;" text "${text}")
    string(REPLACE "<" "&lt;" text "${text}")
    string(REPLACE "\"" "&quot;" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# An identifier of a staged path: MSI keys are at most 72 characters of
# letters, digits, "_" and "."; the digest keeps them unique and the same
# from one build to the next.
function(key_of out kind path)
    if(path STREQUAL "")
        set(${out} INSTALLDIR PARENT_SCOPE)
    else()
        string(MD5 digest "${path}")
        set(${out} "${kind}_${digest}" PARENT_SCOPE)
    endif()
endfunction()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${STAGE} ${STAGE}/*)
list(REMOVE_ITEM files ZorvinkaTransfer.exe)
list(SORT files)
set(folders)
foreach(file IN LISTS files)
    get_filename_component(parent "${file}" DIRECTORY)
    while(NOT parent STREQUAL "")
        list(APPEND folders "${parent}")
        get_filename_component(parent "${parent}" DIRECTORY)
    endwhile()
endforeach()
list(REMOVE_DUPLICATES folders)
list(SORT folders)

set(fragment "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- Made by Msi.cmake from ${STAGE}. -->\n")
string(APPEND fragment "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n  <Fragment>\n")
foreach(folder IN LISTS folders)
    get_filename_component(parent "${folder}" DIRECTORY)
    get_filename_component(name "${folder}" NAME)
    key_of(parent_key d "${parent}")
    key_of(key d "${folder}")
    xml_escaped(name "${name}")
    string(APPEND fragment "    <DirectoryRef Id=\"${parent_key}\"><Directory Id=\"${key}\" Name=\"${name}\"/></DirectoryRef>\n")
endforeach()
set(group "    <ComponentGroup Id=\"StagedFiles\">\n")
foreach(file IN LISTS files)
    get_filename_component(folder "${file}" DIRECTORY)
    key_of(folder_key d "${folder}")
    key_of(key c "${file}")
    xml_escaped(source "$(var.Stage)/${file}")
    # Guid="*": wixl derives the component's GUID from its installed path,
    # the same in every version, as a major upgrade expects.
    string(APPEND fragment "    <DirectoryRef Id=\"${folder_key}\"><Component Id=\"${key}\" Guid=\"*\" Win64=\"yes\">"
                           "<File Id=\"${key}\" Source=\"${source}\" KeyPath=\"yes\"/></Component></DirectoryRef>\n")
    string(APPEND group "      <ComponentRef Id=\"${key}\"/>\n")
endforeach()
string(APPEND fragment "${group}    </ComponentGroup>\n  </Fragment>\n</Wix>\n")
file(WRITE ${WORK}/Files.wxs "${fragment}")

# wixl 0.101 finds a source only by a path relative to where it runs.
file(COPY_FILE ${ICON} ${WORK}/ZorvinkaTransfer.ico ONLY_IF_DIFFERENT)
file(RELATIVE_PATH stage_from_work ${WORK} ${STAGE})
set(partial "${OUTPUT}.part")
file(REMOVE ${partial})
execute_process(COMMAND ${WIXL} --arch x64 --output ${partial}
                        -D Version=${VERSION} -D ProductCode=${product_code} -D Stage=${stage_from_work}
                        -D Icon=ZorvinkaTransfer.ico ${WXS} ${WORK}/Files.wxs
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status ERROR_VARIABLE errors)
# wixl can crash half-way (it does on some non-ASCII texts): a failure
# leaves no MSI; what it says on success is passed on.
if(NOT status EQUAL 0 OR NOT EXISTS ${partial})
    file(REMOVE ${partial})
    message(FATAL_ERROR "wixl failed (${status}): ${errors}")
elseif(errors)
    message(WARNING "wixl: ${errors}")
endif()
# Signed before it takes its name (Sign.cmake says why it cannot be), and
# said once when it is not.
get_filename_component(msi_name ${OUTPUT} NAME)
execute_process(COMMAND ${CMAKE_COMMAND} -DFILES=${partial} -DNAME=${msi_name} -P ${CMAKE_CURRENT_LIST_DIR}/Sign.cmake
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE ${partial})
    message(FATAL_ERROR " ${msi_name} is not made: it could not be signed")
endif()
file(RENAME ${partial} ${OUTPUT})
message(STATUS "${OUTPUT}: version ${VERSION}, ProductCode {${product_code}}")
