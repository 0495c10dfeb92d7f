#!/usr/bin/env bash
# scripts/wine-run's prefix, over a fake wine: a prefix counts as made only by the mark its
# maker writes last; one a stopped maker left is made again from nothing, after its own server is
# ended; a maker at work is waited for; a folder that is not ours, or a link, is never removed.
set -u
wine_run="$1"
tmp=$(mktemp -d)
bin="$tmp/bin"
mkdir -p "$bin"
export FAKE_LOG="$tmp/log" XDG_CACHE_HOME="$tmp/cache" PATH="$bin:$PATH"
# shellcheck disable=SC2317  # (run by the trap)
cleanup() {
  local p
  for p in "$tmp"/servers/*; do [ -e "$p" ] && kill "$(basename "$p")" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# (A server ended but not yet reaped, a zombie, counts as ended.)
alive() { local s; s=$(cat "/proc/$1/stat" 2>/dev/null) || return 1; s=${s##*) }; [ "${s%% *}" != Z ]; }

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

failures=0
fail() { echo "FAIL: $*"; failures=1; }
# run <prefix> <status> <output holds>: one call of the program "prog".
run() {
  local out rc
  out=$(QZ_WINEPREFIX="$1" timeout 60 "$wine_run" prog 2>&1)
  rc=$?
  [ "$rc" -eq "$2" ] || fail "$1: status $rc, wanted $2: $out"
  [[ "$out" == *"$3"* ]] || fail "$1: output '$out' without '$3'"
}
boots() { grep -c "^boot $1\$" "$FAKE_LOG" 2>/dev/null; }

# A fresh prefix is made once and carries the mark; with no program, the call only makes it.
p="$tmp/fresh"
out=$(QZ_WINEPREFIX="$p" timeout 60 "$wine_run" 2>&1) || fail "fresh: making alone failed: $out"
{ [ -f "$p/.qzm-made" ] && [ -z "$out" ]; } || fail "fresh: making alone gave no mark, or '$out'"
run "$p" 0 "ran prog"
run "$p" 0 "ran prog"
[ "$(boots "$p")" -eq 1 ] || fail "fresh: made $(boots "$p") times"
[ -f "$p/.qzm-made" ] || fail "fresh: no mark"

# A maker stopped (its process group killed) after wine wrote the registry, its server alive:
# the next caller ends that server and makes the prefix again.
p="$tmp/stopped"
FAKE_BOOT=30 setsid env QZ_WINEPREFIX="$p" "$wine_run" prog >/dev/null 2>&1 &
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

# The default prefix left half-made by an earlier script (no mark of any kind) is made again.
p="$XDG_CACHE_HOME/qzm-wineprefix"
mkdir -p "$p/drive_c"
echo reg >"$p/system.reg"
echo 1 >"$p/.update-timestamp"
run "" 0 "ran prog"
[ "$(boots "$p")" -eq 1 ] || fail "default: made $(boots "$p") times, wanted 1"

# A maker at work holds the lock: the next caller waits for it and makes nothing.
p="$tmp/busy"
FAKE_BOOT=2 QZ_WINEPREFIX="$p" "$wine_run" prog >/dev/null 2>&1 &
maker=$!
for _ in $(seq 100); do [ -s "$p/server.pid" ] && break; sleep 0.1; done
run "$p" 0 "ran prog"
wait "$maker" || fail "busy: the first maker failed"
[ "$(boots "$p")" -eq 1 ] || fail "busy: made $(boots "$p") times, wanted 1"

# A folder of someone else's, without our marks, and a link: refused, nothing removed.
mkdir -p "$tmp/theirs"
echo keep >"$tmp/theirs/keep"
ln -s "$tmp/target" "$tmp/link"
run "$tmp/theirs" 1 "not a wine prefix this script made whole"
run "$tmp/link/" 1 "not a wine prefix this script made whole"
if [ ! -f "$tmp/theirs/keep" ] || [ ! -f "$tmp/target/keep" ] || [ ! -L "$tmp/link" ]; then
  fail "a folder not ours was removed"
fi
[ "$(boots "$tmp/theirs")" -eq 0 ] || fail "theirs: made"

exit $failures
