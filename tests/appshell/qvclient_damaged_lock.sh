#!/usr/bin/env bash
# The client starts over whatever lock file a crash or another program left behind (empty, garbage, the
# number of a process that is gone, a link): --screenshot only writes its PNG once the client has started.
# Usage: qvclient_damaged_lock.sh PATH_TO_QVCLIENT
set -uo pipefail
client=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen

fail=0
for kind in empty garbage dead link; do
  export QV_HOME_OVERRIDE="$work/$kind"
  lockdir="$QV_HOME_OVERRIDE/.config/QVClient"
  mkdir -p "$lockdir"
  chmod 700 "$lockdir"
  case $kind in
    empty) : >"$lockdir/qvclient.lock" ;;
    garbage) head -c 300 /dev/urandom >"$lockdir/qvclient.lock" ;;
    dead) printf '2147483646\nqvclient\n%s\n' "$(hostname)" >"$lockdir/qvclient.lock" ;;
    link) echo keep >"$work/target"; ln -s "$work/target" "$lockdir/qvclient.lock" ;;
  esac
  timeout 20 "$client" --screenshot "$work/$kind.png" >"$work/$kind.log" 2>&1
  rc=$?
  if [ $rc -ne 0 ] || [ "$(head -c 4 "$work/$kind.png" 2>/dev/null | od -An -c | tr -d ' ')" != '211PNG' ]; then
    echo "with a $kind lock file the client did not start (rc $rc)"; cat "$work/$kind.log"; fail=1
  fi
done
if [ "$(cat "$work/target")" != keep ]; then
  echo "the planted link's target was changed"; fail=1
fi
exit $fail
