#!/usr/bin/env bash
# A program the client starts gets the user's environment, not the client's own switches: the real client,
# started as a Wayland session with an X display beside it would start it (the windowing platform chosen for
# it) and with --verbose, is asked for a page in the browser with a real click on its "忘记密码" link; the
# browser the desktop would open (a recorder first in PATH as xdg-open) gets exactly the environment the
# client was started with: none of the browser engine's switches (its sandbox off as root, software
# drawing), nor the windowing platform, nor the debug lines asked for by option.
# Usage: qvclient_child_environment.sh PATH_TO_QVCLIENT PATH_TO_X_SIGN_IN
set -uo pipefail
client=$1
xinput=$2
. "$(dirname "$0")/../support/shell_kit.sh"
qv_client_desktop pid

fail() { echo "FAIL: $*"; for f in "$work"/*.log; do [ -s "$f" ] && { echo "--- $f"; tail -n 30 "$f"; }; done; exit 1; }

# The browser stand-in writes the environment it was started with (as the kernel handed it over, before any
# shell added to it) and ends.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
cat /proc/\$\$/environ >"$work/browser.env.part" && mv "$work/browser.env.part" "$work/browser.env"
EOF
chmod +x "$work/bin/xdg-open"

# The user's environment, and nothing else: what the browser must get.
user_env=(
  "HOME=$QV_HOME_OVERRIDE"
  "QV_HOME_OVERRIDE=$QV_HOME_OVERRIDE"
  "PATH=$work/bin:/usr/bin:/bin"
  "DISPLAY=$DISPLAY"
  "WAYLAND_DISPLAY=qv-no-such-compositor"
  "XDG_SESSION_TYPE=wayland"
  "LANG=C.UTF-8"
  "QV_USER_VARIABLE=kept as it was"
)
printf '%s\n' "${user_env[@]}" | sort >"$work/expected.env"
env -i "${user_env[@]}" "$client" --verbose >"$work/client.log" 2>&1 &
pid=$!

# The engine's switches are set before the window exists; the link is clicked once the window's pages have
# started the browser engine (its helper processes run).
for _ in $(seq 1200); do
  pgrep -P "$pid" -f QtWebEngineProcess >/dev/null && break
  kill -0 "$pid" 2>/dev/null || fail "the client ended"
  sleep 0.05
done
pgrep -P "$pid" -f QtWebEngineProcess >/dev/null || fail "the login window's pages did not start the browser engine"
# A click before the window was made anew for the pages goes nowhere: it is made again until the page opens.
for _ in 1 2 3; do
  "$xinput" "$pid" 30 forgotten-password >>"$work/x_click.log" 2>&1 || fail "the login window did not come"
  for _ in $(seq 100); do [ -s "$work/browser.env" ] && break; sleep 0.05; done
  [ -s "$work/browser.env" ] && break
done
[ -s "$work/browser.env" ] || fail "the link opened no browser"
tr '\0' '\n' <"$work/browser.env" | sort >"$work/got.env"
if ! diff -u "$work/expected.env" "$work/got.env" >"$work/env.diff"; then
  cat "$work/env.diff"
  fail "the browser's environment is not the user's"
fi
echo "the browser got the user's environment (${#user_env[@]} variables), nothing of the client's own"
exit 0
