#!/usr/bin/env bash
# Starts the client on a fresh Xvfb desktop and checks that it maps a top-level window.
# Usage: qvclient_shows_window.sh PATH_TO_QVCLIENT
set -uo pipefail
client=$1
work=$(mktemp -d)
export QV_HOME_OVERRIDE="$work/home"
mkdir -p "$QV_HOME_OVERRIDE"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
display=":$(head -n1 "$work/display")"

# The client must open an X window whatever platform the caller's environment names (a test run usually
# sets offscreen for every test).
env -u WAYLAND_DISPLAY DISPLAY="$display" QT_QPA_PLATFORM=xcb "$client" >"$work/client.log" 2>&1 &
client_pid=$!

found=1
for _ in $(seq 100); do
  if DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep -q '"qvclient"'; then found=0; break; fi
  sleep 0.1
done
kill "$client_pid" 2>/dev/null; wait "$client_pid" 2>/dev/null
kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
if [ $found -ne 0 ]; then
  echo "no qvclient window appeared on $display"; cat "$work/client.log"
fi
rm -rf "$work"
exit $found
