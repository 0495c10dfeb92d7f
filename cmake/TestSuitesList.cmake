# Writes the CTest file of one test program: one test per group of the suites it lists, run
# with a filter that selects the group's cases (see TestSuites.cmake).
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc
                TIMEOUT 60)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${rc}):\n${listing}${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end with "." (typed suites add a comment).
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()

# Suites known to time loopback exchanges with fake daemons, which a loaded machine can make
# miss their window: a group holding one carries the label loopback_timing, and scripts/test
# runs such a group once more when it fails (and names it when it passes then).
set(loopback_timed LimTest ChanConnect ChanDgram Loopback JobStream ServerMsg ResTest)

include(${CMAKE_CURRENT_LIST_DIR}/TestCosts.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/CrashReports.cmake)

# Suites in listing order, GROUP at a time; a group is named by its first and last suite.
set(script "")
list(LENGTH suites count)
set(index 0)
while(index LESS count)
  set(filter "")
  set(labels "")
  set(taken 0)
  while(taken LESS GROUP AND index LESS count)
    list(GET suites ${index} suite)
    if(taken EQUAL 0)
      set(first "${suite}")
    else()
      string(APPEND filter ":")
    endif()
    string(APPEND filter "${suite}.*")
    list(FIND loopback_timed "${suite}" timed)
    if(timed GREATER -1)
      set(labels " LABELS loopback_timing")
    endif()
    set(last "${suite}")
    math(EXPR taken "${taken} + 1")
    math(EXPR index "${index} + 1")
  endwhile()
  if(first STREQUAL last)
    set(test "${NAME}.${first}")
  else()
    set(test "${NAME}.${first}..${last}")
  endif()
  qz_test_cost(cost "${test}")
  string(APPEND script
    "add_test([==[${test}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${test}]==] PROPERTIES "
    "WORKING_DIRECTORY [==[${WORKDIR}]==] TIMEOUT ${TIMEOUT} COST ${cost}${labels}\n"
    "  FAIL_REGULAR_EXPRESSION [==[${QZ_SANITIZER_REPORTS}]==])\n")
endwhile()
file(WRITE "${OUT}" "${script}")
