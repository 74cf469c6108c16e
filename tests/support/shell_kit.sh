# Sourced by the test scripts under tests/ (from their own folder: . "$(dirname "$0")/../support/shell_kit.sh"):
# a work folder that goes when the script ends, a private X server, the local test cloud, and the processes
# a script started stopped when it ends, whichever way it ends (its last line, a failed step, a signal).
#   qv_work_folder              sets work to a fresh folder (its real path); from then on, when the script
#                               ends: the processes named with qv_stop_on_exit are stopped (in the order
#                               named), then the test cloud, then the X server (as qv_stop_now stops it), and
#                               the folder is removed
#   qv_stop_on_exit SIG VAR     when the script ends, sends SIG to the process whose number VAR holds then
#                               (none when VAR is empty or unset) and waits for it, 15 s at most: then it is
#                               killed, said, and the script's status is 1
#   qv_start_xvfb WxHxD [ARG...]
#                               a private Xvfb of that screen (log: $work/xvfb.log), given the ARGs too; exports
#                               DISPLAY; status 1 when it ended without a display or had none within 60 s
#   qv_start_cloud PROGRAM ARG...
#                               the test cloud PROGRAM ARG... --env-file $work/cloud.env (output: $work/cloud.log);
#                               status 0 once its settings name the web service (within 10 s), and they are
#                               then exported; status 1 otherwise
#   qv_client_desktop VAR       what a script that starts the client sets up first: qv_work_folder, the
#                               client's home in it (exported as QV_HOME_OVERRIDE), the process whose number
#                               VAR holds (emptied now) killed when the script ends, and a private Xvfb of
#                               1280x800x24; the script ends (status 1, with the X server's log) when that
#                               did not start
#   qv_stop_now VAR             sends SIGTERM to the process whose number VAR holds, gives it 5 s to end
#                               (then SIGKILL), reaps it and empties VAR
#   qv_launched VAR LOG         waits until the client whose number VAR holds has launched and is at rest: its
#                               engine connected ("Local server init ok!" in LOG, --verbose), then its login
#                               pane's page come or failed, or its web pages unavailable (the pane's web view
#                               is made after the first paint and holds the event loop while the web engine
#                               starts, seconds on a busy machine: a signal then meets the quit deadline
#                               instead of the orderly way out); 30 s for each; status 1, with LOG printed,
#                               when the engine line did not come or the client ended
#   qv_quits_orderly VAR SIG LOG
#                               sends SIG to the client whose number VAR holds and gives it 15 s to end; once
#                               ended it is reaped and VAR emptied; status 1, with what went wrong and LOG printed,
#                               when it still runs or its exit status is not 0
# Each status is the caller's to act on: the messages and exit codes are the script's own.

qv_stops=()
qv_cloud=""
qv_xvfb=""

qv_cleanup() {
  local entry var p stuck=0
  for entry in ${qv_stops[@]+"${qv_stops[@]}"}; do
    var=${entry#*:}
    p=${!var:-}
    [ -n "$p" ] && kill -s "${entry%%:*}" "$p" 2>/dev/null || continue
    # The client ends within two seconds of a quit signal (its own deadline): 15 s without an end is a fault,
    # said here rather than left to the test's time limit.
    for _ in $(seq 300); do kill -0 "$p" 2>/dev/null || break; sleep 0.05; done
    if kill -0 "$p" 2>/dev/null; then
      echo "process $p ($var) still running 15 s after SIG${entry%%:*}; killed"
      kill -s KILL "$p" 2>/dev/null
      stuck=1
    fi
    wait "$p" 2>/dev/null
  done
  [ -n "$qv_cloud" ] && kill "$qv_cloud" 2>/dev/null && wait "$qv_cloud" 2>/dev/null
  # Xvfb now and then lets a SIGTERM go by (one that comes while it resets, its last client gone): it gets 5 s.
  qv_stop_now qv_xvfb
  rm -rf "$work"
  [ $stuck -eq 0 ] || exit 1
}

qv_work_folder() {
  work=$(mktemp -d)
  work=$(realpath "$work")
  trap qv_cleanup EXIT
}

qv_stop_on_exit() {
  qv_stops+=("$1:$2")
}

qv_client_desktop() {
  qv_work_folder
  printf -v "$1" '%s' ""
  qv_stop_on_exit KILL "$1"
  export QV_HOME_OVERRIDE="$work/home"
  mkdir -p "$QV_HOME_OVERRIDE"
  qv_start_xvfb 1280x800x24 || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
}

qv_stop_now() {
  local p=${!1:-}
  [ -n "$p" ] || return 0
  kill -s TERM "$p" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$p" 2>/dev/null
  wait "$p" 2>/dev/null
  printf -v "$1" '%s' ""
}

# qv_poll TRIES COMMAND...: runs COMMAND every 50 ms until it succeeds, TRIES times and once more at the end;
# its last status.
qv_poll() {
  local tries=$1
  shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.05; done
  "$@"
}

qv_start_xvfb() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp "${@:2}" >"$work/xvfb.log" 2>&1 &
  qv_xvfb=$!
  # It writes its display number once it listens. Its start (the keyboard map compiled among other things)
  # takes seconds on a busy machine: the wait ends when the number comes or Xvfb has ended, 60 s at most.
  for _ in $(seq 1200); do
    test -s "$work/display" && break
    kill -0 "$qv_xvfb" 2>/dev/null || break
    sleep 0.05
  done
  test -s "$work/display" || return 1
  export DISPLAY=":$(head -n1 "$work/display")"
}

qv_start_cloud() {
  "$@" --env-file "$work/cloud.env" >"$work/cloud.log" 2>&1 &
  qv_cloud=$!
  qv_poll 200 test -s "$work/cloud.env"
  grep -q '^QV_ACCOUNT_SERVICE_URL=' "$work/cloud.env" 2>/dev/null || return 1
  set -a
  . "$work/cloud.env"
  set +a
}

qv_launched() {
  local p=${!1:-} line
  for line in 'Local server init ok!' 'qv\.webpane: load of|web pages are unavailable'; do
    for _ in $(seq 600); do
      grep -qE -- "$line" "$2" && break
      kill -0 "$p" 2>/dev/null || break
      sleep 0.05
    done
    if ! kill -0 "$p" 2>/dev/null; then
      echo "the client ended while it launched"; cat "$2"; return 1
    fi
  done
  grep -q 'Local server init ok!' "$2" && return 0
  echo "the client did not launch (no engine line within 30 s)"; cat "$2"; return 1
}

qv_quits_orderly() {
  local p=${!1:-} rc
  kill -s "$2" "$p"
  for _ in $(seq 300); do kill -0 "$p" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$p" 2>/dev/null; then
    echo "the client is still running 15 s after SIG$2"; cat "$3"; return 1
  fi
  wait "$p"
  rc=$?
  printf -v "$1" '%s' ""
  if [ $rc -ne 0 ]; then
    echo "exit status $rc after SIG$2 (want 0)"; cat "$3"; return 1
  fi
}
