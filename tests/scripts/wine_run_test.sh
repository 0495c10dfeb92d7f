#!/usr/bin/env bash
# scripts/wine-run's prefix, over a fake wine: a prefix counts as made only by the mark its
# maker writes last; one a stopped maker left is emptied and made again, after its own server is
# ended; a maker at work is waited for. The clean-up removes nothing it did not make: not a
# folder of another user's or one others may write, not through a mark or a lock another user
# planted, not across a mount; the default prefix without marks is moved aside, and an empty
# folder given is made into a prefix as it is. One folder under any spelling (DIR, DIR/., a
# relative one, one through "..") is one prefix with one lock, and a folder refused is left as
# it was, with no lock beside it or in it. A program's output: every byte of each output, apart
# and in order (merged, in the order written), and its status; it ends with the program, whatever
# holds it, and with no temporary folder or a full one; a program that outlives its tests' last
# line is named; what a program leaves running when it ends, in any session or group, is named
# once and ended; nothing of a run stays on disk or running after an interrupt, a TERM, a HUP, a
# kill of the runner, its group or its keeper, or CTest's time-out; the runner waits for its own
# program, not for a process given its id.
set -u
wine_run="$1"
tmp=$(mktemp -d)
# (Open to the spare user, who plays another local user.)
chmod 755 "$tmp"
bin="$tmp/bin"
mkdir -p "$bin"
export FAKE_LOG="$tmp/log" XDG_CACHE_HOME="$tmp/cache" PATH="$bin:$PATH"
KILL_IN_RUNNER="$(cd "$(dirname "$0")" && pwd)/kill_in_runner.sh"
export KILL_IN_RUNNER
mounts=()
holders=()
# shellcheck disable=SC2317  # (run by the trap)
cleanup() {
  local p
  for p in "${holders[@]}"; do kill "$p" 2>/dev/null; done
  for p in "$tmp"/servers/*; do [ -e "$p" ] && kill "$(basename "$p")" 2>/dev/null; done
  left "$tmp" | xargs -r kill -KILL 2>/dev/null
  for p in "${mounts[@]}"; do umount "$p" 2>/dev/null || umount -l "$p" 2>/dev/null; done
  # (The server of the test's own prefix, under wine.)
  [ -z "${own:-}" ] || WINEPREFIX=$own timeout 30 "$wineserver" -k 2>/dev/null
  rm -rf --one-file-system "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# (A server ended but not yet reaped, a zombie, counts as ended.)
alive() { local s; s=$(cat "/proc/$1/stat" 2>/dev/null) || return 1; s=${s##*) }; [ "${s%% *}" != Z ]; }
# left <folder>: the processes still running there (a killed one, not yet reaped, has ended).
left() {
  local d
  find /proc -mindepth 2 -maxdepth 2 -name cwd -lname "$1*" -printf '%h\n' 2>/dev/null |
    while read -r d; do
      d=${d#/proc/}
      [[ "$d" =~ ^[0-9]+$ ]] && alive "$d" && echo "$d"
    done
}
# settled <folder>: waits for nothing to run there, up to 30 s (a loaded machine's kill).
settled() {
  for _ in $(seq 300); do [ -z "$(left "$1")" ] && return 0; sleep 0.1; done
  return 1
}
# said <file> <text>: waits up to 60 s for the text in the file.
said() {
  for _ in $(seq 600); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
failures=0
fail() { echo "FAIL: $*"; failures=1; }
# still <folder> <what>: fails the row where anything of the run still runs in the folder, and
# ends it.
still() {
  settled "$1" && return 0
  fail "$2: still running: $(left "$1" | xargs -r ps -o pid,args -p)"
  left "$1" | xargs -r kill -KILL
}

# Under wine itself ("wine" after the runner; the prefix is QZ_WINEPREFIX's, its server and
# services warmed up first, as the test command does; the third argument a program that uses
# the desktop): a program's Windows child that
# "start /b" began, whose parent is gone, is named and ended when the program ends, and ends
# with CTest's time-out; in a prefix of the test's own, runs started one right after another,
# the first with no server running, name nothing, and with two runners on one server, one whose
# program runs on and one stopped in every way, the other ends whole; the shared wine server
# goes on, and nothing of wine's own is named.
if [ "${2:-}" = wine ]; then
  if [ -z "${QZ_WINEPREFIX:-}" ]; then
    echo "SKIP: the rows under wine need QZ_WINEPREFIX"
    exit 0
  fi
  # (A server that stays 30 s after its last program, as the test command starts it.)
  wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
  WINEPREFIX=$QZ_WINEPREFIX "$wineserver" -p30 </dev/null >/dev/null 2>&1
  "$wine_run" cmd /c exit </dev/null >/dev/null 2>&1
  # server_of <prefix>: its wine server, which works in a folder named by the prefix's device
  # and inode: the oldest process there (a "wineserver" that a runner starts to find a server
  # running goes there too, for a moment).
  server_of() {
    local sockets d s f
    sockets=$(stat -c '%d %i' "$1" | xargs printf 'server-%x-%x')
    find /proc -mindepth 2 -maxdepth 2 -name cwd -lname "*/$sockets" -printf '%h\n' 2>/dev/null |
      while read -r d; do
        { read -r s <"$d/stat"; } 2>/dev/null || continue
        read -r -a f <<<"${s##*) }"
        [ "${f[0]}" = Z ] || echo "${f[19]} ${d#/proc/}"
      done | sort -n | head -1 | cut -d' ' -f2
  }
  server=$(server_of "$QZ_WINEPREFIX")
  [ -n "$server" ] || { echo "FAIL: no wine server for $QZ_WINEPREFIX after a program"; exit 1; }
  # A prefix of the test's own, where no server runs once it is made: made while the rows in the
  # shared prefix run.
  own="$tmp/prefix"
  QZ_WINEPREFIX="$own" "$wine_run" </dev/null >/dev/null 2>&1 &
  making=$!
  # Wine's own processes, which no program's note may name.
  wine_own='wineserver|services\.exe|explorer\.exe|winedevice\.exe|plugplay\.exe|svchost\.exe|rpcss\.exe|wineboot'
  tree=(cmd /c "start /b ping -n 300 127.0.0.1 & echo started & ping -n 300 127.0.0.1 >nul")
  # pings <folder>: how many pings run there.
  pings() { left "$1" | xargs -r ps -o args= -p | grep -c -- '-n 300 127'; }

  # A program that ends while its "start /b" child runs: the child is named once and ended, and
  # nothing of wine's own is named.
  d="$tmp/wine-left"
  mkdir -p "$d"
  out=$(cd "$d" && timeout 120 "$wine_run" cmd /c "start /b ping -n 300 127.0.0.1 & echo started" \
          2>&1 | tr -d '\r')
  note=$(grep '^wine-run: ' <<<"$out")
  if [ "$(wc -l <<<"$note")" -ne 1 ] ||
     [[ "$note" != "wine-run: cmd has ended, and what it left running is ended with it: "*ping* ]] ||
     grep -qiE "$wine_own" <<<"$note"; then
    fail "wine, a child left: $out"
  fi
  still "$d" "wine, a child left"
  alive "$server" || fail "wine, a child left: the shared wine server has ended"

  d="$tmp/wine-ctest"
  mkdir -p "$d"
  cat >"$d/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(tree NONE)
enable_testing()
add_test(NAME tree COMMAND $wine_run ${tree[0]} ${tree[1]} "${tree[2]}")
set_tests_properties(tree PROPERTIES TIMEOUT 40 ENVIRONMENT "QZ_WINEPREFIX=$QZ_WINEPREFIX")
CMAKE
  if cmake -S "$d" -B "$d/build" >/dev/null 2>&1; then
    (cd "$d/build" && ctest >/dev/null 2>&1)
    grep -q '^started' "$d/build/Testing/Temporary/LastTest.log" ||
      fail "wine, CTest's time-out: the program did not start"
    still "$d" "wine, CTest's time-out"
    alive "$server" || fail "wine, CTest's time-out: the shared wine server has ended"
  else
    fail "wine: the CTest project does not configure"
  fi
  if ! wait "$making"; then
    fail "wine: a prefix of the test's own could not be made"
    exit $failures
  fi
  # Runs started one right after another, the first with no server running: each says its line
  # and nothing else, whatever server it meets.
  [ -z "$(server_of "$own")" ] || fail "wine: a server runs in a prefix just made"
  for i in 1 2 3; do
    out=$(QZ_WINEPREFIX="$own" timeout 120 "$wine_run" cmd /c echo run $i 2>&1 | tr -d '\r')
    [ "$out" = "run $i" ] || fail "wine, right after another, run $i: $out"
  done
  # Programs that use the desktop, two and four on one prefix, cold (no server) or warm (its
  # server and services up, its desktop not), started together and one after another: the first
  # to need the desktop brings it up (wine starts it below that program's keeper, where no
  # program has it yet), and the first started ends while the others still use it. Each ends
  # with its own status and output: the desktop lasts beyond the program below whose keeper it
  # came up, which neither ends nor names it, and nothing of a program is left after the last.
  desktop=${3:-}
  [ -n "$desktop" ] || fail "wine: no program that uses the desktop given"
  for row in 2#together#cold 2#staggered#warm 4#together#warm 4#staggered#cold; do
    [ -n "$desktop" ] || break
    IFS='#' read -r n how state <<<"$row"
    WINEPREFIX=$own timeout 30 "$wineserver" -k 2>/dev/null
    WINEPREFIX=$own timeout 60 "$wineserver" -w 2>/dev/null
    if [ "$state" = warm ]; then
      WINEPREFIX=$own "$wineserver" -p30 </dev/null >/dev/null 2>&1
      QZ_WINEPREFIX="$own" timeout 120 "$wine_run" cmd /c exit >/dev/null 2>&1
      # (Wine ends the desktop a second after its last program.)
      for _ in $(seq 300); do
        left "$own/drive_c" | xargs -r ps -o args= -p | grep -q 'explorer.exe /desktop' || break
        sleep 0.1
      done
    fi
    d="$tmp/desktop-$n-$how"
    mkdir -p "$d"
    runners=()
    for i in $(seq "$n"); do
      ms=8000
      [ "$i" -ne 1 ] || ms=3000
      (cd "$d" && QZ_WINEPREFIX="$own" timeout 120 "$wine_run" "$desktop" "$ms" \
        >"$d/out.$i" 2>&1; echo $? >"$d/rc.$i") &
      runners+=($!)
      [ "$how" = together ] || said "$d/out.$i" "desktop of" ||
        fail "wine, desktop, $row: runner $i: $(cat "$d/out.$i")"
    done
    wait "${runners[@]}"
    nl=$'\n'
    for i in $(seq "$n"); do
      out=$(tr -d '\r' <"$d/out.$i")
      if [ "$(cat "$d/rc.$i")" != 0 ] ||
         ! [[ "$out" =~ ^desktop\ of\ [0-9]+${nl}desktop\ still\ there$ ]]; then
        fail "wine, desktop, $row: runner $i: status $(cat "$d/rc.$i"): $out"
      fi
    done
    still "$d" "wine, desktop, $row"
  done
  # Two runners on one prefix and one server: one whose program runs on while the other is
  # stopped in every way. The stopped one's program and its "start /b" children end; the other
  # ends whole, and the server lives on.
  (cd "$tmp" && QZ_WINEPREFIX="$own" "$wine_run" cmd /c \
    "echo begun & ping -n 25 127.0.0.1 >nul & echo done" >"$tmp/other.out" 2>&1
   echo $? >"$tmp/other.rc") &
  other=$!
  said "$tmp/other.out" begun || fail "wine, the other runner: its program did not start"
  # (While that program runs, the server does not end.)
  ownserver=$(server_of "$own")
  [ -n "$ownserver" ] || fail "wine: no server serves the other runner's program"
  for sig in INT TERM HUP KILL group; do
    d="$tmp/wine-$sig"
    mkdir -p "$d"
    lead=()
    [ "$sig" != group ] || lead=(setsid)
    (cd "$d" && QZ_WINEPREFIX="$own" exec "${lead[@]}" env --default-signal=INT "$wine_run" \
      "${tree[@]}" >"$d/out" 2>&1) &
    runner=$!
    said "$d/out" started || fail "wine, $sig: the program did not start: $(cat "$d/out")"
    for _ in $(seq 600); do [ "$(pings "$d")" -ge 2 ] && break; sleep 0.1; done
    if [ "$sig" = group ]; then kill -KILL -- "-$runner"; else kill -s "$sig" "$runner"; fi
    wait "$runner" 2>/dev/null
    still "$d" "wine, stopped by $sig"
    alive "$ownserver" || fail "wine, stopped by $sig: the shared wine server has ended"
  done
  wait "$other"
  out=$(tr -d '\r' <"$tmp/other.out" | sed 's/ *$//')
  if [ "$(cat "$tmp/other.rc")" != 0 ] || [ "$out" != $'begun\ndone' ]; then
    fail "wine, the other runner: status $(cat "$tmp/other.rc"): $out"
  fi
  alive "$ownserver" || fail "wine, the other runner: the shared wine server has ended"
  exit $failures
fi

# The fake wine: wineboot writes the registry and the update stamp at once, as wine does, starts
# a server in a session of its own and finishes after FAKE_BOOT seconds; a program runs only in
# a whole prefix (one whose boot finished).
cat >"$bin/wine64" <<'FAKE'
#!/usr/bin/env bash
if [ "$1" = wineboot ]; then
  echo "boot $WINEPREFIX" >>"$FAKE_LOG"
  mkdir -p "$WINEPREFIX"
  echo reg >"$WINEPREFIX/system.reg"
  echo 1 >"$WINEPREFIX/.update-timestamp"
  # (Its pid is written once it is in its own session.)
  mkdir -p "$(dirname "$FAKE_LOG")/servers"
  setsid sh -c 'echo $$ >"$1.tmp" && mv "$1.tmp" "$1" && : >"$2/$$" && exec sleep 300' \
    sh "$WINEPREFIX/server.pid" "$(dirname "$FAKE_LOG")/servers" </dev/null >/dev/null 2>&1 &
  sleep "${FAKE_BOOT:-0}"
  echo whole >"$WINEPREFIX/user.reg"
  until [ -s "$WINEPREFIX/server.pid" ]; do sleep 0.1; done
  kill "$(cat "$WINEPREFIX/server.pid")"
  exit 0
fi
if [ ! -s "$WINEPREFIX/user.reg" ]; then
  echo "wine: could not load kernel32.dll, status c0000135"
  exit 53
fi
case "$1" in
  # A process that the program started takes its outputs along and outlives it.
  # (It ends once the child is sleep: a child still between its fork and its exec would be named
  # by what it is at that moment.)
  leaves-holder)
    echo "printed"; echo "warned" >&2
    sleep 300 &
    echo "holder $!"
    for _ in $(seq 100); do
      [ "$(tr '\0' ' ' </proc/$!/cmdline 2>/dev/null)" = "sleep 300 " ] && break
      sleep 0.05
    done
    exit 7 ;;
  # Ends, and leaves running a process that has emptied its command line, its short name "blank".
  leaves-blank)
    perl -e '$| = 1; $0 = ""; open(my $f, ">", "/proc/self/comm") or die;
             print $f "blank"; close $f; print "left $$\n"; sleep 300' </dev/null 2>/dev/null &
    for _ in $(seq 100); do grep -q blank /proc/$!/comm 2>/dev/null && break; sleep 0.05; done
    exit 0 ;;
  # The program's tests are done, and it is not.
  lingers) echo "[  PASSED  ] 3 tests."; exec sleep 14 ;;
  # ... and here they are run once more, the next time in a test that takes long.
  repeats)
    printf '%s\n' "[  PASSED  ] 3 tests." "" "Repeating all tests (iteration 2) . . ." \
      "[ RUN      ] Suite.Long"
    exec sleep 14 ;;
  # ... and here its output holds NUL bytes.
  nul-lingers) printf 'a\0b\n[  PASSED  ] 3 tests.\n\0'; exec sleep 14 ;;
  # The pieces of two files, in turn on the standard output and error (megabytes, any byte, no
  # final newline), then a status.
  streams)
    for piece in "$2"/*; do
      if [[ "$piece" == *.1 ]]; then cat "$piece"; else cat "$piece" >&2; fi
    done
    exit 5 ;;
  # Lines in turn on each output.
  turns) for i in $(seq 300); do echo "o$i"; echo "e$i" >&2; done; exit 0 ;;
  # Ended by a signal after an unended line.
  signalled) printf 'before'; kill -SEGV $$ ;;
  # Tests that failed.
  failing) printf '%s\n' "[ RUN      ] Suite.Case" "[  FAILED  ] Suite.Case"; exit 1 ;;
  # Output without end (its folder in its name, for the test to find it).
  floods) exec yes "$(dirname "$FAKE_LOG")" ;;
  # Starts a child of its own and one whose parent is gone (as wine starts a Windows child), each
  # also in a session of its own, and a child in a process group of its own, says so, and waits.
  spawns)
    sleep 300 & ( sleep 300 & )
    setsid sleep 300 </dev/null >/dev/null 2>&1 &
    ( setsid sleep 300 </dev/null >/dev/null 2>&1 & )
    perl -e 'setpgrp(0, 0); exec "sleep", "300"' </dev/null >/dev/null 2>&1 &
    echo started
    exec sleep 300 ;;
  # Ends, and leaves running (each said by its id): a child with its outputs, one with its
  # outputs elsewhere, one in a session of its own, one in a process group of its own, and one
  # whose parent is gone.
  leaves)
    sleep 300 & echo "left $!"
    sleep 300 </dev/null >/dev/null 2>&1 & echo "left $!"
    setsid sleep 300 </dev/null >/dev/null 2>&1 & echo "left $!"
    perl -e 'setpgrp(0, 0); exec "sleep", "300"' </dev/null >/dev/null 2>&1 & echo "left $!"
    ( sleep 300 </dev/null >/dev/null 2>&1 & echo "left $!" )
    exit 0 ;;
  # Its keeper killed alone (as the out-of-memory killer would), or the process above it that
  # runs the keeper's script, with its children running, and it goes on.
  loses-keeper|loses-parent)
    sleep 300 &
    setsid sleep 300 </dev/null >/dev/null 2>&1 &
    "$KILL_IN_RUNNER" "${1#loses-}"
    echo killed
    exec sleep 300 ;;
  # Its relay killed alone (as the out-of-memory killer would), it fails.
  loses-relay) "$KILL_IN_RUNNER" relay; exit 1 ;;
  # Ends, and leaves running children whose names hold a newline, a ")" and blanks (each said by
  # its id once it has taken its name).
  odd-names)
    for n in $'a\nb' 'c) S 1 ' 'd e'; do
      N=$n perl -e '$0 = ""; open(my $f, ">", "/proc/self/comm") or die; print $f $ENV{N};
                    close $f; sleep 300' </dev/null >/dev/null 2>&1 &
      for _ in $(seq 100); do
        [ "$(cat /proc/$!/comm 2>/dev/null)" = "$n" ] && break
        sleep 0.05
      done
      echo "left $!"
    done
    exit 0 ;;
  # Ends, and leaves running what the keeper takes for wine's own server (its binary beside
  # wine's) with the program's outputs: it survives the sweep.
  # (It ends once the child runs that binary, not while it is still between its fork and exec.)
  survives)
    "$(dirname "$0")/wineserver64" 300 &
    echo "left $!"
    for _ in $(seq 100); do
      [[ "$(readlink /proc/$!/exe)" == */wineserver64 ]] && break
      sleep 0.05
    done
    exit 3 ;;
  # The warm-up's program, held FAKE_WARM seconds.
  cmd) [ -z "${FAKE_WARM:-}" ] || exec sleep "$FAKE_WARM" ;;
  # Says its id in the file $2 and ends a moment later.
  says-id) echo $$ >"$2.tmp" && mv "$2.tmp" "$2"; sleep 0.5; exit 0 ;;
esac
echo "ran $*"
FAKE
# The fake server: -k ends the prefix's server, -w waits for it to end.
cat >"$bin/wineserver" <<FAKE
#!/usr/bin/env bash
$(declare -f alive)
FAKE
cat >>"$bin/wineserver" <<'FAKE'
pid=$(cat "$WINEPREFIX/server.pid" 2>/dev/null) || exit 1
case "$1" in
  -k) echo "kill $WINEPREFIX" >>"$FAKE_LOG"; kill "$pid" 2>/dev/null ;;
  -w) while alive "$pid"; do sleep 0.1; done ;;
esac
FAKE
chmod +x "$bin/wine64" "$bin/wineserver"

# run <prefix> <status> <output holds>: one call of the program "prog", in the folder cwd (or
# here); its output is left in out.
out=
cwd=.
run() {
  local rc
  out=$(cd "$cwd" && QZ_WINEPREFIX="$1" timeout 60 "$wine_run" prog 2>&1)
  rc=$?
  [ "$rc" -eq "$2" ] || fail "$1: status $rc, wanted $2: $out"
  [[ "$out" == *"$3"* ]] || fail "$1: output '$out' without '$3'"
}
# refused <prefix> <why> [<the folder it names>]: the call fails in one line that names the
# folder and why, and makes nothing: nothing new in the folder or beside it, no lock.
refused() {
  local dir=${3:-${1%/}} before after
  before=$(listing "$dir")
  run "$1" 1 "$2"
  after=$(listing "$dir")
  [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] ||
    fail "$1: the refusal took more than one line: $out"
  [[ "$out" == "wine-run: "*"$dir"* ]] || fail "$1: the refusal names another folder: $out"
  [ "$(boots "$dir")" -eq 0 ] || fail "$1: made although refused"
  [ "$before" = "$after" ] || fail "$1: refused, but left: $(diff <(echo "$before") \
    <(echo "$after") | sed -n 's/^> //p' | paste -sd' ')"
}
# listing <folder>: what it and the folder above it hold, by name (a link is not followed).
listing() {
  find "$(dirname "$1")" -mindepth 1 -maxdepth 1 -printf 'beside: %f\n' | sort
  [ -L "$1" ] || [ ! -d "$1" ] || find "$1" -mindepth 1 -maxdepth 1 -printf 'in: %f\n' | sort
}
# boots <folder>: how often it was made, under any spelling.
boots() {
  local n=0 f
  while read -r f; do
    [ "$(cd "$cwd" && realpath -m -- "$f")" != "$(cd "$cwd" && realpath -m -- "$1")" ] ||
      n=$((n + 1))
  done < <(sed -n 's/^boot //p' "$FAKE_LOG" 2>/dev/null)
  echo "$n"
}

# A fresh prefix is made once and carries the mark; with no program, the call only makes it.
p="$tmp/fresh"
out=$(QZ_WINEPREFIX="$p" timeout 60 "$wine_run" 2>&1) || fail "fresh: making alone failed: $out"
{ [ -f "$p/.qzm-made" ] && [ -z "$out" ]; } || fail "fresh: making alone gave no mark, or '$out'"
run "$p" 0 "ran prog"
run "$p" 0 "ran prog"
[ "$(boots "$p")" -eq 1 ] || fail "fresh: made $(boots "$p") times"
[ -f "$p/.qzm-made" ] || fail "fresh: no mark"

# A maker stopped (its process group killed) after wine wrote the registry, its server alive:
# the next caller ends that server and makes the prefix again. (The maker's umask lets the group
# write, as many users' does: what it makes is still its alone, to be emptied.)
p="$tmp/stopped"
# shellcheck disable=SC2016
FAKE_BOOT=30 setsid bash -c 'umask 002 && exec "$@"' sh env QZ_WINEPREFIX="$p" "$wine_run" prog \
  >/dev/null 2>&1 &
maker=$!
for _ in $(seq 100); do [ -s "$p/server.pid" ] && break; sleep 0.1; done
kill -KILL -- -"$maker"
wait "$maker" 2>/dev/null
server=$(cat "$p/server.pid")
alive "$server" || fail "stopped: the maker's server did not outlive it"
# (A prefix holds links out of it, as wine's drive z: to /.)
mkdir -p "$tmp/target" "$p/dosdevices"
echo keep >"$tmp/target/keep"
ln -s "$tmp/target" "$p/dosdevices/z:"
run "$p" 0 "ran prog"
[ -f "$tmp/target/keep" ] || fail "stopped: the removal followed a link out of the prefix"
[ "$(boots "$p")" -eq 2 ] || fail "stopped: made $(boots "$p") times, wanted 2"
! alive "$server" || fail "stopped: the maker's server still runs"

# The default prefix without marks (one an earlier script left half-made, a user's file in it) is
# moved aside with a line, and made anew.
p="$XDG_CACHE_HOME/qzm-wineprefix"
mkdir -p "$p/drive_c"
echo reg >"$p/system.reg"
echo 1 >"$p/.update-timestamp"
echo mine >"$p/drive_c/notes.txt"
run "" 0 "ran prog"
[ "$(boots "$p")" -eq 1 ] || fail "default: made $(boots "$p") times, wanted 1"
aside=$(find "$XDG_CACHE_HOME" -maxdepth 1 -name 'qzm-wineprefix.left-*')
{ [ "$(cat "$aside/drive_c/notes.txt" 2>/dev/null)" = mine ] && [[ "$out" == *"$aside"* ]]; } ||
  fail "default: the user's file is not in a folder named aside ('$aside'): $out"

# An empty folder given, private to its owner: the prefix is made in it, its mode kept.
p="$tmp/private"
mkdir -m 700 "$p"
run "$p" 0 "ran prog"
[ "$(stat -c %a "$p")" = 700 ] || fail "private: the folder is now $(stat -c %a "$p")"
[ "$(boots "$p")" -eq 1 ] || fail "private: made $(boots "$p") times, wanted 1"

# A maker at work holds the lock: the next caller, naming the folder as the maker did or as
# DIR/., waits for it and makes nothing (it neither ends the maker's server nor empties the
# prefix).
for row in "busy|" "spelled|/."; do
  name=${row%%|*}
  p="$tmp/$name"
  FAKE_BOOT=2 QZ_WINEPREFIX="$p" "$wine_run" prog >/dev/null 2>&1 &
  maker=$!
  for _ in $(seq 100); do [ -s "$p/server.pid" ] && break; sleep 0.1; done
  run "$p${row#*|}" 0 "ran prog"
  wait "$maker" || fail "$name: the first maker failed"
  [ "$(boots "$p")" -eq 1 ] || fail "$name: made $(boots "$p") times, wanted 1"
  ! grep -qE "^kill $p(/\.)?\$" "$FAKE_LOG" || fail "$name: the maker's server was ended"
done

# A folder of someone else's, without our marks, and a link: refused, nothing removed, under
# any spelling.
mkdir -p "$tmp/theirs"
echo keep >"$tmp/theirs/keep"
ln -s "$tmp/target" "$tmp/link"
refused "$tmp/theirs" "not a wine prefix this script made"
refused "$tmp/theirs/." "not a wine prefix this script made" "$tmp/theirs"
cwd="$tmp/theirs"
refused . "not a wine prefix this script made" "$tmp/theirs"
cwd=.
refused "$tmp/link/" "is a link"
refused "$tmp/link/." "is a link" "$tmp/link"

# An empty folder under other spellings, from the folder cwd: made once, used as it is (no lock
# in it), and found made under its plain name.
# name # spelling # cwd
for row in "dot#.#dot" "dot-slash#dot-slash/.#." "relative#relative#." "up#up/sub/..#." \
  "through-up#x/../through-up#."; do
  IFS='#' read -r name spelled at <<<"$row"
  p="$tmp/$name"
  mkdir -p "$p" "$p/sub" "$tmp/x"
  rmdir "$p/sub"
  cwd="$tmp/$at"
  run "$spelled" 0 "ran prog"
  cwd=.
  run "$p" 0 "ran prog"
  [ "$(boots "$p")" -eq 1 ] || fail "$name: made $(boots "$p") times, wanted 1"
  left=$(find "$p" -mindepth 1 -maxdepth 1 -name '*lock*')
  [ -z "$left" ] || fail "$name: a lock was left in the folder: $left"
done
if [ ! -f "$tmp/theirs/keep" ] || [ ! -f "$tmp/target/keep" ] || [ ! -L "$tmp/link" ]; then
  fail "a folder not ours was removed"
fi

# A program's output ends with the program: a process it started that keeps the outputs open is
# named and not waited for; its output, its errors and its status come through as they were.
p="$tmp/outputs"
run "$p" 0 "ran prog"
started=$(date +%s)
err=$(QZ_WINEPREFIX="$p" timeout 120 "$wine_run" leaves-holder 2>&1 >"$tmp/holder-out")
rc=$?
holder=$(sed -n 's/^holder //p' "$tmp/holder-out")
[ -n "$holder" ] && holders+=("$holder")
[ $(($(date +%s) - started)) -lt 60 ] || fail "holder: wine-run waited for the process that holds its output"
[ "$rc" -eq 7 ] || fail "holder: status $rc, wanted 7"
[ "$(head -1 "$tmp/holder-out")" = printed ] || fail "holder: output '$(cat "$tmp/holder-out")'"
[[ "$err" == "warned"* ]] || fail "holder: the errors came as '$err'"
[[ "$err" == *"leaves-holder has ended, and what it left running is ended with it: $holder sleep 300"* ]] ||
  fail "holder: not named: '$err'"
[[ "$err" == *$'\n'"wine-run status 7: leaves-holder" ]] || fail "holder: no status line: '$err'"
! alive "$holder" || fail "holder: $holder still runs"
# What a program leaves running when it ends, in any session or group, outputs or none, is named
# once, in one line, and ended; its status comes through.
d="$tmp/leaves"
mkdir -p "$d"
out=$(cd "$d" && QZ_WINEPREFIX="$p" timeout 120 "$wine_run" leaves 2>&1)
rc=$?
ids=$(sed -n 's/^left //p' <<<"$out")
note=$(grep '^wine-run: ' <<<"$out")
[ "$rc" -eq 0 ] || fail "leaves: status $rc: $out"
[ "$(wc -w <<<"$ids")" -eq 5 ] || fail "leaves: the program did not say its five: $out"
[ "$(wc -l <<<"$note")" -eq 1 ] || fail "leaves: not one note: $out"
[[ "$note" == "wine-run: leaves has ended, and what it left running is ended with it: "* ]] ||
  fail "leaves: $out"
for id in $ids; do
  [ "$(grep -oE "(: |; )$id " <<<"$note" | wc -l)" -eq 1 ] || fail "leaves: $id not named once: $note"
done
still "$d" "leaves: what it left"
# One that has emptied its command line is named by its short name.
out=$(QZ_WINEPREFIX="$p" timeout 120 "$wine_run" leaves-blank 2>&1)
id=$(sed -n 's/^left //p' <<<"$out")
[ -n "$id" ] && holders+=("$id")
[[ "$out" == *"leaves-blank has ended, and what it left running is ended with it: $id [blank]"* ]] ||
  fail "leaves-blank: not named by its short name: $out"
! alive "$id" || fail "leaves-blank: $id still runs"
# Names that hold a newline, a ")" and blanks: each found, named once (a control byte as "?")
# and ended, and the runner ends with its program.
d="$tmp/odd"
mkdir -p "$d"
out=$(cd "$d" && QZ_WINEPREFIX="$p" timeout 60 "$wine_run" odd-names 2>&1)
rc=$?
ids=$(sed -n 's/^left //p' <<<"$out")
note=$(grep '^wine-run: ' <<<"$out")
if [ "$rc" -ne 0 ] || [ "$(wc -w <<<"$ids")" -ne 3 ]; then fail "odd names: status $rc: $out"; fi
for id in $ids; do
  [ "$(grep -oE "(: |; )$id \[(a\?b|c\) S 1 |d e)\]" <<<"$note" | wc -l)" -eq 1 ] ||
    fail "odd names: $id not named once by its name: $note"
done
still "$d" "odd names"
# What survives the sweep (wine's own server, as the keeper knows it) holds the program's
# outputs: not named as left, not ended, and the runner is not held by it.
cp "$(command -v sleep)" "$bin/wineserver64"
started=$(date +%s)
out=$(QZ_WINEPREFIX="$p" timeout 60 "$wine_run" survives 2>&1)
rc=$?
id=$(sed -n 's/^left //p' <<<"$out")
[ -n "$id" ] && holders+=("$id")
if [ "$rc" -ne 3 ] || [ $(($(date +%s) - started)) -ge 20 ] || [[ "$out" == *"left running"* ]] ||
   ! alive "$id"; then
  fail "a survivor: status $rc after $(($(date +%s) - started)) s: $out"
fi
rm -f "$bin/wineserver64"
# A program that has not ended a while after its tests' last line is named (a short while here,
# so that the program's own 14 s leave room on a busy machine), also where its output holds NUL
# bytes.
for prog in lingers nul-lingers; do
  out=$(QZ_WINE_LINGER=2 QZ_WINEPREFIX="$p" timeout 120 "$wine_run" $prog 2>&1 | tr -d '\0')
  [[ "$out" == *"$prog has not ended 2 s after its tests' last line: the program itself holds it"* ]] ||
    fail "$prog: not named: '$out'"
  [[ "$out" != *"binary file"* ]] || fail "$prog: '$out'"
done
# A program whose tests run once more, or that ends at once after its last line, is not.
out=$(QZ_WINE_LINGER=2 QZ_WINEPREFIX="$p" timeout 120 "$wine_run" repeats 2>&1)
[[ "$out" != *"has not ended"* ]] || fail "repeats: named: '$out'"
out=$(QZ_WINEPREFIX="$p" timeout 120 "$wine_run" prog 2>&1)
[ "$out" = "ran prog" ] || fail "prog: output '$out'"
# A linger time it cannot use is said once, and the default used.
for linger in 0 "" abc 99999999999999999999 -3; do
  out=$(QZ_WINE_LINGER=$linger QZ_WINEPREFIX="$p" timeout 120 "$wine_run" prog 2>&1)
  said="wine-run: QZ_WINE_LINGER=\"$linger\" is not a whole number of seconds from 1 to 99999: 10 used"
  [ "$out" = "$said"$'\n'"ran prog" ] || fail "QZ_WINE_LINGER '$linger': '$out'"
done

# Every byte of each output, apart and in order, and the status: megabytes of any byte in
# pieces in turn on each output, the last without a newline; an unended line before a signal.
mkdir -p "$tmp/pieces"
head -c 3000000 /dev/urandom >"$tmp/all.out"
{ head -c 2000000 /dev/urandom; printf 'a\0b\r\n\0end'; } >"$tmp/all.err"
split -a 3 -b 65000 "$tmp/all.out" "$tmp/pieces/out."
split -a 3 -b 50000 "$tmp/all.err" "$tmp/pieces/err."
# (By name, in turn: aaa.1 for the output, aaa.2 for the errors, aab.1, ...)
for f in "$tmp"/pieces/out.*; do mv "$f" "$tmp/pieces/${f##*.}.1"; done
for f in "$tmp"/pieces/err.*; do mv "$f" "$tmp/pieces/${f##*.}.2"; done
QZ_WINEPREFIX="$p" timeout 120 "$wine_run" streams "$tmp/pieces" >"$tmp/got.out" 2>"$tmp/got.err"
rc=$?
[ "$rc" -eq 5 ] || fail "streams: status $rc, wanted 5"
cmp -s "$tmp/got.out" "$tmp/all.out" || fail "streams: the output is not what the program wrote"
{ cat "$tmp/all.err"; echo "wine-run status 5: streams"; } >"$tmp/want.err"
cmp -s "$tmp/got.err" "$tmp/want.err" || fail "streams: the errors are not what the program wrote"
out=$(QZ_WINEPREFIX="$p" timeout 120 "$wine_run" signalled 2>"$tmp/got.err")
rc=$?
if [ "$rc" -ne 139 ] || [ "$out" != before ] ||
   [ "$(cat "$tmp/got.err")" != "wine-run status 139: signalled" ]; then
  fail "signalled: status $rc, output '$out', errors '$(cat "$tmp/got.err")'"
fi
# Both outputs into one file, as CTest reads them: the lines in the order the program wrote them.
turns=$(for i in $(seq 300); do echo "o$i"; echo "e$i"; done)
out=$(QZ_WINEPREFIX="$p" timeout 120 "$wine_run" turns 2>&1)
[ "$out" = "$turns" ] || fail "turns: out of order: $(diff <(echo "$turns") <(echo "$out") | head -5)"

# Many runs at once, as on a loaded machine: each output is the program's alone.
for i in $(seq 40); do
  QZ_WINEPREFIX="$p" timeout 120 "$wine_run" prog "$i" >"$tmp/many.$i" 2>&1 &
done
wait
for i in $(seq 40); do
  [ "$(cat "$tmp/many.$i")" = "ran prog $i" ] || fail "many at once: $i: $(cat "$tmp/many.$i")"
done

# The temporary folder full, or none: the program's output and status come through.
tmpdirs=("/nonexistent/$RANDOM")
if [ "$(id -u)" -eq 0 ] && mkdir -p "$tmp/full" && mount -t tmpfs -o size=64k tmpfs "$tmp/full"; then
  mounts+=("$tmp/full")
  head -c 1M /dev/zero >"$tmp/full/fill" 2>/dev/null
  tmpdirs+=("$tmp/full")
else
  echo "SKIP: a full temporary folder: a file system of its own needs root"
fi
for dir in "${tmpdirs[@]}"; do
  out=$(TMPDIR=$dir QZ_WINEPREFIX="$p" timeout 120 "$wine_run" failing 2>&1)
  rc=$?
  want="[ RUN      ] Suite.Case"$'\n'"[  FAILED  ] Suite.Case"$'\n'"wine-run status 1: failing"
  [ "$rc" -eq 1 ] || fail "TMPDIR $dir: status $rc, wanted 1"
  [ "$out" = "$want" ] || fail "TMPDIR $dir: output '$out'"
done

# An output that does not take the bytes (a full disk): the run fails with a line that says so.
out=$(QZ_WINEPREFIX="$p" timeout 120 "$wine_run" prog 2>&1 >/dev/full)
rc=$?
[ "$rc" -ne 0 ] || fail "a full output: status 0"
[ "$out" = "wine-run: prog's output could not be passed on whole (No space left on device)" ] ||
  fail "a full output: '$out'"

# The runner's status line has a form none of its other lines has: its relay killed alone, the
# run fails in a line that says so, and the one line of the status's form is the last.
out=$(QZ_WINEPREFIX="$p" timeout 120 "$wine_run" loses-relay 2>&1)
rc=$?
if [ "$rc" -ne 1 ] || [[ "$out" != *"its relay ended with status 137"* ]] ||
   [ "$(grep -c '^wine-run status ' <<<"$out")" -ne 1 ] ||
   [ "$(tail -1 <<<"$out")" != "wine-run status 1: loses-relay" ]; then
  fail "relay killed: status $rc, output '$out'"
fi

# Stopped (an interrupt, a kill, a kill of the runner alone): nothing of the run is left in the
# temporary folder, nothing runs.
for sig in INT TERM KILL; do
  d="$tmp/stop-$sig"
  mkdir -p "$d/tmp"
  (cd "$d" && TMPDIR="$d/tmp" QZ_WINEPREFIX="$p" exec env --default-signal=INT "$wine_run" floods \
    >/dev/null 2>&1) &
  runner=$!
  sleep 1
  kill -s "$sig" "$runner"
  wait "$runner" 2>/dev/null
  still "$d" "stopped by $sig"
  [ -z "$(ls -A "$d/tmp")" ] || fail "stopped by $sig: left in the temporary folder: $(ls -A "$d/tmp")"
done
# A program's children, its own and one whose parent is gone, in the program's group or in a
# session or group of their own, end with the runner however it is stopped: by a signal, or by a
# KILL of its process group (the runner in a session of its own).
# A signal ends the runner with its own status (128 and its number), also sent to its whole
# group, as Ctrl-C and CTest send it: while the program runs, and during the warm-up of wine's
# services, which is not waited for.
# signal # to # status
for row in INT#runner#130 TERM#runner#143 HUP#runner#129 KILL#runner#137 INT#group#130 \
  TERM#group#143 HUP#group#129 KILL#group#137; do
  IFS='#' read -r sig to want <<<"$row"
  for when in running warm-up; do
    [ "$when" = running ] || [ "$sig" != KILL ] || continue
    d="$tmp/tree-$sig-$to-$when"
    mkdir -p "$d"
    warm=
    [ "$when" = running ] || warm=300
    (cd "$d" && FAKE_WARM=$warm QZ_WINEPREFIX="$p" exec setsid env --default-signal=INT \
      "$wine_run" spawns >"$d/out" 2>&1) &
    runner=$!
    if [ "$when" = running ]; then
      said "$d/out" started || fail "tree, $row: the program did not start: $(cat "$d/out")"
    else
      for _ in $(seq 600); do left "$d" | xargs -r ps -o args= -p | grep -q '^sleep 300' && break
        sleep 0.1; done
    fi
    if [ "$to" = group ]; then kill -s "$sig" -- "-$runner"; else kill -s "$sig" "$runner"; fi
    started=$(date +%s)
    wait "$runner" 2>/dev/null
    rc=$?
    [ "$rc" -eq "$want" ] || fail "tree, $row, $when: status $rc, wanted $want"
    [ $(($(date +%s) - started)) -lt 20 ] || fail "tree, $row, $when: ended after 20 s"
    still "$d" "tree, $row, $when"
  done
done
# Its keeper killed alone, or the process that runs the keeper's script above the program: the
# program and what it started end, and the runner says the keeper ended, never that the program
# did.
for what in keeper parent; do
  d="$tmp/loses-$what"
  mkdir -p "$d"
  out=$(cd "$d" && QZ_WINEPREFIX="$p" timeout 120 "$wine_run" "loses-$what" 2>&1)
  rc=$?
  if [ "$rc" -eq 0 ] || [ "$rc" -eq 124 ] ||
     [[ "$out" != *"wine-run: loses-$what's keeper ended (status 137) before loses-$what was seen to end"* ]] ||
     [[ "$out" == *"has ended"* ]]; then
    fail "the $what killed: status $rc: $out"
  fi
  still "$d" "the $what killed"
done
# Where setpriv cannot give the program a parent-death signal (missing, or refused), one line
# says what will not be ended, and the program runs. A TERM still ends it and its children; a
# KILL of the runner alone leaves them, and nothing says that the program has ended.
nopriv="$tmp/nopriv"
mkdir -p "$nopriv"
printf '#!/bin/sh\necho "setpriv: refused" >&2\nexit 1\n' >"$nopriv/setpriv"
chmod +x "$nopriv/setpriv"
out=$(PATH="$nopriv:$PATH" QZ_WINEPREFIX="$p" timeout 120 "$wine_run" prog 2>&1)
if [ "$(wc -l <<<"$out")" -ne 2 ] || [ "$(tail -1 <<<"$out")" != "ran prog" ] ||
   [[ "$(head -1 <<<"$out")" != "wine-run: "*setpriv*"will not end"* ]]; then
  fail "no setpriv: '$out'"
fi
for sig in TERM KILL; do
  d="$tmp/nopriv-$sig"
  mkdir -p "$d"
  (cd "$d" && PATH="$nopriv:$PATH" QZ_WINEPREFIX="$p" exec "$wine_run" spawns >"$d/out" 2>&1) &
  runner=$!
  said "$d/out" started || fail "no setpriv, $sig: the program did not start: $(cat "$d/out")"
  kill -s "$sig" "$runner"
  wait "$runner" 2>/dev/null
  if [ "$sig" = TERM ]; then
    still "$d" "no setpriv, stopped by TERM"
    continue
  fi
  # (The relay passes on what is left, then ends.)
  for _ in $(seq 300); do
    left "$d" | xargs -r ps -o args= -p | grep -qE 'the relay|relay\.pl' || break
    sleep 0.1
  done
  ! grep -q "has ended" "$d/out" || fail "no setpriv, KILL: '$(cat "$d/out")'"
  left "$d" | xargs -r kill -KILL
done
# CTest's time-out kills the runner (SIGKILL) and what it started: nothing of the run is left.
# Both its outputs are one pipe there: the lines come in the order the program wrote them.
d="$tmp/ctest"
mkdir -p "$d/tmp"
cat >"$d/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(fake NONE)
enable_testing()
add_test(NAME floods COMMAND $wine_run floods)
add_test(NAME turns COMMAND $wine_run turns)
add_test(NAME spawns COMMAND $wine_run spawns)
set_tests_properties(floods turns spawns PROPERTIES TIMEOUT 3
  ENVIRONMENT "PATH=$PATH;QZ_WINEPREFIX=$p;FAKE_LOG=$FAKE_LOG;TMPDIR=$d/tmp")
# (One that ends by itself, also on a loaded machine.)
set_tests_properties(turns PROPERTIES TIMEOUT 60)
CMAKE
if cmake -S "$d" -B "$d/build" >/dev/null 2>&1; then
  (cd "$d/build" && ctest >/dev/null 2>&1)
  still "$d" "CTest's time-out"
  [ -z "$(ls -A "$d/tmp")" ] || fail "CTest's time-out: left in the temporary folder: $(ls -A "$d/tmp")"
  out=$(sed -n '/Testing: turns$/,/^<end of output>/p' "$d/build/Testing/Temporary/LastTest.log" |
        grep -E '^[oe][0-9]+$')
  [ "$out" = "$turns" ] || fail "CTest: out of order: $(diff <(echo "$turns") <(echo "$out") | head -5)"
else
  fail "the CTest project does not configure"
fi

# A process given the program's id after the program ended (in a PID namespace of its own, where
# the next id can be set): the runner ends with its program (within 4 s), not with that process
# (6 s).
# shellcheck disable=SC2016
if [ "$(id -u)" -eq 0 ] && unshare --pid --fork --mount-proc true 2>/dev/null; then
  took=$(unshare --pid --fork --mount-proc bash -c '
    QZ_WINEPREFIX="$2" "$1" says-id "$3/id" >/dev/null 2>&1 &
    runner=$!
    for _ in $(seq 6000); do [ -s "$3/id" ] && break; sleep 0.01; done
    [ -s "$3/id" ] || { echo "the program never said its id"; exit; }
    id=$(cat "$3/id")
    while [ -e "/proc/$id" ]; do sleep 0.01; done
    # (Another process may take the id first: tried until ours has it.)
    for _ in $(seq 100); do
      echo $((id - 1)) >/proc/sys/kernel/ns_last_pid
      sleep 6 &
      [ "$!" -ne "$id" ] || break
      kill "$!"
    done
    [ "$!" -eq "$id" ] || { echo "the id was not taken"; exit; }
    start=$(date +%s%N)
    wait "$runner"
    echo $((($(date +%s%N) - start) / 1000000))
    kill %sleep 2>/dev/null' sh "$wine_run" "$p" "$tmp")
  if [[ ! "$took" =~ ^[0-9]+$ ]] || [ "$took" -ge 4000 ]; then
    fail "a reused id: the runner ended $took ms after its program"
  fi
else
  echo "SKIP: a reused process id: a PID namespace needs root"
fi

# half_made <prefix>: a prefix this script began, left by a stopped maker.
half_made() {
  mkdir -p "$1/drive_c"
  : >"$1/.qzm-making"
  echo reg >"$1/system.reg"
}

# Another local user, the spare one (a uid and gid of no account), needs root.
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the cases with another user and with a bind mount need root"
  exit $failures
fi
spare=54321
as_spare() { setpriv --reuid=$spare --regid=$spare --clear-groups -- "$@"; }
if ! as_spare test -x "$tmp/bin/wine64"; then
  echo "SKIP: the cases with another user: $tmp is closed to uid $spare"
  exit $failures
fi
# shellcheck disable=SC2016  # (expanded by the spare user's shell)
spare_file() { as_spare sh -c 'echo theirs >"$1"' sh "$1"; }
# hold <file>: the spare user holds a lock on it, in one process, until the end.
# shellcheck disable=SC2016
hold() {
  # (Not through as_spare: a function in the background is a subshell, not the holder.)
  setpriv --reuid=$spare --regid=$spare --clear-groups -- \
    bash -c 'exec 8<"$1" && flock 8 && exec sleep 300' sh "$1" </dev/null >/dev/null 2>&1 &
  holders+=($!)
  for _ in $(seq 50); do flock -n "$1" true 2>/dev/null || return 0; sleep 0.1; done
  fail "the spare user does not hold $1"
}

# A folder given to a user in a folder they may not write: the prefix is made in it, its mode
# kept, with its lock inside; left half-made, it is made again.
mkdir -p "$tmp/given-in/given" "$tmp/spare-log"
chown $spare:$spare "$tmp/given-in/given" "$tmp/spare-log"
chmod 700 "$tmp/given-in/given"
p="$tmp/given-in/given"
for round in made "made again"; do
  out=$(as_spare env FAKE_LOG="$tmp/spare-log/log" QZ_WINEPREFIX="$p" timeout 60 "$wine_run" prog \
         2>&1)
  [ "$out" = "ran prog" ] || fail "given, $round: $out"
  as_spare rm -f "$p/.qzm-made"
  as_spare touch "$p/half"
done
[ "$(grep -c "^boot $p\$" "$tmp/spare-log/log")" -eq 2 ] || fail "given: not made twice"
{ [ "$(stat -c %a "$p")" = 700 ] && [ -f "$p/.qzm-lock" ]; } ||
  fail "given: mode $(stat -c %a "$p"), or no lock inside"
# Such a folder holding files and none of our marks is refused, and no lock is left in it.
p="$tmp/given-in/full"
mkdir -p "$p"
echo theirs >"$p/file"
chown -R $spare:$spare "$p"
out=$(as_spare env FAKE_LOG="$tmp/spare-log/log" QZ_WINEPREFIX="$p/." timeout 60 "$wine_run" \
       prog 2>&1) && fail "given full: used: $out"
[[ "$out" == *"not a wine prefix this script made"* ]] || fail "given full: $out"
[ "$(ls -A "$p")" = file ] || fail "given full: left in it: $(ls -A "$p")"

# A bind mount inside a half-made prefix, or at it (names with a space, which the mount table
# writes escaped): refused, nothing under the mount removed, the prefix not emptied.
# mount_case <prefix> <mount point> <source>
mount_case() {
  mkdir -p "$2" "$3"
  echo keep >"$3/keep"
  mount --bind "$3" "$2" && mounts+=("$2")
  refused "$1" "mounted at it or under it"
  [ -f "$3/keep" ] || fail "$2: a file under the mount was removed"
  [ -f "$1/system.reg" ] || fail "$1: the prefix was emptied"
}
mkdir -p "$tmp/probe"
if mount --bind "$tmp/probe" "$tmp/probe" 2>/dev/null; then
  umount "$tmp/probe"
  p="$tmp/half made"
  half_made "$p"
  mount_case "$p" "$p/drive_c/mnt" "$tmp/mounted inside"
  half_made "$tmp/mounted at"
  mount_case "$tmp/at mount" "$tmp/at mount" "$tmp/mounted at"
else
  echo "SKIP: bind mounts: mount --bind is not allowed here"
fi

# A folder open to all: another user's mark of making in it is not ours, and our own mark there
# does not make the folder ours to empty.
for row in "theirs|theirs" "ours|ours"; do
  p="$tmp/open-${row%%|*}"
  mkdir -p "$p"
  chmod 1777 "$p"
  echo keep >"$p/keep"
  if [ "${row#*|}" = theirs ]; then
    as_spare touch "$p/.qzm-making"
    refused "$p" ".qzm-making"
  else
    : >"$p/.qzm-making"
    refused "$p" "other users may write"
  fi
  { [ -f "$p/keep" ] && [ -f "$p/.qzm-making" ]; } ||
    fail "open ${row%%|*}: a file in the folder was removed"
done
# A half-made prefix holding a file of another user's (in a folder open to all inside it), and
# one of another user's: refused whole.
p="$tmp/holds-theirs"
half_made "$p"
chmod 1777 "$p/drive_c"
spare_file "$p/drive_c/theirs"
refused "$p" "other users"
[ -f "$p/drive_c/theirs" ] || fail "holds-theirs: their file was removed"
p="$tmp/spare-prefix"
mkdir "$p"; chown $spare:$spare "$p"
as_spare touch "$p/.qzm-making" "$p/system.reg"
refused "$p" "uid $spare"
[ -f "$p/system.reg" ] || fail "spare-prefix: their prefix was emptied"

# The lock: another user holding the parent folder, open to all, does not stall the making; a
# lock file another user planted (their file, or a link to a file of ours) is refused, untouched.
shared="$tmp/shared"
mkdir -p "$shared"
chmod 1777 "$shared"
hold "$shared"
started=$(date +%s)
run "$shared/p" 0 "ran prog"
[ $(($(date +%s) - started)) -lt 20 ] || fail "lock: the making waited for another user's lock"
echo keep >"$tmp/victim"
for row in "file|theirs" "link|victim"; do
  p="$shared/planted-${row%%|*}"
  if [ "${row%%|*}" = file ]; then
    spare_file "$shared/.planted-file.lock"
    hold "$shared/.planted-file.lock"
  else
    as_spare ln -s "$tmp/victim" "$shared/.planted-link.lock"
  fi
  refused "$p" "lock"
  [ -e "$p" ] && fail "planted ${row%%|*}: the prefix was begun under their lock"
done
[ "$(cat "$shared/.planted-file.lock")" = theirs ] || fail "planted file: their lock was changed"
{ [ -L "$shared/.planted-link.lock" ] && [ "$(cat "$tmp/victim")" = keep ]; } ||
  fail "planted link: the link or what it leads to was changed"

exit $failures
