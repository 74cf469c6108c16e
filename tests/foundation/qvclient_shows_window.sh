#!/usr/bin/env bash
# Starts the client on a fresh Xvfb desktop and checks that it maps a top-level window.
# Usage: qvclient_shows_window.sh PATH_TO_QVCLIENT
set -uo pipefail
client=$1
. "$(dirname "$0")/../support/shell_kit.sh"
qv_work_folder
client_pid=""
qv_stop_on_exit TERM client_pid
export QV_HOME_OVERRIDE="$work/home"
mkdir -p "$QV_HOME_OVERRIDE"

qv_start_xvfb 1280x800x24 || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }

# The client must open an X window whatever platform the caller's environment names (a test run usually
# sets offscreen for every test).
env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$client" >"$work/client.log" 2>&1 &
client_pid=$!

found=1
for _ in $(seq 100); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"qvclient"'; then found=0; break; fi
  sleep 0.1
done
if [ $found -ne 0 ]; then
  echo "no qvclient window appeared on $DISPLAY"; cat "$work/client.log"
fi
exit $found
