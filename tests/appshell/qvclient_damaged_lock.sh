#!/usr/bin/env bash
# The client starts over whatever lock file a crash or another program left behind (empty, garbage, the
# number of a process that is gone, the number of a live process of some other program, a link):
# --screenshot only writes its PNG once the client has started. A client that took such a lock over holds
# it for real: a second launch of that profile hands over to it and ends.
# Usage: qvclient_damaged_lock.sh PATH_TO_QVCLIENT
set -uo pipefail
client=$1
. "$(dirname "$0")/../support/shell_kit.sh"
qv_work_folder
stranger=""
first=""
qv_stop_on_exit TERM first
qv_stop_on_exit TERM stranger
export QT_QPA_PLATFORM=offscreen

# A process number that surely belonged to a process that has ended: a child of ours, reaped.
sh -c 'exit 0' &
gone=$!
wait "$gone"
# A live process that is not a client.
sleep 600 &
stranger=$!

profile() {
  export QV_HOME_OVERRIDE="$work/$1"
  lockdir="$QV_HOME_OVERRIDE/.config/QVClient"
  mkdir -p "$lockdir"
  chmod 700 "$lockdir"
  lock="$lockdir/qvclient.lock"
}

plant() {
  case $1 in
    empty) : >"$lock" ;;
    garbage) head -c 300 /dev/urandom >"$lock" ;;
    gone) printf '%s\nqvclient\n%s\n' "$gone" "$(hostname)" >"$lock" ;;
    stranger) printf '%s\nqvclient\n%s\n' "$stranger" "$(hostname)" >"$lock" ;;
    link) echo keep >"$work/target"; ln -s "$work/target" "$lock" ;;
  esac
}

fail=0
for kind in empty garbage gone stranger link; do
  profile "$kind"
  plant "$kind"
  timeout 30 "$client" --screenshot "$work/$kind.png" >"$work/$kind.log" 2>&1
  rc=$?
  if [ $rc -ne 0 ] || [ "$(head -c 4 "$work/$kind.png" 2>/dev/null | od -An -c | tr -d ' ')" != '211PNG' ]; then
    echo "over the $kind lock file the client did not start (rc $rc)"; cat "$work/$kind.log"; fail=1
  fi
done
if [ "$(cat "$work/target")" != keep ]; then
  echo "the planted link's target was changed"; fail=1
fi
if ! kill -0 "$stranger" 2>/dev/null; then
  echo "the other program named in a lock file was touched"; fail=1
fi

# A client that takes a garbage lock over keeps a second launch out; the second hands over and ends.
profile live
plant garbage
"$client" >"$work/first.log" 2>&1 &
first=$!
# The holder writes its own number into the file once it holds the lock.
for _ in $(seq 600); do [ "$(head -n1 "$lock" 2>/dev/null)" = "$first" ] && break; sleep 0.05; done
if [ "$(head -n1 "$lock" 2>/dev/null)" != "$first" ]; then
  echo "the first client did not take the garbage lock over"; cat "$work/first.log"; exit 1
fi
timeout 30 "$client" >"$work/second.log" 2>&1
rc=$?
if [ $rc -ne 0 ] || ! grep -q "already running; brought it to the front" "$work/second.log"; then
  echo "a second launch over a live client did not hand over (rc $rc)"; cat "$work/second.log"; fail=1
fi
if ! kill -0 "$first" 2>/dev/null; then
  echo "the first client ended"; cat "$work/first.log"; fail=1
fi
exit $fail
