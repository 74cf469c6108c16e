#!/usr/bin/env bash
# The client as the one program of an X server that ends when its last client leaves (-terminate; a server
# started for one program resets at that moment, and refuses whoever connects while it resets): it reads the
# screen before its application connects, and must not be the last client to leave in between. It launches
# (its engine connected, its login window shown and its page come), then SIGTERM ends it the orderly way.
# Usage: qvclient_sole_client.sh PATH_TO_QVCLIENT
set -uo pipefail
client=$1
. "$(dirname "$0")/../support/shell_kit.sh"
qv_work_folder
pid=""
qv_stop_on_exit KILL pid
export QV_HOME_OVERRIDE="$work/home"
mkdir -p "$QV_HOME_OVERRIDE"
qv_start_xvfb 1280x800x24 -terminate || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }

QT_QPA_PLATFORM=xcb "$client" --verbose >"$work/client.log" 2>&1 &
pid=$!
qv_launched pid "$work/client.log" || {
  echo "(the X server: $(kill -0 "$qv_xvfb" 2>/dev/null && echo running || echo ended))"; exit 1
}
if ! kill -0 "$qv_xvfb" 2>/dev/null; then
  echo "the X server ended while the client ran"; exit 1
fi
qv_quits_orderly pid TERM "$work/client.log" || exit 1
exit 0
