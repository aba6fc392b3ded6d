#!/bin/sh
# Runs the Windows suites (build-windows/) under wine in a wine prefix of
# their own, JOBS at a time (all cores unless told). A wine server started here first, with its output away from
# ctest's, keeps each test from waiting for the one the first test would
# start (and which would hold ctest's output open).
set -eu
cd "$(dirname "$0")/.."
export WINEPREFIX="${WINEPREFIX:-$PWD/build-windows/wineprefix}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine spells Unix file names in the locale's character set; UTF-8 keeps
# Czech names intact between the two systems.
export LC_ALL=C.UTF-8
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    start=$(date +%s)
    wineboot -i >/dev/null 2>&1
    wineserver -w
    echo "windows-test: wine prefix made in $(($(date +%s) - start)) s"
fi
# Wine makes every socket inside its server: a server left running from
# outside this network namespace would put the tests' sockets there.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1 || true
wine cmd /c ver >/dev/null 2>&1 || true
status=0
ctest --preset windows -j "${JOBS:-$(nproc)}" "$@" || status=$?
# Once in a few hundred runs a test fails under wine in no time and with no
# output, before its own code runs. Failed tests run once more, alone, and
# what failed the first time is named either way.
if [ $status -ne 0 ] && [ -s build-windows/Testing/Temporary/LastTestsFailed.log ]; then
    first=$(cut -d: -f2- build-windows/Testing/Temporary/LastTestsFailed.log | tr '\n' ' ')
    echo "windows-test: failed in the first run: $first; running them again"
    status=0
    ctest --preset windows --rerun-failed "$@" || status=$?
    [ $status -eq 0 ] && echo "windows-test: they passed when run again: $first"
fi
wineserver -k >/dev/null 2>&1 || true
exit $status
