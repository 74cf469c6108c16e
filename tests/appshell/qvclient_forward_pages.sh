#!/usr/bin/env bash
# A client that was killed leaves its forwarding pages (a signed-in address's key) in the private runtime
# folder: the next client removes those whose time is up as it starts, before any link is opened, keeps a
# younger one until its time comes or the client quits, whichever is first, and neither follows nor removes
# a link planted under such a name.
# Usage: qvclient_forward_pages.sh PATH_TO_QVCLIENT
set -uo pipefail
client=$1
. "$(dirname "$0")/../support/shell_kit.sh"
qv_work_folder
export QT_QPA_PLATFORM=offscreen
export QV_HOME_OVERRIDE="$work/home"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$QV_HOME_OVERRIDE" "$XDG_RUNTIME_DIR/QVClient"
chmod 700 "$XDG_RUNTIME_DIR" "$XDG_RUNTIME_DIR/QVClient"
pages="$XDG_RUNTIME_DIR/QVClient"

page='<!DOCTYPE html><meta http-equiv="refresh" content="0;url=https://www.example.test/u?key=secret">'
old="$pages/open-0123456789abcdef.html"
young="$pages/open-fedcba9876543210.html"
printf '%s\n' "$page" >"$old"
printf '%s\n' "$page" >"$young"
chmod 600 "$old" "$young"
# Left 26 minutes ago; the young one a moment ago.
touch -d '26 minutes ago' "$old"
echo keep >"$work/target"
touch -d '26 minutes ago' "$work/target"
ln -s "$work/target" "$pages/open-00000000000000aa.html"

client_pid=""
qv_stop_on_exit KILL client_pid
"$client" --verbose >"$work/client.log" 2>&1 &
client_pid=$!
fail=0
for _ in $(seq 400); do [ -e "$old" ] || break; kill -0 "$client_pid" 2>/dev/null || break; sleep 0.05; done
[ -e "$old" ] && { echo "the page left 26 minutes ago is still there after the start"; cat "$work/client.log"; fail=1; }
[ -e "$young" ] || { echo "the page whose time is not up went at once"; fail=1; }
# An orderly quit takes the pages it kept waiting with it: the signal comes once the launch, which holds the
# event loop, is over (a signal before that meets the quit deadline instead).
qv_launched client_pid "$work/client.log" || exit 1
kill -TERM "$client_pid"
wait "$client_pid"
rc=$?
client_pid=""
[ $rc -eq 0 ] || { echo "the client did not quit the orderly way (rc $rc)"; cat "$work/client.log"; fail=1; }
[ -e "$young" ] && { echo "the page whose time was not up outlived the quit"; fail=1; }
[ -L "$pages/open-00000000000000aa.html" ] || { echo "the planted link was removed"; fail=1; }
[ "$(cat "$work/target")" = keep ] || { echo "the planted link's target was changed"; fail=1; }
exit $fail
