#!/usr/bin/env bash
# The installed client works on its own: the package is installed with dpkg into a scratch root (a fresh
# package database there, never the machine's), and the installed qvclient runs against the local test cloud
# on a private Xvfb: its login window (screenshot), the login window's web pages from the installed module,
# and a sign-in with real X input (screenshot). The client runs in a mount namespace where the build tree and
# the source tree are empty folders, with an environment that names neither, so whatever it needs must come
# from the scratch root. The test cloud runs from the build tree, outside that namespace.
# The desktop is one whose default font has no Chinese (a fontconfig configuration of this script's: a
# Latin-only face as the default, the Chinese face beside it): the client draws with the Chinese face and has
# Qt's Chinese texts loaded (both mapped into it). Its login window and its main window carry the client's
# icon (_NET_WM_ICON) and the class (WM_CLASS) that the installed desktop entry's StartupWMClass names.
# Usage: installed_client.sh DEB CLOUDSIM X_SIGN_IN SCREEN_GRAB BUILD_DIR SOURCE_DIR SCREENS_DIR
set -uo pipefail
deb=$1
cloudsim=$2
signin=$3
grab=$4
build=$(realpath "$5")
src=$(realpath "$6")
screens=$7
mkdir -p "$screens"
. "$(dirname "$0")/../support/shell_kit.sh"
qv_work_folder
root=$work/root
pid=""
qv_stop_on_exit KILL pid
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do [ -s "$f" ] && { echo "--- ${f##*/}"; tail -n 60 "$f"; }; done; exit 1; }
under() { case "$1/" in "$2"/*) return 0 ;; esac; return 1; }
for tree in "$build" "$src"; do
  under "$work" "$tree" && fail "the scratch folder $work is inside $tree, which the client must not see"
done

# --- Install into the scratch root with the real package tool and a database of its own.
. "$(dirname "$0")/scratch_root.sh"
scratch_install "$root" "$deb" "$work/dpkg.log" || fail "dpkg could not install $deb into the scratch root"
dpkg-query --root="$root" -W -f='${Status} ${Version}\n' qvclient | grep -q '^install ok installed ' ||
  fail "the scratch root's database does not hold qvclient as installed"
client=$root/usr/bin/qvclient
module=$root/usr/lib/qvclient/qvwebviews.so
for f in "$client" "$module"; do
  dpkg-query --root="$root" -S "${f#"$root"}" >/dev/null 2>&1 || fail "dpkg lists no ${f#"$root"} in qvclient"
done
[ -x "$client" ] || fail "no installed program at $client"
[ -e "$root/usr/bin/qvwebviews.so" ] && fail "a module beside the installed program"

# --- The test cloud (from the build tree) and a private X server.
home=$work/home
mkdir -p "$home"
# A desktop whose default font is a Latin-only face, with a Chinese one installed beside it.
cat >"$work/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <dir>/usr/share/fonts/truetype/wqy</dir>
  <cachedir>$work/fontconfig</cachedir>
$(for family in sans-serif sans serif monospace 'Sans Serif'; do
    echo "  <match target=\"pattern\"><test name=\"family\"><string>$family</string></test><edit name=\"family\""\
         "mode=\"prepend\" binding=\"strong\"><string>DejaVu Sans</string></edit></match>"
  done)
</fontconfig>
EOF
FONTCONFIG_FILE=$work/fonts.conf fc-match -f '%{family}\n' sans-serif | grep -qx 'DejaVu Sans' ||
  fail "the desktop's default font is not the Latin-only face"
qv_start_cloud "$cloudsim" --client-home "$home" || fail "the test cloud did not start"
qv_start_xvfb 1600x1000x24 || fail "Xvfb did not start"

# --- The installed client, with the build and source trees out of reach.
if [ "$(id -u)" -eq 0 ]; then
  namespace=(unshare --mount)
else
  namespace=(unshare --user --map-root-user --mount)
fi
# Its whole environment: the display, a private home, the test cloud's addresses and the password that
# x_sign_in types (as scripts/run hands them over), and QV_VERBOSE for the debug lines waited on below.
client_env=(env -i "PATH=/usr/bin:/bin" "DISPLAY=$DISPLAY" "HOME=$home" "QV_HOME_OVERRIDE=$home" "LANG=C.UTF-8" "QV_VERBOSE=1"
            "FONTCONFIG_FILE=$work/fonts.conf"
            "QT_QPA_PLATFORM=xcb" "QV_TEST_PLATFORM_HOST=$QV_TEST_PLATFORM_HOST"
            "QV_TEST_PLATFORM_PORT=$QV_TEST_PLATFORM_PORT" "QV_ACCOUNT_SERVICE_URL=$QV_ACCOUNT_SERVICE_URL")
for v in "${client_env[@]}"; do
  under "${v#*=}" "$build" || under "${v#*=}" "$src" && fail "the client's environment names a tree: $v"
done
# Starts the installed client in the background (pid in $pid, output in $work/$1.log); the rest are its
# arguments. Inside the namespace, empty file systems cover the build tree and the source tree first.
start_client() {
  local log=$work/$1.log
  shift
  (cd "$work" && exec "${namespace[@]}" /bin/sh -c '
     mount -t tmpfs -o size=16k,mode=0500 qv-hidden-build "$1" && mount -t tmpfs -o size=16k,mode=0500 qv-hidden-source "$2" ||
       { echo "cannot hide the trees"; exit 97; }
     [ -z "$(ls -A "$1" 2>/dev/null)" ] || { echo "the build tree is still visible"; exit 97; }
     echo "the build and source trees are hidden"
     shift 2
     exec "$@"' sh "$build" "$src" "${client_env[@]}" "$client" "$@") >"$log" 2>&1 &
  pid=$!
}
await_log() { # PATTERN LOG SECONDS
  for _ in $(seq $(($3 * 20))); do grep -q "$1" "$2" && return 0; kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  grep -q "$1" "$2"
}

# The login window: its web pages come from the installed module; then the password is typed and the main
# window comes (a screenshot of each).
start_client signin
await_log 'Local server init ok!' "$work/signin.log" 30 || fail "the installed client did not launch"
grep -q 'the build and source trees are hidden' "$work/signin.log" || fail "the trees were not hidden"
mapped=""
for _ in $(seq 600); do
  grep -q " $module\$" "/proc/$pid/maps" 2>/dev/null && { mapped=yes; break; }
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
[ -n "$mapped" ] || fail "the installed client did not load $module"
grep -qF -e "$build/" -e "$src/" "/proc/$pid/maps" && fail "the installed client mapped a file of a tree"
tr '\0' '\n' <"/proc/$pid/environ" | grep -F -e "$build" -e "$src" && fail "the client's environment names a tree"
"$grab" "$work/login.png" >"$work/grab.log" 2>&1 || fail "no screenshot of the login window"
cp "$work/login.png" "$screens/road-package-installed-login.png"
grep -q 'web pages are unavailable' "$work/signin.log" && fail "the login window's web pages are unavailable"

# The client's windows as a dock sees them: the icon, and the class the desktop entry names.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$root"/usr/share/applications/*.desktop)
[ -n "$wm_class" ] || fail "the installed desktop entry names no StartupWMClass"
# shown_windows: the mapped top-level windows of the client (X ids).
shown_windows() {
  xwininfo -root -children | awk '$1 ~ /^0x/ {print $1}' | while read -r w; do
    xprop -id "$w" _NET_WM_PID 2>/dev/null | grep -q " = $pid\$" && xwininfo -id "$w" | grep -q 'IsViewable' && echo "$w"
  done
}
# has_icons WINDOW: the window carries the icon at the sizes docks draw.
has_icons() {
  xprop -id "$1" _NET_WM_ICON >"$work/icon.txt"
  for size in 16 32 48 128; do
    grep -q "Icon ($size x $size)" "$work/icon.txt" || return 1
  done
}
# check_windows WHAT: every shown window of the client carries the icon (which comes once the first window
# is painted: waited for up to 10 s) and the class.
check_windows() {
  local w n=0
  for w in $(shown_windows); do
    n=$((n + 1))
    xprop -id "$w" WM_CLASS | grep -q "= \"qvclient\", \"$wm_class\"\$" ||
      fail "$1: its window's class is not the entry's $wm_class: $(xprop -id "$w" WM_CLASS)"
    for _ in $(seq 200); do has_icons "$w" && break; sleep 0.05; done
    has_icons "$w" || fail "$1: its window carries no icon at 16, 32, 48 and 128: $(grep -o 'Icon ([0-9]* x [0-9]*)' "$work/icon.txt" | tr '\n' ' ')"
  done
  [ $n -gt 0 ] || fail "$1: no window of the client is shown"
}
for _ in $(seq 200); do [ -n "$(shown_windows)" ] && break; sleep 0.05; done
check_windows "the login window"
# Drawn with the Chinese face (the default face has none), and Qt's own texts in Chinese.
grep -q '/wqy-microhei\.ttc$' "/proc/$pid/maps" || fail "the client does not draw with the Chinese face"
grep -q '/qtbase_zh_CN\.qm$' "/proc/$pid/maps" || fail "the client did not load Qt's Chinese texts"

"$signin" "$pid" 30 >"$work/x_sign_in.log" 2>&1 || fail "the installed client could not be signed in"
# Signed in, the client measures the machine rooms the platform listed; the home panel's table follows.
await_log 'Remove test speed client: 0' "$work/signin.log" 30 || fail "the signed-in client measured no room"
"$grab" "$work/signed-in.png" >>"$work/grab.log" 2>&1 || fail "no screenshot of the signed-in client"
cp "$work/signed-in.png" "$screens/road-package-installed-signed-in.png"
check_windows "the main window"
kill -0 "$pid" 2>/dev/null || fail "the installed client ended after signing in"
qv_stop_now pid
echo "installed $(dpkg-query --root="$root" -W -f='${Package} ${Version}' qvclient) into $root; signed in"
exit 0
