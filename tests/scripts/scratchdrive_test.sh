#!/usr/bin/env bash
# Windows test programs killed (their Unix process group, by SIGKILL) while they hold a scratch
# drive letter and a share leave both behind in the wine prefix; the next program takes back
# every letter and share that no live program holds and that leads into the test scratch area,
# and nothing else: a letter mapped by hand stays, and so do a live program's letter and share.
# Test programs that end normally leave no letter and no share. Runs in a prefix of its own: it
# takes every letter of the range and maps some by hand.
# Arguments: scripts/wine-run, driveholder.exe, test_base_winport.exe, test_base_ext.exe, the
# prefix's folder.
set -u
wine_run=$1 holder=$2 winport=$3 ext=$4
export QZ_WINEPREFIX=$5 WINEPREFIX=$5 WINEDEBUG=-all
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
dos=$WINEPREFIX/dosdevices
shares=$dos/unc/localhost
tmp=$(mktemp -d)
groups=()
fails=0
# shellcheck disable=SC2317  # (run by the trap)
cleanup() {
  local g
  for g in "${groups[@]}"; do kill -9 -- "-$g" 2>/dev/null; done
  fresh_prefix
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
# Ends this prefix's server, whose mount manager keeps the letters it knows, and removes every
# letter of the range and every share: this prefix is the test's alone.
fresh_prefix() {
  timeout -k 5 60 "$wineserver" -k </dev/null >/dev/null 2>&1
  rm -f "$dos"/[p-y]:
  rm -rf "${shares:?}"/qz* "$shares"/other*
}
fail() {
  echo "FAIL: $*"
  fails=$((fails + 1))
}

if ! "$wine_run" </dev/null >/dev/null; then
  echo "FAIL: no wine prefix in $WINEPREFIX"
  exit 1
fi
# (What a run that was stopped left too.)
fresh_prefix
mkdir -p "$shares"
# A server and wine's services that outlast every program killed below.
"$wineserver" -p30 </dev/null >/dev/null 2>&1 || true
"$wine_run" cmd /c exit </dev/null >/dev/null 2>&1 || true

# hold OUT: a holder started in a process group of its own; its number is in $group.
hold() {
  setsid "$wine_run" "$holder" hold "Z:$tmp/release" >"$1" 2>&1 </dev/null &
  group=$!
  groups+=("$group")
}
# Waits until a holder has said what it took (its second line); 1 when it has not in time.
said() {
  local deadline=$((SECONDS + 300))
  until grep -qE '^(share ok|no share)' "$1" 2>/dev/null; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
# The letters P..Y that a live program holds, as the claims tell.
claims() { "$wine_run" "$holder" claims </dev/null 2>/dev/null | sed -n 's/^held //p' | tr '\n' ' '; }
# kill_holders LETTER...: kills the holders' process groups and waits until the wine server has
# let their letters' claims go.
kill_holders() {
  local g l held deadline=$((SECONDS + 300))
  for g in "${groups[@]}"; do kill -9 -- "-$g" 2>/dev/null; done
  for g in "${groups[@]}"; do wait "$g" 2>/dev/null; done
  groups=()
  while :; do
    held=" $(claims) "
    for l in "$@"; do [[ "$held" == *" $l "* ]] && break; l=""; done
    [ -z "${l:-}" ] && return
    ((SECONDS < deadline)) || { fail "claims still held after the kill: $held"; return; }
    sleep 0.2
  done
}
# A letter's link target, empty when the letter is not mapped.
target() { readlink "$dos/${1,,}:" 2>/dev/null; }
# Each letter P..Y whose link leads into the scratch area, with its target: "L target".
scratch_links() {
  local l t
  for l in P Q R S T U V W X Y; do
    t=$(target "$l")
    [[ -n "$t" && -n "$scratch" && "$t" == "$scratch"qz* ]] && echo "$l $t"
  done
}

echo "== ten holders, killed by their process group"
scratch=""
for i in 1 2 3 4 5 6 7 8 9 10; do hold "$tmp/hold.$i"; done
letters=()
for i in 1 2 3 4 5 6 7 8 9 10; do
  said "$tmp/hold.$i" || fail "holder $i said nothing: $(cat "$tmp/hold.$i")"
  l=$(sed -n 's/^letter //p' "$tmp/hold.$i")
  [ -n "$l" ] || fail "holder $i had no letter: $(cat "$tmp/hold.$i")"
  grep -qx 'share ok' "$tmp/hold.$i" || fail "holder $i had no share: $(cat "$tmp/hold.$i")"
  letters+=("$l")
done
((fails == 0)) || exit 1
t=$(target "${letters[0]}")
scratch=${t%/*}/
echo "letters ${letters[*]}, the scratch area $scratch"
kill_holders "${letters[@]}"
# Half of them lead to a folder that is gone, half to one that is still there.
for l in "${letters[@]:0:5}"; do rm -rf -- "$(target "$l")"; done
left=$(scratch_links | wc -l)
[ "$left" -eq 10 ] || fail "the kill left $left letters of the scratch area, not ten"
left=$(find "$shares" -mindepth 1 -maxdepth 1 -name 'qzhold*' | wc -l)
[ "$left" -eq 10 ] || fail "the kill left $left shares, not ten"
# A share of the same name as the next program's, left by a killed program; a link and a folder
# of another name are someone else's.
mkdir -p "$shares/qzhold4242" "$tmp/theirs" "$tmp/inner"
echo left >"$shares/qzhold4242/left.txt"
echo keep >"$tmp/theirs/keep.txt"
ln -s "$tmp/theirs" "$shares/qzhold77"
mkdir "$shares/other5"
# A left share with a link in it: what the link leads to is not the share's. (Wine removes no
# link to a folder that holds anything, so that share stays.)
mkdir "$shares/qzhold4241"
echo keep >"$tmp/inner/keep.txt"
ln -s "$tmp/inner" "$shares/qzhold4241/inner"

echo "== the next program"
out=$("$wine_run" "$holder" once qzhold4242 </dev/null 2>&1)
rc=$?
echo "$out"
[ "$rc" -eq 0 ] || fail "the next program had no letter or no share (status $rc)"
left=$(scratch_links)
[ -z "$left" ] || fail "letters of the scratch area are still mapped: $left"
left=$(find "$shares" -mindepth 1 -maxdepth 1 -name 'qzhold*' ! -name qzhold77 ! -name qzhold4241)
[ -z "$left" ] || fail "shares of killed programs are still there: $left"
[ -L "$shares/qzhold77" ] && [ -f "$tmp/theirs/keep.txt" ] || fail "a linked share was touched"
[ -f "$tmp/inner/keep.txt" ] || fail "a left share was removed through a link in it"
[ -d "$shares/other5" ] || fail "a share of another name was removed"

echo "== a killed holder, letters mapped by hand and a restart of the wine server, a live holder"
hold "$tmp/killed"
said "$tmp/killed" || fail "the killed holder said nothing: $(cat "$tmp/killed")"
l_killed=$(sed -n 's/^letter //p' "$tmp/killed")
[ -n "$l_killed" ] || fail "the holder to be killed had no letter: $(cat "$tmp/killed")"
kill_holders "$l_killed"
hand=()
for l in Y X W V; do [ "$l" != "$l_killed" ] && hand+=("$l"); done
mkdir "$tmp/mine"
ln -s "$tmp/mine" "$dos/${hand[0],,}:"
ln -s "$tmp/gone" "$dos/${hand[1],,}:"
ln -s "${scratch}notours" "$dos/${hand[2],,}:"
# Wine's mount manager reads the letters when it starts, as after an administrator's mapping by
# hand or a later run of the tests.
timeout -k 5 60 "$wineserver" -k </dev/null >/dev/null 2>&1
"$wineserver" -p30 </dev/null >/dev/null 2>&1 || true
"$wine_run" cmd /c exit </dev/null >/dev/null 2>&1 || true
[ -n "$(target "$l_killed")" ] || fail "the killed holder's letter did not outlast the restart"
hold "$tmp/live"
live=$group
said "$tmp/live" || fail "the live holder said nothing: $(cat "$tmp/live")"
l_live=$(sed -n 's/^letter //p' "$tmp/live")
t_live=$(target "$l_live")
echo "killed holder: $l_killed; by hand: ${hand[*]:0:3}; live holder: $l_live $t_live"
[ -n "$l_live" ] || fail "the live holder had no letter: $(cat "$tmp/live")"
out=$("$wine_run" "$holder" once qzhold4243 </dev/null 2>&1)
rc=$?
echo "$out"
[ "$rc" -eq 0 ] || fail "a program beside the live one had no letter or no share (status $rc)"
[ "$(target "${hand[0]}")" = "$tmp/mine" ] || fail "the letter mapped by hand to a folder was changed"
[ "$(target "${hand[1]}")" = "$tmp/gone" ] ||
  fail "the letter mapped by hand to a missing folder was changed"
[ "$(target "${hand[2]}")" = "${scratch}notours" ] ||
  fail "the letter mapped by hand into the temporary folder was changed"
[ "$(target "$l_live")" = "$t_live" ] || fail "the live holder's letter was taken"
[ "$(scratch_links)" = "$l_live $t_live" ] ||
  fail "letters of the scratch area other than the live holder's: $(scratch_links)"
left=$(find "$shares" -mindepth 1 -maxdepth 1 -name 'qzhold*' ! -name qzhold77 ! -name qzhold4241 | wc -l)
[ "$left" -eq 1 ] || fail "$left shares are there beside the live holder's, not its own alone"
touch "$tmp/release"
wait "$live"
rc=$?
# (It writes through both again before it lets go.)
[ "$rc" -eq 0 ] || fail "the live holder lost its letter or share (status $rc): $(cat "$tmp/live")"
left=$(scratch_links)
[ -z "$left" ] || fail "a holder that let go left its letter: $left"
rm -f "$tmp/release"

echo "== test programs that end normally"
"$wine_run" "$winport" --gtest_filter=OwnFolder.AtADrivesRootInEveryForm </dev/null >"$tmp/winport" 2>&1 ||
  fail "OwnFolder.AtADrivesRootInEveryForm: $(tail -20 "$tmp/winport")"
"$wine_run" "$ext" --gtest_filter=CodePageGate.ARootAsTheServerFolderRunsItsPrograms </dev/null \
  >"$tmp/ext" 2>&1 || fail "CodePageGate.ARootAsTheServerFolderRunsItsPrograms: $(tail -20 "$tmp/ext")"
for l in P Q R S T U V W X Y; do
  [[ " ${hand[*]:0:3} " == *" $l "* ]] && continue
  [ -z "$(target "$l")" ] || fail "letter $l is still mapped after the tests ended: $(target "$l")"
done
left=$(find "$shares" -mindepth 1 -maxdepth 1 -name 'qz*' ! -name qzhold77 ! -name qzhold4241)
[ -z "$left" ] || fail "shares are left after the tests ended: $left"

if ((fails)); then
  echo "$fails checks failed"
  exit 1
fi
echo "all checks passed"
