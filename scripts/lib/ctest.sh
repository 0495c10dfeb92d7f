# shellcheck shell=bash
# The test command's CTest calls and its rule for second runs. scripts/test sources this file;
# tests/scripts/second_run_test.sh runs it over fake programs.
# Totals of every CTest call so far, and the tests that passed only on their second run.
passed=0
failed=0
# Runs ctest, echoing its output, and adds its closing counts to the totals.
run_ctest() {
  local out rc f t
  out=$(mktemp)
  ctest "$@" 2>&1 | tee "$out"
  rc=${PIPESTATUS[0]}
  read -r f t < <(sed -nE 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1 \2/p' "$out" | tail -1)
  if [ -n "${t:-}" ]; then
    passed=$((passed + t - f))
    failed=$((failed + f))
  elif [ "$rc" -ne 0 ]; then
    failed=$((failed + 1))
  fi
  rm -f "$out"
  return "$rc"
}

# Tests known to time loopback exchanges under load carry the CTest label loopback_timing
# (cmake/TestSuitesList.cmake, tests/CMakeLists.txt): they get a second run when they fail. So
# does a Windows test program (label wine_program) that ended without one line of the test
# framework: it never ran, because wine could not start it (wine's process start fails now and
# then under load). A test whose output CTest failed by its failure expression (under wine, a
# crash report: tests/CMakeLists.txt) crashed, and is never run again, whatever its label; nor is
# a program that ran its tests and failed, and every other test runs once. Each test that passed
# only on its second run is named in the summary, with why it had one. All run in one CTest call,
# longest first (cmake/TestCosts.cmake), so that no stage waits for the tail of one call before
# the next starts.
passed_on_retry=()
# The names of a preset's tests that carry the label (not the fixtures they need).
labelled() {
  ctest --preset "$1" -N -L "^$2\$" -FA '.*' 2>/dev/null |
    sed -nE 's/^ *Test +#[0-9]+: (.*)$/\1/p'
}
# The tests of the preset's last CTest call that CTest failed by their failure expression
# ("crashed NAME": CTest's own verdict, so the expression is read where the tests set it; the
# test of this file sees that CTest still words it so), and those it started whose output holds
# no line of the test framework ("idle NAME"; a test whose fixture failed is not started: its
# command is empty).
first_run() {
  awk '
    /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name)
                                 ran[name] = 0; next }
    /^Command: ""$/ { ran[name] = 1; next }
    /^Output:$/ { inside = 1; next }
    /^<end of output>$/ { inside = 0; next }
    inside && /^(Running main\(\) from |\[(==========|----------| RUN      )\])/ { ran[name] = 1 }
    !inside && /^Error regular expression found in output\./ { crashed[name] = 1 }
    END { for (n in ran) if (n in crashed) print "crashed " n; else if (!ran[n]) print "idle " n }
  ' "build/$1/Testing/Temporary/LastTest.log" 2>/dev/null
}
run_tests() {
  local preset=$1 rc=0 log t
  shift
  log="build/$preset/Testing/Temporary/LastTestsFailed.log"
  run_ctest --preset "$preset" "$@" && return 0
  local failed_first=() seen timed=() programs=() retry=() still=() why=()
  mapfile -t failed_first < <(sed -E 's/^[0-9]+://' "$log" 2>/dev/null)
  # (Before any other CTest call, which writes a log of its own.)
  seen="|$(first_run "$preset" | paste -sd'|')|"
  mapfile -t timed < <(labelled "$preset" loopback_timing)
  mapfile -t programs < <(labelled "$preset" wine_program)
  for t in "${failed_first[@]}"; do
    if [[ "$seen" == *"|crashed $t|"* ]]; then
      continue
    elif [[ " ${programs[*]} " == *" $t "* && "$seen" == *"|idle $t|"* ]]; then
      retry+=("$t")
      why+=("it ran no test")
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
  if ! run_ctest --preset "$preset" "$@" -R "^($names)\$"; then
    rc=1
    mapfile -t still < <(sed -E 's/^[0-9]+://' "$log" 2>/dev/null)
  fi
  for t in "${!retry[@]}"; do
    [[ " ${still[*]} " == *" ${retry[$t]} "* ]] ||
      passed_on_retry+=("$preset: ${retry[$t]} (${why[$t]})")
  done
  return "$rc"
}
