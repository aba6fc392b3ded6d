# The include root the platform libraries export: a folder of the build tree
# that holds links into platform/, so that a library decides what of its
# folder the layers above can reach. platform/ itself is the root of the
# libraries' own sources and of the tests' internal access only; exported,
# it would let anyone include anything under it.
set(ZT_PLATFORM_INCLUDE ${PROJECT_BINARY_DIR}/include)

# What an earlier configure made there; a link goes alone, never what it
# points to.
function(zt_remove_platform_link path)
    if(IS_SYMLINK ${path})
        file(REMOVE ${path})
    elseif(IS_DIRECTORY ${path})
        file(REMOVE_RECURSE ${path})
    endif()
endfunction()

# The whole folder is the library's face: <folder>/... resolves as it does in
# platform/.
function(zt_export_platform_folder folder)
    set(link ${ZT_PLATFORM_INCLUDE}/${folder})
    file(MAKE_DIRECTORY ${ZT_PLATFORM_INCLUDE})
    zt_remove_platform_link(${link})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/platform/${folder} ${link} SYMBOLIC)
endfunction()

# Only the headers at the top of the folder are its face; its sub-folders
# stay its own. The list is read again at each build, so a header added or
# moved inwards changes the face without a fresh configure.
function(zt_export_platform_headers folder)
    set(source ${PROJECT_SOURCE_DIR}/platform/${folder})
    set(face ${ZT_PLATFORM_INCLUDE}/${folder})
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${source} ${source}/*.h)
    zt_remove_platform_link(${face})
    file(MAKE_DIRECTORY ${face})
    foreach(header IN LISTS headers)
        file(CREATE_LINK ${source}/${header} ${face}/${header} SYMBOLIC)
    endforeach()
endfunction()
