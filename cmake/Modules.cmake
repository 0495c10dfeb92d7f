# qz_module(name DIR): one static library from the sources of a subsystem directory.
# Sources are globbed so that new units need no edit here; platform files are picked
# by suffix: *_win.cpp only on Windows, *_posix.cpp only elsewhere.
set(QZ_MODULES "" CACHE INTERNAL "")
include(${CMAKE_CURRENT_LIST_DIR}/Unity.cmake)

# A module's sources are compiled eight to a translation unit (-DQZ_UNITY=OFF compiles each
# alone). The files listed here are compiled on their own: they give file-local names that
# another file of their module also gives, or their macros would reach the files after them.
option(QZ_UNITY "Compile the modules' sources eight to a translation unit" ON)
set(QZ_UNITY_OWN_UNITS
    base/conf/hostsection.cpp
    base/conf/resmap.cpp
    base/conf/sections.cpp
    base/conf/sharedfile.cpp
    base/conf/sharedres.cpp
    base/conf/timewindow.cpp
    base/env/conffile.cpp
    base/env/confsvc.cpp
    base/ext/extprog.cpp
    base/lim/limquery_host.cpp
    base/lim/limquery_load.cpp
    base/lim/limquery_shared.cpp
    base/lim/masterlist.cpp
    base/net/channel.cpp
    base/net/chanrpc.cpp
    base/net/chanwindow.cpp
    base/net/fixio.cpp
    base/net/hostent.cpp
    base/net/hostent_file.cpp
    base/net/sockets.cpp
    base/posix/folder.cpp
    base/posix/heldfile.cpp
    base/rexec/resproto.cpp
    base/rexec/rfile.cpp
    base/runtime/strtime.cpp
    base/winport/file.cpp
    base/winport/idplugin.cpp
    base/winport/jobctl.cpp
    base/winport/jobobject.cpp
    base/winport/jobsignal.cpp
    base/winport/localacct.cpp
    base/winport/netdrive.cpp
    base/winport/procstart.cpp
    base/winport/procsvc.cpp
    base/winport/proctable.cpp
    base/winport/procwait.cpp
    base/winport/registry.cpp
    base/winport/rusagebuf.cpp
    base/winport/searchpath.cpp
    base/winport/socketpair.cpp
    batch/api/classrec.cpp
    batch/api/hostrec_user.cpp
    batch/api/infoquery_queue.cpp
    batch/api/infoquery_rmb.cpp
    batch/api/infoquery_user.cpp
    batch/api/inforec_more.cpp
    batch/api/poolrec.cpp
    batch/api/queuerec_reply.cpp
    batch/api/qzbutil_text.cpp
    batch/api/submitrec.cpp
    batch/api/usagerec.cpp
    batch/conf/absprio.cpp
    batch/conf/batchhosts.cpp
    batch/conf/computeunit.cpp
    batch/conf/envlists.cpp
    batch/conf/groupadmin.cpp
    batch/conf/groupmember.cpp
    batch/conf/groupsection.cpp
    batch/conf/groupwalk.cpp
    batch/conf/hostfile.cpp
    batch/conf/hostpart.cpp
    batch/conf/hostpattern_std.cpp
    batch/conf/jobcontrol.cpp
    batch/conf/memberlists.cpp
    batch/conf/neghosts.cpp
    batch/conf/paramfile.cpp
    batch/conf/paramkeys_daemon.cpp
    batch/conf/paramkeys_fairshare.cpp
    batch/conf/paramkeys_jobs.cpp
    batch/conf/paramkeys_preempt.cpp
    batch/conf/queueattrs.cpp
    batch/conf/queuekeys_sched.cpp
    batch/conf/queuelists.cpp
    batch/conf/readertables.cpp
    batch/conf/readerwork.cpp
    batch/conf/resrsvlimit.cpp
    batch/conf/shares.cpp
    batch/conf/thresholds.cpp
    batch/conf/userfile.cpp
    batch/events/jobmod.cpp
    batch/events/jobnew.cpp
    batch/liveconf/licmodel.cpp
    batch/liveconf/licnewkey.cpp
    batch/liveconf/licops.cpp
    batch/reserve/caleval.cpp
    batch/reserve/calperiods.cpp
    batch/reserve/rsvmod.cpp
    batch/reserve/rsvreq.cpp
    batch/reserve/rsvwindow.cpp
    batch/submit/cpuset.cpp
    batch/submit/darifile.cpp
    batch/submit/darimod.cpp
    batch/submit/datetime.cpp
    batch/submit/entries.cpp
    batch/submit/extcheck.cpp
    batch/submit/extfront.cpp
    batch/submit/jobfile.cpp
    batch/submit/restart.cpp
    batch/submit/road.cpp
    batch/submit/sendreq.cpp
    batch/submit/spool.cpp
    batch/submit/subopts.cpp
    batch/submit/subreq.cpp
    bridge/classcache.cpp
    bridge/clusterqueries.cpp
    bridge/haapps.cpp
    bridge/jobobjects.cpp
    bridge/jobreason.cpp
    orch/client/avusc.cpp
    orch/client/vemallocreq.cpp
    orch/client/vemchunk.cpp
    orch/client/vemconsumer.cpp
    orch/client/vemevents.cpp
    orch/client/vemgeneric_rec.cpp
    orch/client/vemgeneric_req.cpp
    orch/client/vemlogger.cpp
    orch/client/vemlogon.cpp
    orch/client/vemrec_alloc.cpp
    orch/client/vemrec_allocinfo.cpp
    orch/client/vemrec_free.cpp
    orch/client/vemrequests.cpp
    orch/foundation/conftext.cpp
    orch/net/lockedns_rev.cpp
)
list(TRANSFORM QZ_UNITY_OWN_UNITS PREPEND ${PROJECT_SOURCE_DIR}/)
# System libraries the modules need; the product library links them too.
set(QZ_SYSTEM_LIBS "" CACHE INTERNAL "")

function(qz_system_libs)
  set(QZ_SYSTEM_LIBS ${QZ_SYSTEM_LIBS} ${ARGN} CACHE INTERNAL "")
endfunction()

# qz_module(name [OBJECT]): a static library, or an object library for the port layer.
function(qz_module name)
  set(type STATIC)
  if(ARGV1)
    set(type ${ARGV1})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(WIN32)
    list(FILTER srcs EXCLUDE REGEX "_posix\\.(c|cpp)$")
  else()
    list(FILTER srcs EXCLUDE REGEX "_win\\.(c|cpp)$")
  endif()
  if(NOT srcs)
    # A directory whose units have not landed yet still gives a (empty) library.
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty_module.c)
  endif()
  qz_unity_units(units DIR ${CMAKE_CURRENT_BINARY_DIR}/unity NAME ${name} ENABLED ${QZ_UNITY}
                 OWN ${QZ_UNITY_OWN_UNITS} SOURCES ${srcs})
  add_library(${name} ${type} ${units})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE QZ_BUILDING_LIBRARY)
  set(QZ_MODULES ${QZ_MODULES} ${name} CACHE INTERNAL "")
endfunction()
