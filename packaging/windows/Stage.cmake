# cmake -DSTAGE=… -DBUILD=… -DSTRIP=… -DLISTS=… -P Stage.cmake
# Installs the Windows build into STAGE afresh, strips every program and DLL
# there, and writes the installer's two file lists into LISTS: Files.nsh
# (what to put where) and Removal.nsh (exactly those files and their
# folders, deepest first), so the uninstaller never removes what it did not
# install.
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${STAGE} OUTPUT_QUIET
                COMMAND_ERROR_IS_FATAL ANY)

file(GLOB_RECURSE binaries RELATIVE ${STAGE} ${STAGE}/*.exe ${STAGE}/*.dll)
foreach(binary IN LISTS binaries)
    execute_process(COMMAND ${STRIP} --strip-unneeded ${STAGE}/${binary} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${STAGE} ${STAGE}/*)
list(SORT files)
set(install "; Made by Stage.cmake from the staged tree.\n")
set(removal "${install}")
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
