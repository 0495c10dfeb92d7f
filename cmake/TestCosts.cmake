# Seconds the longest tests took on a two-core machine: CTest starts tests in descending order
# of COST, so with these the long ones start first instead of running alone at the end of a
# stage (a fresh build tree has no timings of its own). A test not listed costs 0; a name that
# no longer matches only loses its head start.
set(QZ_TEST_COSTS
    # Windows, one test per program, under wine
    test_orch_client=180 test_base_winport=140 test_batch_api=59 test_base_net=34
    test_batch_events=30 test_batch_submit=19 test_base_lim=17 test_base_ext=16
    test_base_rexec=14 test_base_winport_cp65001=35 test_base_conf=11 test_bridge=10
    test_base_winport_cp932=25 test_base_runtime=115 scratch_drives=40
    # Linux, one test per group of suites
    test_orch_client.VemLoggerWriters..VemRecords=160 test_orch_client.AvuscRecords..VemLogger=100
    test_batch_api.JbRoad..CompactSubmission=34
    test_batch_api.QueueKeyValuePart..LimitRecords=21 test_base_net.AddrPref..ChanConnect=17
    test_base_rexec.TextRecord..WaitContractLinux=14 test_base_lim.MasterCrossSystem..PathBuffer=14
    test_base_net.ChanRpc..Loopback=12 test_batch_conf.HostFile..LiveTables=12
    test_base_net.Pipes..HostRange=11
    test_base_runtime.LogRotation..PortFile=60 test_base_runtime.BufferedBytes..RotationChain=15
    test_base_runtime.PortFile..Smoke=11
    test_batch_reserve.CalParse..CalTimeOfDay=9
    # The runner's and the test command's own tests (mostly waiting on their programs)
    scripts_wine_run=140 scripts_second_run=90 scripts_wine_run_wine=150
    # Java
    java_BoundedWaitTest=39 java_CheckJniJobs=27 java_JobListBenchmark=25 java_HaMethodsTest=25
    java_HaCheckJni=22 java_NewerJdkJobs=11 java_JobJniUseTest=9 java_CheckJni=8)

# qz_test_cost(out name): the seconds listed for the test, or 0.
function(qz_test_cost out name)
  set(cost 0)
  foreach(entry IN LISTS QZ_TEST_COSTS)
    if(entry MATCHES "^(.*)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL name)
      set(cost ${CMAKE_MATCH_2})
      break()
    endif()
  endforeach()
  set(${out} ${cost} PARENT_SCOPE)
endfunction()
