#!/usr/bin/env bash
# Run by a test program under scripts/wine-run: "relay" kills the runner's relay alone (as the
# out-of-memory killer would), and waits for it to have ended (up to 30 s); "runner" kills the
# runner alone; "keeper" kills the runner's keeper alone (its child that runs the keeper's
# script), "parent" the nearest process above the program that runs the keeper's script.
# (A process that has ended, a zombie included, has no parent here.)
ppid_of() {
  local s
  s=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  s=${s##*) }
  [ "${s%% *}" != Z ] || return 1
  s=${s#* }
  echo "${s%% *}"
}
# Whether the process runs scripts/wine-run (bash with the script's path).
runs_wine_run() {
  local args
  { mapfile -d '' -t args <"/proc/$1/cmdline"; } 2>/dev/null
  [[ "${args[1]:-}" == */wine-run ]]
}
# Whether the process runs the keeper's script.
runs_keeper() { { tr '\0' ' ' <"/proc/$1/cmdline"; } 2>/dev/null | grep -q 'wine-run-keeper\.pl'; }
runner=$$ keeper='' parent=''
while [ "$runner" -gt 1 ] && ! runs_wine_run "$runner"; do
  if runs_keeper "$runner"; then
    keeper=$runner
    [ -n "$parent" ] || parent=$runner
  fi
  runner=$(ppid_of "$runner") || exit 1
done
[ "$runner" -gt 1 ] || { echo "kill_in_runner: no runner above $$" >&2; exit 1; }
[ "$1" != runner ] || exec kill -KILL "$runner"
[ "$1" != keeper ] || exec kill -KILL "$keeper"
[ "$1" != parent ] || exec kill -KILL "$parent"
relay=
for d in /proc/[0-9]*; do
  [ "$(ppid_of "${d#/proc/}")" = "$runner" ] || continue
  { tr '\0' ' ' <"$d/cmdline"; } 2>/dev/null | grep -qE 'the relay|relay\.pl' && relay=${d#/proc/}
done
[ -n "$relay" ] || { echo "kill_in_runner: no relay under $runner" >&2; exit 1; }
kill -KILL "$relay"
for _ in $(seq 300); do [ "$(ppid_of "$relay")" = "$runner" ] || exit 0; sleep 0.1; done
echo "kill_in_runner: the relay $relay still runs" >&2
exit 1
