#!/usr/bin/env bash
# The test command's second runs, over fake test programs in a CTest project of their own: a
# Windows program that wine did not start (no output, or only wine's start-up errors) and a
# loopback-timed test that ran and failed run again and are named; a crash (an abort, a
# sanitizer's report, a failure expression), any other output, and a CTest call that ended
# without its summary fail the stage without a second run. The Windows programs run through
# scripts/wine-run, over a fake wine that runs them as they are; with the paths of the stubs
# firststart.exe, needsdll.exe and its qzneeded.dll, rows run by those programs under the real
# wine instead: a silent abort and a silent fast-fail, and a start that wine fails.
set -u
lib="$1"
wine_run="$(cd "$(dirname "$lib")/.." && pwd)/wine-run"
stubs=("${@:2}")
kill_in_runner="$(cd "$(dirname "$0")" && pwd)/kill_in_runner.sh"
# The failure expressions the build sets.
reports="$(cd "$(dirname "$lib")/../.." && pwd)/cmake/CrashReports.cmake"
tmp=$(mktemp -d)
trap 'umount "$tmp/full" 2>/dev/null; rm -rf --one-file-system "$tmp"' EXIT
cd "$tmp" || exit 1
# A temporary folder that is full (a file system of its own, which needs root) for tmp_full; none
# for tmp_none.
full=
if [ "$(id -u)" -eq 0 ] && mkdir full && mount -t tmpfs -o size=64k tmpfs full; then
  head -c 1M /dev/zero >full/fill 2>/dev/null
  full=1
fi
# The fake wine, in a prefix marked as made, with a server running.
mkdir -p bin prefix
: >prefix/.qzm-made
printf '#!/bin/sh\nexec "$@"\n' >bin/wine64
# (Its server runs.)
printf '#!/bin/sh\nexit 2\n' >bin/wineserver
chmod +x bin/wine64 bin/wineserver
# A setpriv that refuses a parent-death signal, for unstarted_unkept.
mkdir nopriv
printf '#!/bin/sh\necho "setpriv: refused" >&2\nexit 1\n' >nopriv/setpriv
chmod +x nopriv/setpriv

crash='wine: Unhandled page fault on read access to 0000000000000000 at address 0000000140001a2b (thread 0024), starting debugger...'
started='Running main() from gtest_main.cc\n[==========] Running 1 test from 1 test suite.'
failing="$started\\n[  FAILED  ] Suite.Case"
passing="$started\\n[  PASSED  ] 1 test."
# An uncaught exception under wine (status 3, no crash report) and a failed assertion.
aborted="terminate called after throwing an instance of 'std::system_error'\\n  what():  Resource temporarily unavailable\\n\\nThis application has requested the Runtime to terminate it in an unusual way.\\nPlease contact the application's support team for more information."
asserted='Assertion failed!\n\nProgram: Z:\\build\\tests\\test_base_ext.exe\nFile: extprog.cpp, Line 88\n\nExpression: n > 0'
asan="$started\\n=================================================================\\n==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010\\nSUMMARY: AddressSanitizer: heap-use-after-free"
ubsan="$started\\nbase/lim/limrec.cpp:120:9: runtime error: signed integer overflow"
tsan="$started\\n==================\\nWARNING: ThreadSanitizer: data race (pid=77)"
wine_start='wine: could not load kernel32.dll, status c0000017\nwine client error:0: write: Bad file descriptor'
# CTest stops it at its time-out on its first start (15 s, which a later start, that ends at
# once, meets also on a busy machine) before it prints anything.
hang='sleep 600'
# name | labels | first start: output (\n between lines), status | later starts: the same
cases=(
  "crashed|wine_program|$crash|0|$passing|0"
  "crashed_failing|wine_program|$crash|3|$passing|0"
  "crashed_timed|wine_program;loopback_timing|$crash|3|$passing|0"
  "unstarted|wine_program||1|$passing|0"
  "unstarted_dll|wine_program||53|$passing|0"
  "unstarted_timed|wine_program;loopback_timing||53|$passing|0"
  "silent_abort|wine_program||3|$passing|0"
  "silent_fastfail|wine_program||9|$passing|0"
  "silent_abort_timed|wine_program;loopback_timing||3|$passing|0"
  "silent_segv|wine_program||139|$passing|0"
  "hung|wine_program||$hang|$passing|0"
  "wine_start_only|wine_program|$wine_start|1|$passing|0"
  "wine_start_and_more|wine_program|$wine_start\\nqzm: no such host|1|$passing|0"
  "wine_stub_call|wine_program|wine: Call from 000000007B012345 to unimplemented function ntdll.dll.NtFoo, aborting|1|$passing|0"
  "aborted|wine_program|$aborted|3|$passing|0"
  "aborted_timed|wine_program;loopback_timing|$aborted|3|$passing|0"
  "asserted|wine_program|$asserted|3|$passing|0"
  "ran_and_failed|wine_program|$failing|1|$passing|0"
  "timed|wine_program;loopback_timing|$failing|1|$passing|0"
  "unstarted_held|wine_program||sleep 3 & exit 53|$passing|0"
  "unstarted_noted|wine_program||53|$passing|0"
  "unstarted_unkept|wine_program||53|$passing|0"
  "tmp_none|wine_program|$failing|1|$passing|0"
  "tmp_full|wine_program|$failing|1|$passing|0"
  "linux_empty|||1|$passing|0"
  "linux_timed|loopback_timing|$failing|1|$passing|0"
  "asan_timed|loopback_timing|$asan|1|$passing|0"
  "ubsan_timed|loopback_timing|$ubsan|1|$passing|0"
  "tsan_timed|loopback_timing|$tsan|66|$passing|0"
  "timed_always|loopback_timing|$failing|1|$failing|1"
  "ubsan_expr_timed|loopback_timing;linux_group|$ubsan|0|$passing|0"
  "glibc_assert_timed|loopback_timing|$started\\ntest_base_lim: limrec.cpp:88: int f(): Assertion \`n > 0' failed.|134|$passing|0"
)
{
  echo 'cmake_minimum_required(VERSION 3.20)'
  echo 'project(fake NONE)'
  echo 'enable_testing()'
  echo "include($reports)"
} >CMakeLists.txt
# prog NAME FIRST-OUTPUT FIRST-STATUS LATER-OUTPUT LATER-STATUS: a program that counts its starts
# and prints the first start's output once, then the later one (a first status that is not a
# number is a command that ends the first start).
prog() {
  local first_end="exit $3"
  [[ "$3" =~ ^[0-9]+$ ]] || first_end=$3
  : >"$1.first"
  [ -z "$2" ] || printf '%b\n' "$2" >"$1.first"
  : >"$1.later"
  [ -z "$4" ] || printf '%b\n' "$4" >"$1.later"
  cat >"$1.sh" <<PROG
#!/bin/sh
echo x >>"$tmp/$1.starts"
if [ "\$(wc -l <"$tmp/$1.starts")" -eq 1 ]; then
  cat "$tmp/$1.first"
  $first_end
fi
cat "$tmp/$1.later"
exit $5
PROG
  chmod +x "$1.sh"
}
for c in "${cases[@]}"; do
  IFS='|' read -r name labels out1 rc1 out2 rc2 <<<"$c"
  prog "$name" "$out1" "$rc1" "$out2" "$rc2"
  if [[ "$labels" == *wine_program* ]]; then
    echo "add_test(NAME $name COMMAND $wine_run $tmp/$name.sh)" >>CMakeLists.txt
    # (With a note of the runner's after a start that failed, or no temporary folder or a full
    # one: the temporary folder set up below.)
    env="PATH=$tmp/bin:\$ENV{PATH};QZ_WINEPREFIX=$tmp/prefix"
    case $name in
      unstarted_noted) env+=";QZ_WINE_LINGER=abc" ;;
      unstarted_unkept) env="PATH=$tmp/nopriv:$tmp/bin:\$ENV{PATH};QZ_WINEPREFIX=$tmp/prefix" ;;
      tmp_*) env+=";TMPDIR=$tmp/${name#tmp_}" ;;
    esac
    echo "set_tests_properties($name PROPERTIES ENVIRONMENT \"$env\")" >>CMakeLists.txt
  else
    echo "add_test(NAME $name COMMAND $tmp/$name.sh)" >>CMakeLists.txt
  fi
  echo "set_tests_properties($name PROPERTIES LABELS \"$labels;case_$name\" TIMEOUT 60)" \
    >>CMakeLists.txt
  [ "$name" != hung ] || echo "set_tests_properties($name PROPERTIES TIMEOUT 15)" >>CMakeLists.txt
  # The Windows programs' failure expression, and the Linux groups' where named: the others set
  # none here, so that the test command's own reading of the output is what stops their second
  # run.
  [[ "$labels" != *wine_program* ]] || echo "set_tests_properties($name PROPERTIES
    FAIL_REGULAR_EXPRESSION \"\${QZ_WINE_CRASH_REPORTS}\")" >>CMakeLists.txt
  [[ "$labels" != *linux_group* ]] || echo "set_tests_properties($name PROPERTIES
    FAIL_REGULAR_EXPRESSION \"\${QZ_SANITIZER_REPORTS}\")" >>CMakeLists.txt
done
# CTest calls killed before their summary: the test kills its CTest on its first start
# (killed), or prints nothing on its first start and kills its CTest on the second (killed_later).
# (Through scripts/wine-run: CTest is an ancestor.)
for name in killed killed_later killed_after; do
  cat >"$name.sh" <<PROG
#!/bin/sh
echo x >>"$tmp/$name.starts"
[ \$(wc -l <"$tmp/$name.starts") -eq 1 ] && [ $name = killed_later ] && exit 1
p=\$PPID
while [ "\$p" -gt 1 ] && [ "\$(cat /proc/\$p/comm)" != ctest ]; do
  p=\$(awk '{ print \$4 }' /proc/\$p/stat)
done
[ "\$p" -le 1 ] || kill -KILL \$p
sleep 5
PROG
  chmod +x "$name.sh"
  cat >>CMakeLists.txt <<TEST
add_test(NAME $name COMMAND $wine_run $tmp/$name.sh)
set_tests_properties($name PROPERTIES LABELS "wine_program;case_$name"
  ENVIRONMENT "PATH=$tmp/bin:\$ENV{PATH};QZ_WINEPREFIX=$tmp/prefix")
TEST
done
# (After the tests that print a summary's shapes.)
echo 'set_tests_properties(killed_after PROPERTIES DEPENDS "prints_summary;prints_closing")' \
  >>CMakeLists.txt
# A failing test whose output holds lines of CTest's summary's shapes (prints_summary the summary
# line, prints_closing that and CTest's closing line too), then a test that kills its CTest: its
# own summary never came.
printf '#!/bin/sh\necho "100%% tests passed, 0 tests failed out of 9"\nexit 1\n' >prints_summary.sh
printf '#!/bin/sh\necho "100%% tests passed, 0 tests failed out of 9"\necho\necho "Total Test time (real) =   0.01 sec"\nexit 1\n' >prints_closing.sh
chmod +x prints_summary.sh prints_closing.sh
for name in prints_summary prints_closing; do
  cat >>CMakeLists.txt <<TEST
add_test(NAME $name COMMAND $tmp/$name.sh)
set_tests_properties($name PROPERTIES LABELS case_$name)
TEST
done
# Killed in the runner on their first start: the relay alone, after which the program fails
# (relay_killed: it ran, and its output was lost), or the runner (silent_killed: it prints
# nothing, and CTest did not stop it at its time-out, whatever a test's output says:
# prints_timeout prints a line shaped like CTest's list of time-outs naming it, and fails).
# (The killed runner's program waits to be ended with it.)
for row in "relay_killed|relay|case_relay_killed|trap '' PIPE; printf '%b\\n' \"$failing\"; exit 1" \
  "silent_killed|runner|case_shaped|exec sleep 60"; do
  IFS='|' read -r name what label then <<<"$row"
  cat >"$name.sh" <<PROG
#!/bin/sh
echo x >>"$tmp/$name.starts"
if [ \$(wc -l <"$tmp/$name.starts") -eq 1 ]; then
  "$kill_in_runner" $what
  $then
fi
printf '%b\\n' "$passing"
PROG
  chmod +x "$name.sh"
  cat >>CMakeLists.txt <<TEST
add_test(NAME $name COMMAND $wine_run $tmp/$name.sh)
set_tests_properties($name PROPERTIES LABELS "wine_program;$label" TIMEOUT 60
  ENVIRONMENT "PATH=$tmp/bin:\$ENV{PATH};QZ_WINEPREFIX=$tmp/prefix")
TEST
done
printf '#!/bin/sh\necho x >>"%s"\necho "  99 - silent_killed (Timeout)"\nexit 1\n' \
  "$tmp/prints_timeout.starts" >prints_timeout.sh
# A failing test that floods its output.
printf '#!/bin/sh\nseq 3000000\nexit 1\n' >flood.sh
chmod +x prints_timeout.sh flood.sh
cat >>CMakeLists.txt <<TEST
add_test(NAME prints_timeout COMMAND $tmp/prints_timeout.sh)
set_tests_properties(prints_timeout PROPERTIES LABELS case_shaped)
add_test(NAME flood COMMAND $tmp/flood.sh)
set_tests_properties(flood PROPERTIES LABELS case_flood)
TEST
# The real Windows programs, each counting its starts in NAME.starts: an abort and a fast-fail on
# the first start, and a program whose DLL is missing on its first start (copied beside it for
# the later ones).
if [ "${#stubs[@]}" -eq 3 ]; then
  for row in "real_abort|abort" "real_fastfail|fastfail"; do
    cat >>CMakeLists.txt <<TEST
add_test(NAME ${row%%|*} COMMAND $wine_run ${stubs[0]} ${row%%|*}.starts ${row#*|})
TEST
  done
  mkdir nodll
  cp "${stubs[1]}" nodll/
  cat >real_nodll.sh <<PROG
#!/bin/sh
echo x >>"$tmp/real_nodll.starts"
[ \$(wc -l <"$tmp/real_nodll.starts") -eq 1 ] || cp "${stubs[2]}" "$tmp/nodll/"
exec "$wine_run" "$tmp/nodll/$(basename "${stubs[1]}")"
PROG
  chmod +x real_nodll.sh
  echo "add_test(NAME real_nodll COMMAND $tmp/real_nodll.sh)" >>CMakeLists.txt
  for name in real_abort real_fastfail real_nodll; do
    cat >>CMakeLists.txt <<TEST
set_tests_properties($name PROPERTIES LABELS "wine_program;case_$name" WORKING_DIRECTORY $tmp
  TIMEOUT 300 FAIL_REGULAR_EXPRESSION "\${QZ_WINE_CRASH_REPORTS}")
TEST
  done
fi
cat >CMakePresets.json <<'EOF2'
{ "version": 2,
  "configurePresets": [ { "name": "windows", "generator": "Ninja",
                          "binaryDir": "${sourceDir}/build/windows" } ],
  "testPresets": [ { "name": "windows", "configurePreset": "windows",
                     "output": { "outputOnFailure": true } } ] }
EOF2
cmake --preset windows >/dev/null || { echo "FAIL: the fake project does not configure"; exit 1; }

# shellcheck source=scripts/lib/ctest.sh
source "$lib"
failures=0
fail() { echo "FAIL: $*"; failures=1; }
# A CTest call of the fake project's own before the stage's, or none.
earlier=""
# expect <ctest label expression> <stage status> <named tests> <name=starts ...>
expect() {
  local rc named n want got
  rm -f ./*.starts
  [ -z "$earlier" ] || ctest --preset windows -L "$earlier" >earlier.out 2>&1
  passed=0 failed=0 passed_on_retry=()
  run_tests windows -L "$1" >stage.out 2>&1
  rc=$?
  [ "$rc" -eq "$2" ] || fail "tests $1: stage status $rc, wanted $2"
  named=$(IFS=';'; echo "${passed_on_retry[*]}")
  [ "$named" = "$3" ] || fail "tests $1: named '$named', wanted '$3'"
  for n in "${@:4}"; do
    want=${n#*=}
    got=0
    [ ! -f "${n%%=*}.starts" ] || got=$(wc -l <"${n%%=*}.starts")
    [ "$got" -eq "$want" ] || fail "tests $1: ${n%%=*} started $got times, wanted $want"
  done
  if [ "$failures" -eq 0 ]; then
    printf 'ok  %-40s stage %s, named [%s], starts: %s\n' "$1" "$rc" "$named" "${*:4}"
  else
    cat stage.out
  fi
}

# label expression # stage status # named # starts
table=(
  # A Windows program that wine did not start passes on its second run, and is named: its
  # output empty, or wine's start-up errors alone.
  '^case_unstarted$#0#windows: unstarted (wine did not start it)#unstarted=2'
  '^case_unstarted_dll$#0#windows: unstarted_dll (wine did not start it)#unstarted_dll=2'
  '^case_unstarted_timed$#0#windows: unstarted_timed (wine did not start it)#unstarted_timed=2'
  '^case_wine_start_only$#0#windows: wine_start_only (wine did not start it)#wine_start_only=2'
  # So does one whose runner noted what held its output after it, or a setting it could not use:
  # the runner's notes are not the program's output.
  '^case_unstarted_held$#0#windows: unstarted_held (wine did not start it)#unstarted_held=2'
  '^case_unstarted_noted$#0#windows: unstarted_noted (wine did not start it)#unstarted_noted=2'
  '^case_unstarted_unkept$#0#windows: unstarted_unkept (wine did not start it)#unstarted_unkept=2'
  # Anything beside them, or wine's word about a program that ran, is the program's own.
  '^case_wine_start_and_more$#1##wine_start_and_more=1'
  '^case_wine_stub_call$#1##wine_stub_call=1'
  # So does a loopback-timed test that ran its tests and failed.
  '^case_timed$#0#windows: timed (loopback-timed)#timed=2'
  '^case_linux_timed$#0#windows: linux_timed (loopback-timed)#linux_timed=2'
  # ... and it fails the stage when it fails again.
  '^case_timed_always$#1##timed_always=2'
  # A crash before the first test fails the stage on its first start, whether wine's report
  # ends the program with status 0 or not, and whatever its labels.
  '^case_crashed$#1##crashed=1'
  '^case_crashed_failing$#1##crashed_failing=1'
  '^case_crashed_timed$#1##crashed_timed=1'
  # So does an abort (an uncaught exception, a failed assertion): it printed, so it started.
  '^case_aborted$#1##aborted=1'
  '^case_aborted_timed$#1##aborted_timed=1'
  '^case_asserted$#1##asserted=1'
  # So does a program that printed nothing and ended with a status that is not wine's: under
  # wine an abort (3), a fast-fail (9); a signal.
  '^case_silent_.*$#1##silent_abort=1#silent_fastfail=1#silent_abort_timed=1#silent_segv=1'
  # A program that CTest stopped at its time-out before it printed anything runs again.
  '^case_hung$#0#windows: hung (stopped at its time-out before any output)#hung=2'
  # A sanitizer's report is a crash, also in a timed group that sets no failure expression.
  '^case_asan_timed$#1##asan_timed=1'
  '^case_ubsan_timed$#1##ubsan_timed=1'
  '^case_tsan_timed$#1##tsan_timed=1'
  '^case_glibc_assert_timed$#1##glibc_assert_timed=1'
  # The Linux groups' failure expression fails a report that the sanitizer let the program go
  # on from (status 0).
  '^case_ubsan_expr_timed$#1##ubsan_expr_timed=1'
  # A program that ran its tests and failed runs once, also where its runner's relay was
  # killed and its output lost: the runner's failure is the program's output.
  '^case_relay_killed$#1##relay_killed=1'
  # Only CTest's own list says which tests it stopped at their time-out: a killed runner's
  # program printed nothing, and a line in another test's output names it, it runs once.
  '^case_shaped$#1##silent_killed=1#prints_timeout=1'
  # A program that ran its tests and failed runs once; an empty output is wine's only for a
  # Windows program.
  '^case_ran_and_failed$#1##ran_and_failed=1'
  '^case_linux_empty$#1##linux_empty=1'
  # So does one that ran without a temporary folder, or with a full one: its output comes through.
  '^case_tmp_none$#1##tmp_none=1'
  '^case_tmp_full$#1##tmp_full=1'
  # All together: only the programs wine did not start and the timed ones run again.
  '^case_(crashed.*|unstarted|wine_start_only|aborted|asan_timed|ran_and_failed|timed)$#1#windows: unstarted (wine did not start it);windows: wine_start_only (wine did not start it);windows: timed (loopback-timed)#crashed=1#crashed_failing=1#crashed_timed=1#unstarted=2#wine_start_only=2#aborted=1#asan_timed=1#ran_and_failed=1#timed=2'
)
# The same rule over real Windows programs under wine: a silent abort and fast-fail on the first
# start fail the stage, the DLL that wine did not find gives a second run.
real_table=(
  '^case_real_(abort|fastfail)$#1##real_abort=1#real_fastfail=1'
  '^case_real_nodll$#0#windows: real_nodll (wine did not start it)#real_nodll=2'
)
if [ "${#stubs[@]}" -eq 3 ]; then
  table=("${real_table[@]}")
elif [ -z "$full" ]; then
  echo "SKIP: a full temporary folder: a file system of its own needs root"
  mapfile -t table < <(printf '%s\n' "${table[@]}" | grep -v '^\^case_tmp_full')
fi
if [ "${#stubs[@]}" -ne 3 ]; then
  echo "SKIP: the rows run by real Windows programs under wine (they run in the windows build)"
fi
for row in "${table[@]}"; do
  IFS='#' read -r -a f <<<"$row"
  expect "${f[@]}"
done
[ "${#stubs[@]}" -eq 0 ] || exit $failures

# The test command reads CTest's output without a temporary folder of its own: a missing one
# changes nothing.
TMPDIR="$tmp/none" expect '^case_timed$' 0 'windows: timed (loopback-timed)' timed=2

# A CTest call killed before its summary, after an earlier call's failures (of a timed test
# that would pass its second run): CTest's list of failures is the earlier call's, and is not
# read; the stage fails.
earlier='^case_timed$'
expect '^case_killed$' 1 '' killed=1 timed=1
earlier=""
# A second run killed before its summary names none, and fails the stage.
expect '^case_killed_later$' 1 '' killed_later=2
# A test's lines shaped like CTest's summary and its closing line, then CTest killed: no
# summary, and nothing counted as passed.
for printed in summary closing; do
  expect "^case_(prints_$printed|killed_after)\$" 1 '' killed_after=1
  if ! grep -q "CTest ended without its summary" stage.out || [ "$passed" -ne 0 ]; then
    fail "a test's $printed before CTest was killed: $passed passed: $(cat stage.out)"
  fi
done

# A failing test that floods its output (3,000,000 lines) costs the test command no more than
# half again what it costs CTest alone (the best of five runs of each). A loaded machine (the
# other tests of the stage) slows the pipe's extra reader most: up to three rounds of five, each
# test's best of all of them.
ms() { local s; s=$(date +%s%N); "$@" >/dev/null 2>&1; echo $((($(date +%s%N) - s) / 1000000)); }
runs=()
for _ in 1 2 3; do
  for _ in 1 2 3 4 5; do
    runs+=("alone $(ms ctest --preset windows -L '^case_flood$')")
    runs+=("through $(ms run_ctest --preset windows -L '^case_flood$')")
  done
  alone=$(printf '%s\n' "${runs[@]}" | sed -n 's/^alone //p' | sort -n | head -1)
  through=$(printf '%s\n' "${runs[@]}" | sed -n 's/^through //p' | sort -n | head -1)
  [ $((through * 2)) -gt $((alone * 3)) ] || break
done
if [ $((through * 2)) -gt $((alone * 3)) ]; then
  fail "a flooding test: $through ms through the test command, $alone ms through CTest alone"
else
  echo "ok  a flooding test: $through ms through the test command, $alone ms through CTest alone"
fi
exit $failures
