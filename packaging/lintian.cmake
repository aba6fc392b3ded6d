# Run by CPack once the package is built: lintian must report no error and no
# warning.
find_program(ZT_LINTIAN lintian)
if(NOT ZT_LINTIAN)
    message(FATAL_ERROR "lintian is missing: scripts/install-deps.sh installs it")
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    execute_process(COMMAND ${ZT_LINTIAN} --fail-on error,warning ${package} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        # Leave no rejected package behind for someone to install.
        file(REMOVE ${package})
        message(FATAL_ERROR "lintian rejects ${package}")
    endif()
endforeach()
