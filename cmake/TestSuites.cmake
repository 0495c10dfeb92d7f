# One CTest test per group of a program's GoogleTest suites (eight at most): a group's cases
# share one process, so the start-up of a large sanitized program is paid once per group, not
# once per case or suite, while CTest still runs groups in parallel, names the suites of the
# group that failed and prints its output (each failed case with its file and line).
#
# qz_test_suites(target TIMEOUT seconds): after each link the program lists its suites, and the
# groups become the tests CTest runs; each group gets the time-out.
function(qz_test_suites target)
  cmake_parse_arguments(S "" "TIMEOUT" "" ${ARGN})
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "PROGRAM=$<TARGET_FILE:${target}>" -D "NAME=${target}"
            -D "TIMEOUT=${S_TIMEOUT}" -D GROUP=8 -D "WORKDIR=${CMAKE_CURRENT_BINARY_DIR}"
            -D "OUT=${list_file}" -P "${PROJECT_SOURCE_DIR}/cmake/TestSuitesList.cmake"
    BYPRODUCTS "${list_file}"
    VERBATIM)
  # A program not built yet shows as one failing test rather than stopping CTest.
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  file(WRITE "${include_file}"
       "if(EXISTS \"${list_file}\")\n"
       "  include(\"${list_file}\")\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
