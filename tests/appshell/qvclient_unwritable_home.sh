#!/usr/bin/env bash
# A home the client cannot write, as a desktop user meets it. Each case runs in a mount namespace of this
# script's (as root: a mount namespace; as a user: a user namespace that maps the user to root, where the same
# mounts are allowed), on a private Xvfb:
#   read-only  the home bound read-only over itself: no single-instance lock can be made there. The client
#              starts all the same (nothing of the profile can be spoiled by a second one), its login window shows
#              a message box that says the settings are not kept, the terminal says it once and never "already
#              running"; a second launch on that home brings the first to the front.
#   full       the home a small file system filled up: the client runs, and says once, on the terminal and in
#              its window, that nothing is kept.
#   without a runtime folder (XDG_RUNTIME_DIR unset): the configuration folder alone read-only (the state and
#              cache folders writable), then the whole home read-only: a second launch on that home brings the
#              first to the front and ends, as with one; the two never run side by side.
# The login window of each is grabbed (--screenshot) into SCREENS_DIR as home-read-only.png and home-full.png;
# the message box's yellow button is looked for in it where the box stands, in the window's middle.
# Usage: qvclient_unwritable_home.sh PATH_TO_QVCLIENT SCREENS_DIR
set -uo pipefail
client=$1
screens=$2
mkdir -p "$screens"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/shell_kit.sh"
qv_work_folder
qv_start_xvfb 1280x800x24 || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset QV_VERBOSE
fail=0
bad() { echo "FAIL: $*"; fail=1; }

if [ "$(id -u)" -eq 0 ]; then
  namespace=(unshare --mount --propagation private)
else
  namespace=(unshare --user --map-root-user --mount --propagation private)
fi
"${namespace[@]}" true 2>/dev/null || { echo "no mount namespace can be made here: $("${namespace[@]}" true 2>&1)"; exit 1; }

# in_namespace HOME MOUNT STEPS: runs the shell code STEPS with HOME made read-only (MOUNT=ro) or a full
# 256 KiB file system (MOUNT=full) in a namespace of its own; the client's home is HOME.
in_namespace() {
  local home=$1 how=$2 steps=$3
  mkdir -p "$home"
  "${namespace[@]}" env QV_HOME_OVERRIDE="$home" client="$client" work="$work" how="$how" /bin/bash -c '
    set -u
    if [ "$how" = ro ]; then
      mount --bind "$QV_HOME_OVERRIDE" "$QV_HOME_OVERRIDE" && mount -o remount,bind,ro "$QV_HOME_OVERRIDE" ||
        { echo "cannot make the home read-only"; exit 97; }
      touch "$QV_HOME_OVERRIDE/probe" 2>/dev/null && { echo "the home is still writable"; exit 97; }
    else
      mount -t tmpfs -o size=256k,mode=0700 qv-full-home "$QV_HOME_OVERRIDE" || { echo "cannot mount the home"; exit 97; }
      head -c 1M /dev/zero >"$QV_HOME_OVERRIDE/filler" 2>/dev/null
      [ "$(df --output=avail -k "$QV_HOME_OVERRIDE" | tail -n1 | tr -d " ")" = 0 ] || { echo "the home is not full"; exit 97; }
    fi
    '"$steps"
}

# A login window whose message box is up: the box (360 x 200) stands in the middle of the 1170 x 660 window,
# its yellow "确定" button 152 to 182 pixels below the box's top.
has_message_box() {
  local run
  run=$(python3 "$here/../support/png_colour_run.py" "$1" 530 385 640 410 ffc41f 40) || return 1
  [ "$run" -ge 90 ]
}

# check_terminal LOG WHAT: the settings are said to be lost once, and nothing else of the lock or the settings.
check_terminal() {
  local n
  n=$(grep -c "cannot write the settings in" "$1")
  [ "$n" -eq 1 ] || bad "$2: the terminal said $n times that the settings are not kept"
  grep -q "already running" "$1" && bad "$2: the client took itself for a second one"
  grep -q "single instance" "$1" && bad "$2: the terminal speaks of the single-instance lock"
  grep -q "cannot write user defaults" "$1" && bad "$2: each failed write reached the terminal"
}

# --- Read-only: the first client runs; a second launch hands over to it; a screenshot of the login window.
in_namespace "$work/ro-home" ro '
  "$client" >"$work/ro-first.log" 2>&1 &
  first=$!
  for _ in $(seq 200); do ls "$XDG_RUNTIME_DIR"/QVClient/qvclient-* >/dev/null 2>&1 && break; sleep 0.05; done
  timeout 20 "$client" >"$work/ro-second.log" 2>&1
  echo $? >"$work/ro-second.rc"
  kill -0 $first 2>/dev/null && echo running >"$work/ro-first.state"
  kill -TERM $first; wait $first
  timeout 30 "$client" --screenshot "$work/ro.png" >"$work/ro-shot.log" 2>&1
  echo $? >"$work/ro-shot.rc"'
[ "$(cat "$work/ro-first.state" 2>/dev/null)" = running ] ||
  { bad "read-only: the client did not run"; cat "$work/ro-first.log"; }
check_terminal "$work/ro-first.log" "read-only"
[ "$(cat "$work/ro-second.rc" 2>/dev/null)" = 0 ] && grep -q "brought it to the front" "$work/ro-second.log" ||
  { bad "read-only: a second launch did not hand over to the first"; cat "$work/ro-second.log"; }
[ "$(cat "$work/ro-shot.rc" 2>/dev/null)" = 0 ] || { bad "read-only: no screenshot"; cat "$work/ro-shot.log"; }
cp "$work/ro.png" "$screens/home-read-only.png" 2>/dev/null
has_message_box "$work/ro.png" || bad "read-only: the login window shows no message box"

# --- Without a runtime folder: one client all the same. $1: the name of the case; $2: what is made read-only
# (config: the configuration folder alone; home: the whole home).
one_client_without_runtime_folder() {
  local name=$1 what=$2 home="$work/$1-home"
  mkdir -p "$home/.config/QVClient"
  local hash
  hash=$(printf %s "$home/.config/QVClient" | sha1sum | cut -c1-12)
  "${namespace[@]}" env -u XDG_RUNTIME_DIR QV_HOME_OVERRIDE="$home" client="$client" work="$work" name="$name" \
      what="$what" hash="$hash" /bin/bash -c '
    set -u
    target=$QV_HOME_OVERRIDE; [ "$what" = config ] && target=$QV_HOME_OVERRIDE/.config
    mount --bind "$target" "$target" && mount -o remount,bind,ro "$target" || { echo "cannot make $target read-only"; exit 97; }
    "$client" >"$work/$name-first.log" 2>&1 &
    first=$!
    # The first listens for later launches (its socket has a name of the kernel'"'"'s: no folder is left).
    for _ in $(seq 400); do grep -q "@qvclient-$(id -u)-$hash" /proc/net/unix && break; sleep 0.05; done
    timeout 20 "$client" >"$work/$name-second.log" 2>&1
    echo $? >"$work/$name-second.rc"
    kill -0 $first 2>/dev/null && echo running >"$work/$name-first.state"
    kill -TERM $first; wait $first'
  [ "$(cat "$work/$name-first.state" 2>/dev/null)" = running ] ||
    { bad "$name: the first client did not run"; cat "$work/$name-first.log"; }
  [ "$(cat "$work/$name-second.rc" 2>/dev/null)" = 0 ] && grep -q "brought it to the front" "$work/$name-second.log" ||
    { bad "$name: a second launch did not hand over to the first (status $(cat "$work/$name-second.rc" 2>/dev/null))";
      cat "$work/$name-second.log"; }
}
one_client_without_runtime_folder config-read-only config
one_client_without_runtime_folder home-read-only home

# --- Full: the client runs and says so once, in its window too.
in_namespace "$work/full-home" full '
  timeout 30 "$client" --screenshot "$work/full.png" >"$work/full.log" 2>&1
  echo $? >"$work/full.rc"'
[ "$(cat "$work/full.rc" 2>/dev/null)" = 0 ] || { bad "full: the client did not run"; cat "$work/full.log"; }
check_terminal "$work/full.log" "full"
cp "$work/full.png" "$screens/home-full.png" 2>/dev/null
has_message_box "$work/full.png" || bad "full: the login window shows no message box"

# --- A home that can be written: no message box where it would stand (the look-up above finds only the box).
QV_HOME_OVERRIDE="$work/home" timeout 30 "$client" --screenshot "$work/plain.png" >"$work/plain.log" 2>&1 ||
  { bad "a plain home: no screenshot"; cat "$work/plain.log"; }
has_message_box "$work/plain.png" && bad "a writable home: the login window shows a message box"
grep -q "cannot write the settings" "$work/plain.log" && bad "a writable home: the settings were said not to be kept"

for f in "$work"/*.log; do echo "--- ${f##*/}"; cat "$f"; done
exit $fail
