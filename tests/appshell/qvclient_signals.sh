#!/usr/bin/env bash
# Starts the client on a fresh Xvfb desktop, waits until it has launched (engine connected), sends it a signal
# and checks that it took the orderly way out: the engine's teardown lines are printed and the exit status is 0.
# The X11 platform is forced here, whatever QT_QPA_PLATFORM the caller set.
# Usage: qvclient_signals.sh PATH_TO_QVCLIENT TERM|INT|HUP
set -uo pipefail
client=$1
sig=$2
. "$(dirname "$0")/../support/shell_kit.sh"
qv_client_desktop pid

# --verbose: the debug lines waited on below come to the terminal.
QT_QPA_PLATFORM=xcb "$client" --verbose >"$work/client.log" 2>&1 &
pid=$!
# Until it is at rest the launch holds the event loop, and a signal would meet the two-second deadline
# instead of the orderly way out (tests/appshell/SignalDeadlineTest.cpp covers that case).
qv_launched pid "$work/client.log" || exit 1

qv_quits_orderly pid "$sig" "$work/client.log" || exit 1
for line in "signal .* received; quitting" "shutdown: stopping the engine" \
            "shutdown: the engine is stopped and its threads joined"; do
  if ! grep -q "$line" "$work/client.log"; then
    echo "missing teardown line: $line"; cat "$work/client.log"; exit 1
  fi
done
exit 0
