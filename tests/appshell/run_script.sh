#!/usr/bin/env bash
# scripts/run as a newcomer uses it: `scripts/run --screenshot F` builds what it runs, starts the test cloud
# and the client, and writes F; a second run on a client home that a run holds says so and exits non-zero,
# leaving the first run's settings as they were.
# Usage: run_script.sh SOURCE_DIR BUILD_DIR   (scripts/run builds in SOURCE_DIR/build; another tree skips)
set -uo pipefail
src=$1
bin=$2
if [ "$(cd "$bin" && pwd -P)" != "$(cd "$src" && pwd -P)/build" ]; then
  echo "scripts/run builds in $src/build, not in this tree ($bin): skipped"
  exit 77
fi
. "$(dirname "$0")/../support/shell_kit.sh"
qv_work_folder
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM QV_UPDATE_TRUSTED_KEY_FILE
export QV_HOME_OVERRIDE="$work/home"
mkdir -p "$QV_HOME_OVERRIDE"

# A run that owns the home (its lock held, its settings written).
echo "QV_PLATFORM_PORT=1" >"$QV_HOME_OVERRIDE/cloudsim.env"
exec 7>"$QV_HOME_OVERRIDE/.run.lock"
flock -n 7 || { echo "cannot take the home's lock"; exit 1; }
timeout 300 bash "$src/scripts/run" --screenshot "$work/second.png" 7>&- >"$work/second.log" 2>&1
rc=$?
if [ $rc -eq 0 ] || [ -e "$work/second.png" ] || ! grep -q "another scripts/run is running" "$work/second.log"; then
  echo "a second run on a held home did not refuse plainly (rc $rc)"; cat "$work/second.log"; exit 1
fi
if [ "$(cat "$QV_HOME_OVERRIDE/cloudsim.env")" != "QV_PLATFORM_PORT=1" ]; then
  echo "the second run changed the first run's settings"; exit 1
fi
exec 7>&-

# The home free again: the run writes the screenshot and ends well, and takes its settings with it.
timeout 300 bash "$src/scripts/run" --screenshot "$work/first.png" >"$work/first.log" 2>&1
rc=$?
if [ $rc -ne 0 ] || [ "$(head -c 4 "$work/first.png" 2>/dev/null | od -An -c | tr -d ' ')" != '211PNG' ]; then
  echo "scripts/run --screenshot did not write a PNG (rc $rc)"; cat "$work/first.log"; exit 1
fi
if [ -e "$QV_HOME_OVERRIDE/cloudsim.env" ]; then
  echo "the test cloud's settings stayed after the run"; exit 1
fi
exit 0
