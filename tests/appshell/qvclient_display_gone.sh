#!/usr/bin/env bash
# The display goes while the client runs: the real client on a private Xvfb, its engine and its login
# window's web pages up, and the X server killed. The client ends on its own within a few seconds, status 1
# (its display broke), without aborting ("terminate called ..."), and takes the orderly way out: the engine
# is stopped and its threads joined.
# Usage: qvclient_display_gone.sh PATH_TO_QVCLIENT
set -uo pipefail
client=$1
. "$(dirname "$0")/../support/shell_kit.sh"
qv_client_desktop pid
state=$QV_HOME_OVERRIDE/.local/state/QVClient

fail() { echo "FAIL: $*"; for f in "$work/client.log" "$state/qvclient.log"; do [ -s "$f" ] && { echo "--- $f"; tail -n 30 "$f"; }; done; exit 1; }

QT_QPA_PLATFORM=xcb "$client" >"$work/client.log" 2>&1 &
pid=$!
# The engine runs and the login window's pages have started the browser engine's helpers.
for _ in $(seq 1200); do
  grep -qs 'Local server init ok!' "$state/volog.txt" && pgrep -P "$pid" -f QtWebEngineProcess >/dev/null && break
  kill -0 "$pid" 2>/dev/null || fail "the client ended before its display went"
  sleep 0.05
done
grep -qs 'Local server init ok!' "$state/volog.txt" || fail "the engine did not start"

kill -KILL "$qv_xvfb"
wait "$qv_xvfb" 2>/dev/null
qv_xvfb=""
for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$pid" 2>/dev/null && fail "the client still runs 10 s after its display went"
wait "$pid"
status=$?
pid=""
echo "the client ended with status $status"
cat "$work/client.log"
grep -q 'terminate called' "$work/client.log" && fail "the client aborted"
[ "$status" -eq 1 ] || fail "status $status, not 1"
grep -q 'shutdown: the engine is stopped and its threads joined' "$state/qvclient.log" ||
  fail "the engine was not stopped on the way out"
exit 0
