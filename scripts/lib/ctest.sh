# shellcheck shell=bash
# The test command's CTest calls and its rule for second runs. scripts/test sources this file;
# tests/scripts/second_run_test.sh runs it over fake programs.
ctest_lib=$(dirname -- "${BASH_SOURCE[0]}")
# Totals of every CTest call so far, and the tests that passed only on their second run.
passed=0
failed=0
# The last CTest call's summary line, from its own output; empty when it printed none (it was
# killed, or ended before its tests did).
ctest_summary=""
# The tests that the last CTest call stopped at their time-out, from its list of failures.
ctest_timed_out=()
# CTest's summary line, its closing line (after the summary and its labels' times, before its
# lists of tests that did not run and that failed), and a line of its list of failures for a test
# stopped at its time-out.
ctest_summary_line='[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+|No tests were found!*'
ctest_closing_line='Total Test time \(real\) = .*'
ctest_timeout_line='[[:space:]]+[0-9]+ - (.*) \(Timeout\)'
# Runs ctest, echoing its output, and adds its closing counts to the totals. The output is read
# through a pipe and passed on as it comes, by tee, which writes what it reads at once; from a
# copy, only the lines of CTest's summary's shapes are kept, in memory: nothing of it stays on
# disk, a full or missing temporary folder loses none of it, and a test that floods its output
# costs no more than its bytes.
run_ctest() {
  local kept line rc=0 f t from pid
  exec {from}< <(ctest "$@" 2>&1)
  pid=$!
  # (tee's own output is ours, shared as it is, never opened again by name.)
  { kept=$(tee >(grep -aE "^($ctest_summary_line|$ctest_closing_line|$ctest_timeout_line)\$") \
            <&"$from" >&4); } 4>&1
  exec {from}<&-
  wait "$pid" || rc=$?
  # CTest's own summary is the last summary line that its closing line follows (or, with no tests,
  # that nothing follows), of a CTest that ended by itself, not by a signal; its time-outs are
  # listed after that line. A test's output, which comes before, may hold lines of any of these
  # shapes.
  ctest_summary=""
  ctest_timed_out=()
  local summary="" closed=""
  while IFS= read -r line; do
    if [[ "$line" =~ ^($ctest_summary_line)$ ]]; then
      summary=$line
      closed=""
      [[ "$line" != "No tests were found"* ]] || closed=1
    elif [ -n "$summary" ] && [[ "$line" =~ ^$ctest_closing_line$ ]]; then
      ctest_summary=$summary
      ctest_timed_out=()
      summary=""
      closed=1
    elif [ -n "$closed" ] && [ -n "$ctest_summary" ] && [[ "$line" =~ ^$ctest_timeout_line$ ]]; then
      ctest_timed_out+=("${BASH_REMATCH[1]}")
    else
      closed=""
    fi
  done <<<"$kept"
  # (No tests: the summary is the last line.)
  [ -z "$summary" ] || [ -z "$closed" ] || ctest_summary=$summary
  if [ "$rc" -gt 128 ]; then
    ctest_summary=""
    ctest_timed_out=()
  fi
  read -r f t < <(printf '%s\n' "$ctest_summary" |
    sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests failed out of ([0-9]+)$/\1 \2/p')
  if [ -n "${t:-}" ]; then
    passed=$((passed + t - f))
    failed=$((failed + f))
  elif [ "$rc" -ne 0 ]; then
    failed=$((failed + 1))
  fi
  return "$rc"
}

# Tests known to time loopback exchanges under load carry the CTest label loopback_timing
# (cmake/TestSuitesList.cmake, tests/CMakeLists.txt): they get a second run when they fail. So
# does a Windows test program (label wine_program) that wine did not start (its start fails now
# and then under load): its output is empty, or holds nothing but wine's own start-up errors,
# and it ended with one of wine's own statuses; and one that CTest stopped at its time-out
# before it printed anything. A test that crashed is never run again, whatever its label: CTest
# failed it by its failure expression (under wine, a crash report; on Linux, a sanitizer's
# report: tests/CMakeLists.txt, cmake/CrashReports.cmake), its output holds a crash's text
# (below, for the tests that set no expression), or it printed nothing and ended with a status
# that is not wine's (under wine an abort ends with 3 and a fast-fail with 9, both silent). Nor
# is a program that printed anything else, and every other test runs once.
# Each test that passed only on its second run is named in the summary, with why it had one.
# All run in one CTest call, longest first (cmake/TestCosts.cmake), so that no stage waits for
# the tail of one call before the next starts.
passed_on_retry=()

# What wine64 prints when it could not start a program: the fatal errors of its loader and of
# its link to the wine server ("wine: ..."), the server's protocol errors ("wine client
# error:..."), a module's load errors (channel err, where WINEDEBUG shows it) and start.exe's.
wine_start_errors='^(wine: |wine client error:|[0-9a-f][0-9a-f][0-9a-f][0-9a-f]:err:|Application could not be started)'
# The statuses wine64 ends with when it could not start a program (the low byte of the error):
# 1 for its loader's fatal errors (a file that is not a program, a prefix not ours or not a
# folder), 23 for c0000017 (no memory for kernel32.dll), 53 for c0000135 (a program or a DLL it
# imports not found; a DLL not found prints nothing) and 79 for error 1359 (an internal error).
# scripts/wine-run says a status other than 0 in the output, where CTest's log keeps it.
wine_start_statuses='1 23 53 79'
# Its status line, in a form that none of its other lines has.
wine_run_status='^wine-run status [0-9]+: '
# Nor are its notes, which say nothing of whether the program started: what the program left
# running when it ended (ended then), what still held its output after it ended, a program that
# outlived its tests' last line, a setting it could not use, a means to end the program's
# processes that the machine lacks. (A line of its own that says the run failed, or that the
# program's keeper ended first, is the program's, and so it is never run again as one that wine
# did not start.)
wine_run_notes="^wine-run: (.* has ended, and what it left running is ended with it: |.* has ended, and its output is still held open by what wine started from it, which is not waited for: |.* has not ended [0-9]+ s after its tests' last line: |QZ_WINE_LINGER=.* is not a whole number of seconds|no (parent-death signal|child subreaper) here \\(.*\\): .* will not end with (a KILL of this runner|it)$)"
# ... but not its lines about a program that ran: a crash, a call of a function wine lacks, a
# volume it cannot read.
wine_program_ran='^wine: (Unhandled |Call from |Read access denied )'
# A crash's texts: an abort (an uncaught exception, a failed assertion of the C library under
# glibc or mingw, abort() under mingw) and a sanitizer's report (AddressSanitizer and
# LeakSanitizer, UndefinedBehaviorSanitizer, ThreadSanitizer; as cmake/CrashReports.cmake).
crash_texts='terminate called (after throwing|without an active exception|recursively)|Assertion failed|Assertion `.*'"'"' failed|requested the Runtime to terminate it in an unusual way|==[0-9]+==ERROR: |: runtime error: |WARNING: ThreadSanitizer: '

# The names of a preset's tests that carry the label (not the fixtures they need).
labelled() {
  ctest --preset "$1" -N -L "^$2\$" -FA '.*' 2>/dev/null |
    sed -nE 's/^ *Test +#[0-9]+: (.*)$/\1/p'
}
# The tests of the preset's last CTest call that crashed ("crashed NAME": CTest failed them by
# their failure expression, which is CTest's own verdict, so the expression is read where the
# tests set it, and the test of this file sees that CTest still words it so; or their output
# holds a crash's text, or it printed nothing of its own and ended with a status that is not
# wine's), those it started whose output is empty or wine's start-up errors alone and that ended
# with one of wine's statuses ("unstarted NAME"; a test whose fixture failed is not started: its
# command is empty), and those that printed nothing and whose status is not known ("silent
# NAME": stopped at a time-out, or killed).
first_run() {
  START="$wine_start_errors" RAN="$wine_program_ran" CRASH="$crash_texts" \
    WINE_STATUSES=" $wine_start_statuses " STATUS="$wine_run_status" NOTE="$wine_run_notes" \
    awk -f "$ctest_lib/ctest-first-run.awk" "build/$1/Testing/Temporary/LastTest.log" 2>/dev/null
}
# CTest's lists of the last call: a call that is killed or passes leaves an earlier call's.
forget_last_run() {
  rm -f "build/$1/Testing/Temporary/LastTestsFailed.log" "build/$1/Testing/Temporary/LastTest.log"
}
run_tests() {
  local preset=$1 rc=0 log t
  shift
  log="build/$preset/Testing/Temporary/LastTestsFailed.log"
  forget_last_run "$preset"
  run_ctest --preset "$preset" "$@" && return 0
  if [ -z "$ctest_summary" ]; then
    echo "== $preset: CTest ended without its summary: no second run"
    return 1
  fi
  local failed_first=() seen timed=() programs=() retry=() still=() why=() timeouts
  mapfile -t failed_first < <(sed -E 's/^[0-9]+://' "$log" 2>/dev/null)
  timeouts=("${ctest_timed_out[@]}")
  # (Before any other CTest call, which writes a log of its own.)
  seen="|$(first_run "$preset" | paste -sd'|')|"
  mapfile -t timed < <(labelled "$preset" loopback_timing)
  mapfile -t programs < <(labelled "$preset" wine_program)
  for t in "${failed_first[@]}"; do
    if [[ "$seen" == *"|crashed $t|"* ]]; then
      continue
    elif [[ " ${programs[*]} " == *" $t "* && "$seen" == *"|unstarted $t|"* ]]; then
      retry+=("$t")
      why+=("wine did not start it")
    elif [[ " ${programs[*]} " == *" $t "* && "$seen" == *"|silent $t|"* &&
            "|$(IFS='|'; echo "${timeouts[*]}")|" == *"|$t|"* ]]; then
      retry+=("$t")
      why+=("stopped at its time-out before any output")
    elif [[ " ${timed[*]} " == *" $t "* ]]; then
      retry+=("$t")
      why+=("loopback-timed")
    fi
  done
  # Something failed that no second run may pass (or no list of what failed).
  ((${#retry[@]} < ${#failed_first[@]} || ${#failed_first[@]} == 0)) && rc=1
  ((${#retry[@]})) || return 1
  # The second run counts in place of the first for the tests it repeats.
  failed=$((failed - ${#retry[@]}))
  echo "== $preset: a second run of the tests that failed:"
  for t in "${!retry[@]}"; do
    echo "   ${retry[$t]} (${why[$t]})"
  done
  local names
  names=$(printf '%s\n' "${retry[@]}" | sed -E 's/[][\.*^$+?(){}|]/\\&/g' | paste -sd'|')
  forget_last_run "$preset"
  if ! run_ctest --preset "$preset" "$@" -R "^($names)\$"; then
    rc=1
    if [ -n "$ctest_summary" ]; then
      mapfile -t still < <(sed -E 's/^[0-9]+://' "$log" 2>/dev/null)
    else
      echo "== $preset: the second run ended without its summary"
      still=("${retry[@]}")
    fi
  fi
  for t in "${!retry[@]}"; do
    [[ " ${still[*]} " == *" ${retry[$t]} "* ]] ||
      passed_on_retry+=("$preset: ${retry[$t]} (${why[$t]})")
  done
  return "$rc"
}
