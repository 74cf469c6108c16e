#!/usr/bin/env bash
# The client ends within two seconds of SIGTERM while the login window loads a list of 100,000 entries:
# the local test cloud's account web service lengthens every list it answers, the client is pointed at it
# the way scripts/run does (cloudsim writes the service's address into the client's user defaults), and
# the signal comes once the login window's plates request has gone out.
# The X11 platform is forced here, whatever QT_QPA_PLATFORM the caller set.
# Usage: qvclient_sigterm_long_list.sh PATH_TO_QVCLIENT PATH_TO_CLOUDSIM
set -uo pipefail
client=$1
cloudsim=$2
work=$(mktemp -d)
xvfb=""
cloud=""
pid=""
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  [ -n "$cloud" ] && kill "$cloud" 2>/dev/null && wait "$cloud" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export QV_HOME_OVERRIDE="$work/home"
mkdir -p "$QV_HOME_OVERRIDE"

"$cloudsim" --web-fault '*:long-list' --client-home "$QV_HOME_OVERRIDE" --env-file "$work/cloud.env" \
  >"$work/cloud.log" 2>&1 &
cloud=$!
for _ in $(seq 200); do [ -s "$work/cloud.env" ] && break; sleep 0.05; done
if ! grep -q '^QV_ACCOUNT_SERVICE_URL=' "$work/cloud.env" 2>/dev/null; then
  echo "the test cloud did not start with its web service"; cat "$work/cloud.log"; exit 1
fi

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }

# The web service's requests are logged as they go out.
DISPLAY=":$(head -n1 "$work/display")" QT_QPA_PLATFORM=xcb QT_LOGGING_RULES="qv.web.debug=true" \
  "$client" >"$work/client.log" 2>&1 &
pid=$!
for _ in $(seq 600); do grep -q 'ucenter/app_api/platePc' "$work/client.log" && break; sleep 0.05; done
if ! grep -q 'ucenter/app_api/platePc' "$work/client.log"; then
  echo "the login window did not ask for its plates"; cat "$work/client.log"; exit 1
fi

kill -s TERM "$pid"
start=$(date +%s%N)
while kill -0 "$pid" 2>/dev/null && [ $(( ($(date +%s%N) - start) / 1000000 )) -lt 2000 ]; do sleep 0.02; done
if kill -0 "$pid" 2>/dev/null; then
  echo "the client is still running 2 s after SIGTERM while loading a long list"; cat "$work/client.log"; exit 1
fi
wait "$pid"
rc=$?
pid=""
# The orderly way out ends with status 0; the quit deadline's way out with 128 + 15 and says so. Anything
# else (a crash on the way out) is a fault.
if [ $rc -ne 0 ] && ! { [ $rc -eq 143 ] && grep -q 'orderly quit did not finish in time' "$work/client.log"; }; then
  echo "exit status $rc after SIGTERM"; cat "$work/client.log"; exit 1
fi
exit 0
