#!/bin/sh
# Runs JUnit test classes in a JVM that loads the library, against a qzm-testcluster of its
# own and the qzm.conf it writes to name itself (QZM_ENVDIR).
# usage: run-junit.sh [--check-jni] [--jvm-option OPTION]... JAVA CLASSPATH TESTCLUSTER
#                     FIXTURES LIBRARY [-Dname=value ...] TESTCLASS...
# With --check-jni the JVM runs under -Xcheck:jni and any JNI warning fails the run.
set -u
check=""
jvmopts=""
while [ $# -gt 0 ]; do
    case $1 in
    --check-jni) check=1 ;;
    --jvm-option)
        jvmopts="$jvmopts $2"
        shift
        ;;
    *) break ;;
    esac
    shift
done
java=$1 classpath=$2 testcluster=$3 fixtures=$4 library=$5
shift 5

work=$(mktemp -d)
cluster=""
cleanup() {
    # The cluster ends when its input does.
    exec 9>&-
    [ -n "$cluster" ] && wait "$cluster"
    rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/cluster.in"
"$testcluster" --lim-data "$fixtures/lim/cluster.lim" --lim-query "$fixtures/lim/query.lim" \
    --mbd-jobs "$fixtures/mbd/cluster.jobs" --write-conf \
    <"$work/cluster.in" >"$work/cluster.out" 2>&1 &
cluster=$!
exec 9>"$work/cluster.in"
tries=0
until grep -q '^ready' "$work/cluster.out"; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ] || ! kill -0 "$cluster" 2>/dev/null; then
        echo "run-junit.sh: qzm-testcluster did not start:" >&2
        cat "$work/cluster.out" >&2
        exit 1
    fi
    sleep 0.1
done
# The cluster writes the qzm.conf that points at it, and removes it when it ends.
QZM_ENVDIR=$(awk '$1 == "envdir" { print $2 }' "$work/cluster.out")
export QZM_ENVDIR

props=""
while [ $# -gt 0 ]; do
    case $1 in
    -D*) props="$props $1" ;;
    *) break ;;
    esac
    shift
done

# shellcheck disable=SC2086 # the properties and options hold no blanks
if [ -z "$check" ]; then
    "$java" $jvmopts -cp "$classpath" -Dqzmservice.library="$library" $props \
        org.junit.runner.JUnitCore "$@"
    exit $?
fi

# shellcheck disable=SC2086
"$java" -Xcheck:jni $jvmopts -cp "$classpath" -Dqzmservice.library="$library" $props \
    org.junit.runner.JUnitCore "$@" >"$work/run.log" 2>&1
rc=$?
cat "$work/run.log"
warnings=$(grep -E 'WARNING|FATAL' "$work/run.log")
if [ -n "$warnings" ]; then
    echo "run-junit.sh: JNI warnings under -Xcheck:jni:" >&2
    echo "$warnings" >&2
    exit 1
fi
exit $rc
