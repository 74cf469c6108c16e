#!/usr/bin/env bash
# Starts the client offscreen, checks that a second launch of the same profile hands over to the first and
# ends at once (a second launch's --screenshot fails), and that --screenshot writes a PNG of the first window.
# Usage: qvclient_launch.sh PATH_TO_QVCLIENT
set -uo pipefail
client=$1
. "$(dirname "$0")/../support/shell_kit.sh"
qv_work_folder
first=""
qv_stop_on_exit TERM first
export QT_QPA_PLATFORM=offscreen
export QV_HOME_OVERRIDE="$work/home"
mkdir -p "$QV_HOME_OVERRIDE"

"$client" >"$work/first.log" 2>&1 &
first=$!
for _ in $(seq 100); do [ -e "$QV_HOME_OVERRIDE/.config/QVClient/qvclient.lock" ] && break; sleep 0.05; done

timeout 10 "$client" >"$work/second.log" 2>&1
rc=$?
if [ $rc -ne 0 ] || ! grep -q "already running" "$work/second.log"; then
  echo "second launch did not hand over (rc $rc)"; cat "$work/second.log"; exit 1
fi
# A screenshot asked of a second launch cannot be taken: it says so and fails, rather than ending well with
# no file.
timeout 10 "$client" --screenshot "$work/second.png" >"$work/second-shot.log" 2>&1
rc=$?
if [ $rc -eq 0 ] || [ -e "$work/second.png" ] || ! grep -q "not taken" "$work/second-shot.log"; then
  echo "a second launch's --screenshot did not fail plainly (rc $rc)"; cat "$work/second-shot.log"; exit 1
fi
if ! kill -0 "$first" 2>/dev/null; then
  echo "the first client ended"; cat "$work/first.log"; exit 1
fi

export QV_HOME_OVERRIDE="$work/other"
mkdir -p "$QV_HOME_OVERRIDE"
timeout 20 "$client" --screenshot "$work/shot.png" >"$work/shot.log" 2>&1
rc=$?
if [ $rc -ne 0 ] || [ "$(head -c 4 "$work/shot.png" | od -An -c | tr -d ' ')" != '211PNG' ]; then
  echo "--screenshot failed (rc $rc)"; cat "$work/shot.log"; exit 1
fi
exit 0
