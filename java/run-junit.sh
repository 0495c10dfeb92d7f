#!/bin/sh
# Runs JUnit test classes in a JVM that loads the library, against a qzm-testcluster of its
# own and a qzm.conf in a temporary directory that names it (QZM_ENVDIR).
# usage: run-junit.sh [--check-jni] JAVA CLASSPATH TESTCLUSTER LIM_FIXTURES LIBRARY
#                     [-Dname=value ...] TESTCLASS...
# With --check-jni the JVM runs under -Xcheck:jni and any JNI warning fails the run, except
# the one about the class descriptors ("Ljava/lang/Float;" and its kin) the library passes to
# FindClass on purpose.
set -u
check=""
if [ "$1" = --check-jni ]; then
    check=1
    shift
fi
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
"$testcluster" --lim-data "$fixtures/cluster.lim" --lim-query "$fixtures/query.lim" \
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
port=$(awk '$1 == "lim" { print $3 }' "$work/cluster.out")

mkdir "$work/conf"
cat >"$work/conf/qzm.conf" <<CONF
QZM_CONFDIR=$work/conf
QZM_SERVERDIR=$work/conf
QZB_SHAREDIR=$work/conf
QZB_CMD_LOGDIR=$work/conf
QZM_ENABLE_AVU=n
QZM_LIM_PORT=$port
QZM_SERVER_HOSTS=127.0.0.1
QZM_API_CONNTIMEOUT=2
QZM_API_RECVTIMEOUT=2
CONF
export QZM_ENVDIR="$work/conf"

props=""
while [ $# -gt 0 ]; do
    case $1 in
    -D*) props="$props $1" ;;
    *) break ;;
    esac
    shift
done

# shellcheck disable=SC2086 # the properties hold no blanks
if [ -z "$check" ]; then
    "$java" -cp "$classpath" -Dqzmservice.library="$library" $props org.junit.runner.JUnitCore "$@"
    exit $?
fi

"$java" -Xcheck:jni -cp "$classpath" -Dqzmservice.library="$library" $props \
    org.junit.runner.JUnitCore "$@" >"$work/run.log" 2>&1
rc=$?
cat "$work/run.log"
warnings=$(grep -E 'WARNING|FATAL' "$work/run.log" | grep -v 'received a bad class descriptor')
if [ -n "$warnings" ]; then
    echo "run-junit.sh: JNI warnings under -Xcheck:jni:" >&2
    echo "$warnings" >&2
    exit 1
fi
exit $rc
