# cmake -DSTAGE=… -DBUILD=… -DSTRIP=… -DLISTS=… [-DEXTRA=<folder>] -P Stage.cmake
# Installs the Windows build into STAGE afresh, strips every program and DLL
# there, and writes the installer's file lists into LISTS: Files.nsh (what
# to put where), Removal.nsh (exactly those files and their folders,
# deepest first), so the uninstaller never removes what it did not install,
# InstallList.nsh (the same files written into the installed list, which
# the next version's installer reads) and Shipped.nsh (whether a file of
# that list is shipped by this version). EXTRA's files are staged too: the
# upgrade test's older version ships one more.
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${STAGE} OUTPUT_QUIET
                COMMAND_ERROR_IS_FATAL ANY)
if(DEFINED EXTRA)
    file(COPY ${EXTRA}/ DESTINATION ${STAGE})
endif()

file(GLOB_RECURSE binaries RELATIVE ${STAGE} ${STAGE}/*.exe ${STAGE}/*.dll)
foreach(binary IN LISTS binaries)
    execute_process(COMMAND ${STRIP} --strip-unneeded ${STAGE}/${binary} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${STAGE} ${STAGE}/*)
list(SORT files)
set(install "; Made by Stage.cmake from the staged tree.\n")
set(removal "${install}")
set(install_list "${install}")
set(shipped "${install}; $R0: a file the installed list names; $R1: 1 when this version ships it.\nStrCpy $R1 0\n")
set(folders)
set(current "-")
foreach(file IN LISTS files)
    get_filename_component(folder "${file}" DIRECTORY)
    string(REPLACE "/" "\\" windows_file "${file}")
    string(REPLACE "/" "\\" windows_folder "${folder}")
    if(NOT folder STREQUAL current)
        set(current "${folder}")
        if(folder STREQUAL "")
            string(APPEND install "SetOutPath \"$INSTDIR\"\n")
        else()
            string(APPEND install "SetOutPath \"$INSTDIR\\${windows_folder}\"\n")
            # The folder and each parent, to be removed once empty.
            set(parent "${folder}")
            while(NOT parent STREQUAL "")
                list(APPEND folders "${parent}")
                get_filename_component(parent "${parent}" DIRECTORY)
            endwhile()
        endif()
    endif()
    string(APPEND install "File \"${STAGE}/${file}\"\n")
    string(APPEND removal "Delete \"$INSTDIR\\${windows_file}\"\n")
    # NSIS strings: $ and " are escaped; StrCmp ignores case, as Windows does.
    string(REPLACE "$" "$$" nsis_file "${windows_file}")
    string(REPLACE "\"" "$\\\"" nsis_file "${nsis_file}")
    string(APPEND install_list "FileWriteUTF16LE $R2 \"${nsis_file}$\\r$\\n\"\n")
    string(APPEND shipped "StrCmp $R0 \"${nsis_file}\" 0 +2\nStrCpy $R1 1\n")
endforeach()
list(REMOVE_DUPLICATES folders)
# Deepest first: a longer path sorts after its parent, so reversed order works.
list(SORT folders)
list(REVERSE folders)
foreach(folder IN LISTS folders)
    string(REPLACE "/" "\\" windows_folder "${folder}")
    string(APPEND removal "RMDir \"$INSTDIR\\${windows_folder}\"\n")
endforeach()
file(WRITE ${LISTS}/Files.nsh "${install}")
file(WRITE ${LISTS}/Removal.nsh "${removal}")
file(WRITE ${LISTS}/InstallList.nsh "${install_list}")
file(WRITE ${LISTS}/Shipped.nsh "${shipped}")
