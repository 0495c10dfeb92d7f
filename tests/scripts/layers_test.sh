#!/usr/bin/env bash
# The ladder check: quiet on a tree whose includes run down, and naming file and line of an
# include that runs up, across, into a port implementation or from a folder on no ladder.
set -u
layers="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0

put() { mkdir -p "$tmp/$(dirname "$1")"; printf '%s\n' "${@:2}" >"$tmp/$1"; }
expect() { # expect <exit> <text or empty>
  out=$("$layers" "$tmp"); rc=$?
  if [ "$rc" -ne "$1" ] || { [ -n "$2" ] && ! grep -qF -- "$2" <<<"$out"; }; then
    echo "FAIL: wanted exit $1 and '$2', got exit $rc:"; echo "$out"; failed=1
  fi
}

put base/runtime/log.cpp '#include "base/port/port.h"' '#include "base/runtime/log.h"' '#include <cstdio>'
put base/net/chan.cpp '#include "base/env/confenv.h"' '#include "chan.h"'
put base/posix/port.cpp '#include "base/lim/limclient.h"'
put batch/api/init.cpp '#include "base/rexec/rusage.h"'
put bridge/dash.cpp '#include "batch/api/init.h"' '#include "orch/foundation/errors.h"'
expect 0 ""

put base/env/confenv.cpp '// settings' '#include "base/net/hostcache.h"'
expect 1 "base/env/confenv.cpp:2: includes base/net/hostcache.h: base/env stands below base/net"
rm "$tmp/base/env/confenv.cpp"

put base/runtime/errors.cpp '#include "base/winport/winport.h"'
expect 1 "base/runtime/errors.cpp:1: includes base/winport/winport.h"
rm "$tmp/base/runtime/errors.cpp"

put batch/api/road.cpp '#include "orch/foundation/hash.h"'
expect 1 "batch/api/road.cpp:1: includes orch/foundation/hash.h: batch does not stand on orch"
rm "$tmp/batch/api/road.cpp"

put base/comm/old.cpp '#include "base/runtime/log.h"'
expect 1 "base/comm/old.cpp:1: base/comm is on no ladder"

exit $failed
