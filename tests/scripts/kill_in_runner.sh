#!/usr/bin/env bash
# Run by a test program under scripts/wine-run: "relay" kills the runner's relay alone (as the
# out-of-memory killer would), and waits for it to have ended (up to 30 s); "runner" kills the
# runner alone; "keeper" kills the runner's keeper alone (its child that runs the keeper's
# script), "parent" the nearest process above the program that runs the keeper's script.
# (Shell built-ins only, read whole: a walk of /proc that starts processes per entry takes a
# minute on a loaded machine.)
# ppid_of <pid>: its parent in $ppid (a process that has ended, a zombie included, has none).
ppid_of() {
  local s=''
  ppid=''
  { read -r -d '' s <"/proc/$1/stat"; } 2>/dev/null
  [ -n "$s" ] || return 1
  s=${s##*) }
  [ "${s%% *}" != Z ] || return 1
  s=${s#* }
  ppid=${s%% *}
}
# args_of <pid>: its command line in the array args.
args_of() { args=(); { mapfile -d '' -t args <"/proc/$1/cmdline"; } 2>/dev/null; }
runner=$$ keeper='' parent=''
while [ "$runner" -gt 1 ]; do
  args_of "$runner"
  # (The runner: bash with the script's path.)
  [[ "${args[1]:-}" != */wine-run ]] || break
  if [[ "${args[*]}" == *wine-run-keeper.pl* ]]; then
    keeper=$runner
    [ -n "$parent" ] || parent=$runner
  fi
  ppid_of "$runner" || exit 1
  runner=$ppid
done
[ "$runner" -gt 1 ] || { echo "kill_in_runner: no runner above $$" >&2; exit 1; }
[ "$1" != runner ] || exec kill -KILL "$runner"
[ "$1" != keeper ] || exec kill -KILL "$keeper"
[ "$1" != parent ] || exec kill -KILL "$parent"
# (The runner starts its relay once the program runs: looked for up to 30 s.)
relay=
for _ in $(seq 300); do
  for d in /proc/[0-9]*; do
    if ppid_of "${d#/proc/}" && [ "$ppid" = "$runner" ]; then
      args_of "${d#/proc/}"
      [[ "${args[*]}" != *relay.pl* ]] || relay=${d#/proc/}
    fi
  done
  [ -z "$relay" ] || break
  sleep 0.1
done
[ -n "$relay" ] || { echo "kill_in_runner: no relay under $runner" >&2; exit 1; }
kill -KILL "$relay"
for _ in $(seq 300); do
  ppid_of "$relay" && [ "$ppid" = "$runner" ] || exit 0
  sleep 0.1
done
echo "kill_in_runner: the relay $relay still runs" >&2
exit 1
