# One row of the layers' table: preprocesses a file that includes HEADER with
# the include path of a target (INCLUDES, joined by "|") and checks that the
# header resolves (EXPECT=resolves) or that it is the header itself that
# cannot be found (EXPECT=missing). Only the preprocessor runs, so a row
# passes or fails for the path alone.
string(REPLACE "|" ";" dirs "${INCLUDES}")
set(flags)
foreach(dir IN LISTS dirs)
    list(APPEND flags "-I${dir}")
endforeach()
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/probe.cpp" "#include \"${HEADER}\"\n")
execute_process(COMMAND "${COMPILER}" -std=c++20 -E ${flags} probe.cpp -o probe.i
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_QUIET)
string(REPLACE "." "\\." pattern "${HEADER}")
if(EXPECT STREQUAL "resolves")
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${HEADER} should resolve from this target, but:\n${errors}\nInclude path: ${dirs}")
    endif()
elseif(EXPECT STREQUAL "missing")
    if(status EQUAL 0)
        message(FATAL_ERROR "${HEADER} resolves from this target; it must not.\nInclude path: ${dirs}")
    endif()
    # gcc: "X: No such file or directory"; clang: "'X' file not found".
    if(NOT errors MATCHES "${pattern}(: No such file or directory|' file not found)")
        message(FATAL_ERROR "${HEADER} failed for another reason than its path:\n${errors}")
    endif()
else()
    message(FATAL_ERROR "EXPECT is resolves or missing, not '${EXPECT}'")
endif()
