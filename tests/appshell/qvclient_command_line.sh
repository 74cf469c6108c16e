#!/usr/bin/env bash
# The command line as a Debian user expects it: `qvclient --help` (and -h) prints the options and exits 0, and
# `qvclient --version` prints "qvclient VERSION" and exits 0, both without a display and with one, without
# starting the client; `qvclient --help-all` adds the options of Qt's own the client takes (-platform,
# -display, -style, ...); every option --help lists, the variable QV_VERBOSE and every folder the client keeps
# files in are in the manual page; an unknown option ends the client with status 1 and says which, without a
# display and with one, while the options of Qt's own (-platform offscreen) stay the application's. Started
# with no display at all (none named, or one that does not answer), the client says so in one line and ends
# with status 1 instead of aborting.
# Usage: qvclient_command_line.sh PATH_TO_QVCLIENT VERSION MANUAL_PAGE
set -uo pipefail
client=$1
version=$2
manual=$3
. "$(dirname "$0")/../support/shell_kit.sh"
qv_work_folder
export QV_HOME_OVERRIDE="$work/home"
mkdir -p "$QV_HOME_OVERRIDE"
fail=0
bad() { echo "FAIL: $*"; fail=1; }

# check WHERE: --help, -h and --version as a user types them.
check() {
  local where=$1 rc out
  for help in --help -h; do
    out=$(timeout 20 "$client" "$help" 2>"$work/err.log")
    rc=$?
    [ $rc -eq 0 ] || { bad "$where: $help exited with $rc"; cat "$work/err.log"; }
    for option in --screenshot --verbose --version --help QV_VERBOSE; do
      grep -q -- "$option" <<<"$out" || bad "$where: $help does not list $option"
    done
  done
  out=$(timeout 20 "$client" --help-all 2>"$work/err.log")
  rc=$?
  [ $rc -eq 0 ] || { bad "$where: --help-all exited with $rc"; cat "$work/err.log"; }
  for option in --screenshot --verbose -platform -display -style -stylesheet -geometry -qwindowtitle -reverse \
                -qmljsdebugger; do
    grep -qE -- "^ +$option( |$)" <<<"$out" || bad "$where: --help-all does not list $option"
  done
  out=$(timeout 20 "$client" --version 2>"$work/err.log")
  rc=$?
  [ $rc -eq 0 ] || { bad "$where: --version exited with $rc"; cat "$work/err.log"; }
  [ "$out" = "qvclient $version" ] || bad "$where: --version printed '$out', not 'qvclient $version'"
  out=$(timeout 20 "$client" -platform offscreen --version 2>&1)
  [ "$out" = "qvclient $version" ] || bad "$where: -platform offscreen --version printed '$out'"
  # An option the client does not have: status 1, and the message names it.
  out=$(timeout 20 "$client" --no-such-option 2>&1)
  rc=$?
  [ $rc -eq 1 ] || bad "$where: an unknown option exited with $rc"
  grep -q "Unknown option 'no-such-option'" <<<"$out" || bad "$where: an unknown option was not named: $out"
  # Answering them starts nothing: no single-instance lock, no settings.
  [ -e "$QV_HOME_OVERRIDE/.config/QVClient" ] && bad "$where: the client started"
  return $fail
}

(unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM; check "without a display") || fail=1

# no_display WHERE: a plain start with the environment the caller set up finds no display to show on.
no_display() {
  local where=$1 rc out
  out=$(timeout 20 "$client" 2>&1)
  rc=$?
  [ $rc -eq 1 ] || bad "$where: a start without a display exited with $rc, not 1: $out"
  grep -q "no display to show the windows on" <<<"$out" || bad "$where: a start without a display did not say so: $out"
  # One line: what Qt says of its plugins ("Reinstalling the application may fix this problem") is for the log.
  [ "$(wc -l <<<"$out")" -eq 1 ] || bad "$where: a start without a display printed more than its one line: $out"
  return $fail
}
(unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM; no_display "no display named") || fail=1
# A display number nobody serves on this machine: no socket and no lock file for it.
silent=97
while [ -e "/tmp/.X11-unix/X$silent" ] || [ -e "/tmp/.X$silent-lock" ]; do silent=$((silent + 1)); done
(unset WAYLAND_DISPLAY QT_QPA_PLATFORM; export DISPLAY=:$silent; no_display "a display that does not answer") || fail=1
qv_start_xvfb 1280x800x24 || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
(unset WAYLAND_DISPLAY QT_QPA_PLATFORM; check "with a display") || fail=1

# The manual page names every long option --help lists, and the variable.
help=$(timeout 20 "$client" --help 2>/dev/null)
sed 's/\\-/-/g' "$manual" >"$work/manual.txt"
for option in $(grep -oE -- '--[a-z][a-z-]+' <<<"$help" | sort -u) QV_VERBOSE; do
  grep -qF -- "$option" "$work/manual.txt" || bad "the manual page does not name $option"
done
# Its FILES name every folder the client keeps files in, and the variables that move them.
files=$(sed -n '/^\.SH FILES/,/^\.SH [A-Z]/p' "$work/manual.txt")
for folder in '~/.config/QVClient/' '$XDG_CONFIG_HOME' '~/.cache/QVClient/' '$XDG_CACHE_HOME' \
              '~/.cache/QVClient/updates/' '~/.local/state/QVClient/' '$XDG_STATE_HOME'; do
  grep -qF -- "$folder" <<<"$files" || bad "the manual page's FILES do not name $folder"
done

[ $fail -eq 0 ] && echo "the command line answers as expected"
exit $fail
