#!/usr/bin/env bash
# The client ends after SIGTERM while it loads long lists from the local test cloud, which
# it is pointed at the way scripts/run does (cloudsim writes the web service's address into the client's
# user defaults and the platform's address into the settings file read into the client's environment).
#   web       the account web service lengthens every list it answers to 100,000 entries; the signal comes
#             once the login window's plates request has gone out.
#   platform  the platform's rooms, configurations and packages are as long as their packets carry (a count
#             of 100,000); the client is signed in with real X input (X_SIGN_IN, the password from the
#             settings file's QV_CLOUDSIM_PASSWORD) and the signal comes at
#             each moment of the table below after the sign-in: while the lists arrive and are stored, while
#             the home panel fills its table from them, and once they are shown. One client run per moment.
# The X11 platform is forced here, whatever QT_QPA_PLATFORM the caller set.
# Usage: qvclient_sigterm_long_list.sh web PATH_TO_QVCLIENT PATH_TO_CLOUDSIM
#        qvclient_sigterm_long_list.sh platform PATH_TO_QVCLIENT PATH_TO_CLOUDSIM PATH_TO_X_SIGN_IN
set -uo pipefail
mode=$1
client=$2
cloudsim=$3
signin=${4:-}
. "$(dirname "$0")/../support/shell_kit.sh"
qv_client_desktop pid

case "$mode" in
  web) cloud_args=(--web-fault '*:long-list') ;;
  platform) cloud_args=(--fault long-list) ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
# Its settings (the platform's address and the test account) are read as scripts/run reads them.
if ! qv_start_cloud "$cloudsim" "${cloud_args[@]}" --client-home "$QV_HOME_OVERRIDE"; then
  echo "the test cloud did not start with its web service"; cat "$work/cloud.log"; exit 1
fi

# Waits (up to 30 s) for a line of the client's log; false when it never came.
await_log() {
  for _ in $(seq 600); do grep -q "$1" "$work/client.log" && return 0; sleep 0.05; done
  grep -q "$1" "$work/client.log"
}

# Starts the client (the web service's requests are logged as they go out), brings it to the moment
# named by $1 and sends SIGTERM $2 ms after it; fails unless the process ends, by the orderly way out or by
# the quit's own deadline (1.5 s after the signal, SignalDeadline's tests hold it to that). The wait for the
# end is 15 s: on a loaded machine the deadline's alarm and the process's end take their turn on the
# processors, and a wall-clock bound near the deadline would fail the client for the machine's load.
sigterm_at() {
  local stage=$1 delay_ms=$2
  : >"$work/client.log"
  # The debug lines waited on come to the terminal with QV_VERBOSE.
  QT_QPA_PLATFORM=xcb QV_VERBOSE=1 QT_LOGGING_RULES="qv.web.debug=true" "$client" >"$work/client.log" 2>&1 &
  pid=$!
  case "$stage" in
    plates)
      if ! await_log 'ucenter/app_api/platePc'; then
        echo "the login window did not ask for its plates"; cat "$work/client.log"; return 1
      fi ;;
    signed-in)
      # A command given before the engine's channel is up is not delivered: the user types once it is.
      if ! await_log 'Local server init ok!'; then
        echo "the client did not launch"; cat "$work/client.log"; return 1
      fi
      # It returns once the login window has gone: the platform's lists are on their way.
      if ! "$signin" "$pid" 60; then
        echo "the client could not be signed in"; cat "$work/client.log"; return 1
      fi ;;
  esac
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  # From 1.5 s on the signal is meant to come once the long room list is there (the engine measuring its
  # made-up rooms, ids from 100000): on a busy machine it may come later than that, so it is waited for.
  if [ "$stage" = signed-in ] && [ "$delay_ms" -ge 1500 ] && ! await_log 'begin test speed: 1[0-9]\{5\}'; then
    echo "no long room list $delay_ms ms after signing in"; cat "$work/client.log"; return 1
  fi

  kill -s TERM "$pid"
  local start
  start=$(date +%s%N)
  while kill -0 "$pid" 2>/dev/null && [ $(( ($(date +%s%N) - start) / 1000000 )) -lt 15000 ]; do sleep 0.02; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "the client is still running 15 s after SIGTERM while loading long lists ($stage + $delay_ms ms)"
    cat "$work/client.log"; return 1
  fi
  wait "$pid"
  local rc=$?
  pid=""
  # The orderly way out ends with status 0; the quit deadline's way out with 128 + 15 and says so.
  # Anything else (a crash on the way out) is a fault.
  if [ $rc -ne 0 ] && ! { [ $rc -eq 143 ] && grep -q 'orderly quit did not finish in time' "$work/client.log"; }; then
    echo "exit status $rc after SIGTERM ($stage + $delay_ms ms)"; cat "$work/client.log"; return 1
  fi
  echo "gone $(( ($(date +%s%N) - start) / 1000000 )) ms after SIGTERM at $stage + $delay_ms ms (status $rc)"
  # Signed in, the long room list had come by the signal when the engine was measuring its made-up rooms.
  if [ "$stage" = signed-in ] && grep -Eq 'begin test speed: 1[0-9]{5}' "$work/client.log"; then
    echo "  the long room list had come"
  fi
}

case "$mode" in
  web) sigterm_at plates 0 || exit 1 ;;
  platform)
    for delay in 0 400 1500 6000; do
      sigterm_at signed-in "$delay" || exit 1
    done ;;
esac
exit 0
