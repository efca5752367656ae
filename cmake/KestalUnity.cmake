# kestal_unity_groups(TARGET GROUPS_FILE SOURCE...): makes TARGET a unity build whose units unity_groups.py
# chooses at configure time from the sources given (only .cpp files are grouped; a source it has not
# seen compiles alone). Without Python the sources compile one by one.
find_package(Python3 COMPONENTS Interpreter)

function(kestal_unity_groups target groups_file)
    set(_sources ${ARGN})
    list(FILTER _sources INCLUDE REGEX "\\.cpp$")
    if(NOT Python3_Interpreter_FOUND)
        message(WARNING "No Python: the sources of ${target} compile one by one")
        return()
    endif()
    set(_script "${CMAKE_SOURCE_DIR}/cmake/unity_groups.py")
    execute_process(COMMAND ${Python3_EXECUTABLE} "${_script}" "${groups_file}" ${KESTAL_UNITY_BATCH} ${_sources}
                    RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
        message(WARNING "unity_groups.py failed: the sources of ${target} compile one by one")
        return()
    endif()
    # The groups are source properties, which belong to the folder that sets them: the caller's.
    include("${groups_file}")
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # A helper added to a source can clash with one in its unit: an edited source groups again.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_sources} "${_script}")
endfunction()
