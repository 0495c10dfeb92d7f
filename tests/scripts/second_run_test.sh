#!/usr/bin/env bash
# The test command's second runs, over fake Windows test programs in a CTest project of their
# own: a program wine did not start (no line) runs again and is named; one that crashed (its
# failure expression) or ran its tests and failed runs once, and fails the stage.
set -u
lib="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1

crash='wine: Unhandled page fault on read access to 0000000000000000 at address 0000000140001a2b (thread 0024), starting debugger...'
started='[==========] Running 1 test from 1 test suite.'
failing="$started\\n[  FAILED  ] Suite.Case"
passing="$started\\n[  PASSED  ] 1 test."
# name | labels | first start: output (\n between lines), status | later starts: the same
cases=(
  "crashed|wine_program|$crash|0|$passing|0"
  "crashed_failing|wine_program|$crash|3|$passing|0"
  "crashed_timed|wine_program;loopback_timing|$crash|3|$passing|0"
  "unstarted|wine_program||1|$passing|0"
  "ran_and_failed|wine_program|$failing|1|$passing|0"
  "timed|wine_program;loopback_timing|$failing|1|$passing|0"
)
{
  echo 'cmake_minimum_required(VERSION 3.20)'
  echo 'project(fake NONE)'
  echo 'enable_testing()'
} >CMakeLists.txt
for c in "${cases[@]}"; do
  IFS='|' read -r name labels out1 rc1 out2 rc2 <<<"$c"
  : >"$name.first"
  [ -z "$out1" ] || printf '%b\n' "$out1" >"$name.first"
  printf '%b\n' "$out2" >"$name.later"
  # Counts its starts; prints the first start's output once, then the later one.
  cat >"$name.sh" <<PROG
#!/bin/sh
echo x >>"$tmp/$name.starts"
if [ "\$(wc -l <"$tmp/$name.starts")" -eq 1 ]; then
  cat "$tmp/$name.first"
  exit $rc1
fi
cat "$tmp/$name.later"
exit $rc2
PROG
  chmod +x "$name.sh"
  cat >>CMakeLists.txt <<TEST
add_test(NAME $name COMMAND $tmp/$name.sh)
set_tests_properties($name PROPERTIES LABELS "$labels;case_$name"
  FAIL_REGULAR_EXPRESSION "Unhandled exception: ;wine: Unhandled ")
TEST
done
cat >CMakePresets.json <<'EOF2'
{ "version": 2,
  "configurePresets": [ { "name": "windows", "generator": "Ninja",
                          "binaryDir": "${sourceDir}/build/windows" } ],
  "testPresets": [ { "name": "windows", "configurePreset": "windows" } ] }
EOF2
cmake --preset windows >/dev/null || { echo "FAIL: the fake project does not configure"; exit 1; }

# shellcheck source=scripts/lib/ctest.sh
source "$lib"
failures=0
fail() { echo "FAIL: $*"; failures=1; }
# expect <ctest label expression> <stage status> <named tests> <name=starts ...>
expect() {
  local rc named n want got
  rm -f ./*.starts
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
  [ "$failures" -eq 0 ] || cat stage.out
}

# Alone, a program wine did not start passes on its second run, and is named.
expect '^case_unstarted$' 0 'windows: unstarted (it ran no test)' unstarted=2
# So does a loopback-timed program that ran its tests and failed.
expect '^case_timed$' 0 'windows: timed (loopback-timed)' timed=2
# A crash before the first test fails the stage on its first start, whether wine's report ends
# the program with status 0 or not, and whatever its labels.
expect '^case_crashed$' 1 '' crashed=1
expect '^case_crashed_failing$' 1 '' crashed_failing=1
expect '^case_crashed_timed$' 1 '' crashed_timed=1
# A program that ran its tests and failed runs once.
expect '^case_ran_and_failed$' 1 '' ran_and_failed=1
# All together: only the program wine did not start and the timed one run again.
expect '^case_' 1 'windows: unstarted (it ran no test);windows: timed (loopback-timed)' \
  crashed=1 crashed_failing=1 crashed_timed=1 unstarted=2 ran_and_failed=1 timed=2
exit $failures
