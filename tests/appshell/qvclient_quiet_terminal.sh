#!/usr/bin/env bash
# The terminal stays quiet on a short road: the real client is started against the local test cloud on a
# private Xvfb, signed in with real X input, left until the home panel's speed tests have run, and ended
# with SIGTERM; once with the password, once by WeChat and once by QQ (their pages, whose addresses carry the
# device identity, fail to load: the test cloud resets their connections). Its terminal (standard output and
# error) gets a handful of lines at most and names neither the machine's MAC addresses nor its network
# interfaces; its debug lines are in the log files of its state folder (qvclient.log, volog.txt), which name
# no MAC address either, nor the account signed in. With the account web service out of reach (its address a
# port nobody listens on) the terminal gets one line that says so, not one a request; with the tunnel's local
# ports held by another program (another user's client), one line that says what that means. Then the same
# launch with --verbose and with QV_VERBOSE=1 brings the debug lines to the terminal, which still name no MAC
# address.
# Usage: qvclient_quiet_terminal.sh PATH_TO_QVCLIENT PATH_TO_CLOUDSIM PATH_TO_X_SIGN_IN
set -uo pipefail
client=$1
cloudsim=$2
signin=$3
. "$(dirname "$0")/../support/shell_kit.sh"
qv_client_desktop pid
unset QV_VERBOSE
state=$QV_HOME_OVERRIDE/.local/state/QVClient
# At most this many lines on the terminal for the whole road (warnings of the desktop's own, a quit line).
max_lines=8

# The tunnel's local proxy and gateway on ports of their own: a client elsewhere on the machine holding the
# usual ones would put its errors on this terminal.
read -r proxy_port gateway_port < <(python3 -c 'import socket
s=[socket.socket() for _ in range(2)]
[x.bind(("127.0.0.1", 0)) for x in s]
print(*[x.getsockname()[1] for x in s])')
export QV_TEST_PROXY_PORT=$proxy_port QV_TEST_UDPGW_PORT=$gateway_port
# The QR code counts as scanned only once the client has asked for the way's page: on a busy machine the page
# may take longer to be asked for than a person takes to scan, and the sign-in would close it unasked.
qv_start_cloud "$cloudsim" --client-home "$QV_HOME_OVERRIDE" --web-fault newPcWxLogin/index:reset \
  --web-fault qq/test:reset --qr-scan-after-page || { echo "the test cloud did not start"; cat "$work/cloud.log"; exit 1; }

fail() { echo "FAIL: $*"; for f in "$work"/*.log "$state"/qvclient.log "$state"/volog.txt; do [ -s "$f" ] && { echo "--- $f"; tail -n 40 "$f"; }; done; exit 1; }
# await PATTERN FILE...: waits (up to 90 s: a busy machine) for a line in one of the files.
await() {
  local pattern=$1; shift
  for _ in $(seq 1800); do grep -qs -- "$pattern" "$@" && return 0; kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  grep -qs -- "$pattern" "$@"
}
# The machine's identifiers: every interface's hardware address (all-zero ones aside) and name.
macs=()
names=()
for dev in /sys/class/net/*; do
  names+=("${dev##*/}")
  mac=$(cat "$dev/address" 2>/dev/null)
  [ -n "$mac" ] && [ "$mac" != 00:00:00:00:00:00 ] && macs+=("$mac")
done
# names_machine FILE: the file names a MAC address (any case, with colons, percent-encoded colons or dashes)
# or an interface (other than loopback's "lo", a syllable of many words) as a word of its own.
names_machine() {
  local m n mac='([0-9a-f]{2}([:-]|%3a)){5}[0-9a-f]{2}'
  grep -Eiq "$mac" "$1" && { echo "a MAC address in $1:"; grep -Eio "$mac" "$1" | sort -u | head -3; return 0; }
  for m in ${macs[@]+"${macs[@]}"}; do grep -qiF "${m//:/}" "$1" && { echo "$m (without colons) in $1"; return 0; }; done
  for n in ${names[@]+"${names[@]}"}; do
    [ "$n" = lo ] && continue
    grep -qw -- "$n" "$1" && { echo "the interface name $n in $1"; return 0; }
  done
  return 1
}

# names_account FILE: the file names the account signed in (as a word of its own).
names_account() {
  grep -qw -- "$QV_CLOUDSIM_ACCOUNT" "$1" && { echo "the account $QV_CLOUDSIM_ACCOUNT in $1:"; grep -w -- "$QV_CLOUDSIM_ACCOUNT" "$1" | head -3; return 0; }
  return 1
}

# road WAY [VARIABLE=VALUE...]: the road, as a user starts the client (no option), signed in by WAY (password,
# wechat or qq) with the variables given; its terminal is checked, and the log files.
road() {
  local way=$1 lines
  shift
  : >"$work/terminal.log"
  env QT_QPA_PLATFORM=xcb "$@" "$client" >"$work/terminal.log" 2>&1 &
  pid=$!
  # A command typed before the engine's channel is up is not delivered: the user types once it is.
  await 'Local server init ok!' "$state/volog.txt" || fail "the client did not launch (no engine line in volog.txt)"
  "$signin" "$pid" 60 "$way" || fail "the client could not be signed in by $way"
  # The home panel measures the machine rooms once signed in.
  await 'begin test speed' "$state/volog.txt" || fail "no speed test after signing in by $way"
  await 'TestSpeed release' "$state/volog.txt" || fail "the speed tests did not end after signing in by $way"
  qv_stop_now pid
  lines=$(wc -l <"$work/terminal.log")
  echo "terminal: $lines lines on the road by $way"
  cat "$work/terminal.log"
  [ "$lines" -le "$max_lines" ] || fail "$lines lines on the terminal (at most $max_lines) by $way"
  names_machine "$work/terminal.log" && fail "the terminal names the machine (by $way)"
  names_account "$work/terminal.log" && fail "the terminal names the account (by $way)"
  for f in "$state/qvclient.log" "$state/volog.txt"; do
    [ -s "$f" ] || fail "no log file $f"
    names_machine "$f" && fail "a log file names the machine (by $way)"
    names_account "$f" && fail "a log file names the account (by $way)"
  done
  : >"$state/volog.txt"
}
road password
for way in wechat qq; do
  road "$way"
  # The way's page failed, and its first step went with the device identity: both left a line.
  page=newPcWxLogin/index.php step='step _UDID'
  [ "$way" = qq ] && page=qq/test.php step='step1 UDID'
  grep -q "load of .*$page.* failed" "$state/qvclient.log" || fail "the $way page did not fail to load"
  grep -q "$step" "$state/qvclient.log" || fail "no line of the $way first step in qvclient.log"
done
# The tunnel's local ports held by another program: one line, naming both, and none of the services' errors.
python3 -c 'import socket, sys, time
held = []
for port in sys.argv[1:]:
    s = socket.socket(); s.bind(("127.0.0.1", int(port))); s.listen(); held.append(s)
print("held", flush=True)
time.sleep(3600)' "$proxy_port" "$gateway_port" >"$work/holder.log" 2>&1 &
holder=$!
qv_stop_on_exit KILL holder
for _ in $(seq 100); do grep -q held "$work/holder.log" && break; sleep 0.05; done
road password
kill "$holder"; wait "$holder" 2>/dev/null; holder=""
grep -q "ERROR(" "$work/terminal.log" && fail "the tunnel's errors reached the terminal"
n=$(grep -cE "127\.0\.0\.1:($proxy_port and $gateway_port|$gateway_port and $proxy_port) are held by another program" \
     "$work/terminal.log")
[ "$n" -eq 1 ] || fail "the ports held were said $n times on the terminal"

# The account web service out of reach (the client's settings name a port nobody listens on): every page and
# activity asks it in vain, and the terminal says so once.
closed=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
settings=$QV_HOME_OVERRIDE/.config/QVClient/UserDefaults.plist
cp "$settings" "$work/settings.plist"
sed -i "s#${QV_ACCOUNT_SERVICE_URL%/}#http://127.0.0.1:$closed#g" "$settings"
grep -q "127.0.0.1:$closed" "$settings" || fail "the web service's address is not in $settings"
road password
cp "$work/settings.plist" "$settings"
n=$(grep -c "web service at 127.0.0.1:$closed cannot be used" "$work/terminal.log")
[ "$n" -eq 1 ] || fail "the web service out of reach was said $n times on the terminal"
grep -q "request failed" "$work/terminal.log" && fail "each failed request reached the terminal"
grep -q "request failed" "$state/qvclient.log" || fail "the failed requests are not in the log file"

# The debug lines went to the files: the bridge's trace lines to the application's, the engine's to its own.
grep -q 'Mac: \[' "$state/qvclient.log" || fail "no trace line of the application in qvclient.log"
# An info line the launch writes (no tray on the private X server): not one of the quit's, which a busy
# machine may cut short at the quit's deadline.
info_line='status menu: this desktop has no system tray'
grep -q "$info_line" "$state/qvclient.log" || fail "no info line in qvclient.log"
grep -q 'Local server init ok!' "$work/terminal.log" && fail "an engine debug line reached the terminal"
grep -q "$info_line" "$work/terminal.log" && fail "an info line reached the terminal"
# The browser engine says at every start that it found no OpenGL to draw with: the pages are drawn in software
# all the same, so the line is a debug line of the file.
engine_line='No suitable graphics backend found'
grep -q "debug: $engine_line" "$state/qvclient.log" || fail "the engine's graphics line is not a debug line of the file"
grep -q "$engine_line" "$work/terminal.log" && fail "the engine's graphics line reached the terminal"

# --- Asked for: the same debug lines on the terminal, with the option and with the variable.
for way in option variable; do
  : >"$work/verbose.log"
  if [ $way = option ]; then
    QT_QPA_PLATFORM=xcb "$client" --verbose >"$work/verbose.log" 2>&1 &
  else
    QT_QPA_PLATFORM=xcb QV_VERBOSE=1 "$client" >"$work/verbose.log" 2>&1 &
  fi
  pid=$!
  await 'Local server init ok!' "$work/verbose.log" || fail "with the $way, the engine's lines did not reach the terminal"
  await 'Mac: \[' "$work/verbose.log" || fail "with the $way, the application's trace lines did not reach the terminal"
  await "$info_line" "$work/verbose.log" || fail "with the $way, the info lines did not reach the terminal"
  qv_stop_now pid
  echo "terminal with the $way: $(wc -l <"$work/verbose.log") lines"
  names_machine "$work/verbose.log" && fail "with the $way, the terminal names the machine"
done
exit 0
