#!/usr/bin/env bash
# Another program of the user's locks the client's model database (NX.sqlite; an exclusive transaction,
# as the sqlite3 shell's BEGIN EXCLUSIVE takes it) once the client has begun to store the flood of notices
# the platform sends at the sign-in, and holds it: the window's thread never waits for the lock (it is never seen sleeping in the database's
# wait for a lock while the notices are judged and stored), and Ctrl+Q, pressed with real X input, ends the
# client the orderly way with the lock still held.
# The client is pointed at the local test cloud as scripts/run points it; the X11 platform is forced here.
# Usage: qvclient_notice_lock.sh PATH_TO_QVCLIENT PATH_TO_CLOUDSIM PATH_TO_X_SIGN_IN PATH_TO_X_QUIT
#                                PATH_TO_DATABASE_LOCK_HOLDER
set -uo pipefail
client=$1
cloudsim=$2
signin=$3
quit=$4
holder=$5
. "$(dirname "$0")/../support/shell_kit.sh"
qv_client_desktop pid
holder_pid=""
qv_stop_on_exit TERM holder_pid

if ! qv_start_cloud "$cloudsim" --notice-flood 40000 --client-home "$QV_HOME_OVERRIDE"; then
  echo "the test cloud did not start with its web service"; cat "$work/cloud.log"; exit 1
fi

QT_QPA_PLATFORM=xcb QV_VERBOSE=1 "$client" >"$work/client.log" 2>&1 &
pid=$!
# A command given before the engine's channel is up is not delivered: the user types once it is.
if ! qv_poll 600 grep -q 'Local server init ok!' "$work/client.log"; then
  echo "the client did not launch"; cat "$work/client.log"; exit 1
fi

# The lock, taken as soon as the client has made its notice table (the flood's first notices) and held to
# the end, while the rest of the flood comes.
database="$QV_HOME_OVERRIDE/.cache/QVClient/NX/NX.sqlite"
"$holder" "$database" >"$work/holder.log" 2>&1 </dev/null &
holder_pid=$!

if ! "$signin" "$pid" 60; then
  echo "the client could not be signed in"; cat "$work/client.log"; exit 1
fi
if ! qv_poll 600 grep -q '^locked' "$work/holder.log"; then
  echo "the database was never locked"; cat "$work/holder.log"; exit 1
fi

# The window's thread (the process's first) as the kernel shows it: the first field of its syscall file is
# the call it is blocked in. The database's wait for a lock sleeps (clock_nanosleep, 230; nanosleep, 35); the
# window's thread otherwise waits in its event loop's poll, never in a sleep.
samples=0
slept=0
sample() {
  local call
  call=$(cut -d' ' -f1 "/proc/$pid/task/$pid/syscall" 2>/dev/null) || return 1
  samples=$((samples + 1))
  case "$call" in
    230|35) slept=$((slept + 1)) ;;
  esac
}
# While the sign-in's notices come and are judged against the locked database (3 s of samples).
for _ in $(seq 150); do sample || break; sleep 0.02; done

if ! "$quit" "$pid" 60; then
  echo "no main window to quit"; cat "$work/client.log"; exit 1
fi
pressed=$(date +%s%N)
# A generous bound: a quit that hangs is what it catches, not a quit that takes its time.
for _ in $(seq 1500); do
  kill -0 "$pid" 2>/dev/null || break
  sample
  sleep 0.02
done
if kill -0 "$pid" 2>/dev/null; then
  echo "the client is still running 30 s after Ctrl+Q with the database locked"; cat "$work/client.log"; exit 1
fi
gone_ms=$(( ($(date +%s%N) - pressed) / 1000000 ))
wait "$pid"
rc=$?
pid=""
echo "gone $gone_ms ms after Ctrl+Q with the database locked (status $rc); the window's thread was seen" \
     "sleeping in $slept of $samples looks"
status=0
if [ "$slept" -ne 0 ]; then
  echo "the window's thread waited for the database's lock"; status=1
fi
if [ "$rc" -ne 0 ]; then
  echo "Ctrl+Q did not end the client the orderly way (status $rc)"; tail -n 40 "$work/client.log"; status=1
fi
exit $status
