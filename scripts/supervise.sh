#!/usr/bin/env bash
# Runs the firmware in the current folder and starts it again whenever it ends by itself with
# exit status 0: that is how it asks for a restart (an OCPP version switch, a reset the CSMS
# asked for), leaving the start to its supervisor as systemd does on a station.
#
#   scripts/supervise.sh FIRMWARE [ARGS...]
#
# Ctrl+C (SIGINT) or SIGTERM stops the firmware in order and ends the loop for good. Any other
# end (a status other than 0, a signal) is a crash: the loop stops and says why, so that a
# firmware that cannot start does not restart for ever. The exit status is the firmware's.
set -uo pipefail

if [ $# -lt 1 ]; then
  echo "usage: scripts/supervise.sh FIRMWARE [ARGS...]" >&2
  exit 2
fi

# Seconds between an asked-for end and the next start.
restart_delay="${ZARN_RESTART_DELAY_S:-1}"

stopping=0
pid=""
# The firmware runs in a session of its own, so that a terminal's Ctrl+C reaches it once, passed
# on by this script (a second Ctrl+C is passed on too: the firmware's forced exit).
on_signal() {
  stopping=1
  [ -n "$pid" ] && kill "-$1" "$pid" 2>/dev/null
}
trap 'on_signal INT' INT
trap 'on_signal TERM' TERM

while :; do
  # A child of this non-interactive shell leads no process group, so setsid runs the firmware
  # in place: $! is the firmware itself.
  setsid "$@" &
  pid=$!
  # A trapped signal interrupts `wait`; wait again until the firmware itself has ended.
  while :; do
    wait "$pid"
    status=$?
    kill -0 "$pid" 2>/dev/null || break
  done
  pid=""
  if [ "$stopping" -eq 1 ]; then
    echo "[supervise] firmware stopped (exit status $status)" >&2
    exit "$status"
  fi
  if [ "$status" -ne 0 ]; then
    if [ "$status" -gt 128 ]; then
      echo "[supervise] firmware ended by signal $((status - 128)); not starting it again" >&2
    else
      echo "[supervise] firmware failed with exit status $status; not starting it again" >&2
    fi
    exit "$status"
  fi
  echo "[supervise] firmware asked for a restart; starting it again in ${restart_delay} s" >&2
  sleep "$restart_delay" &
  wait $! 2>/dev/null
  [ "$stopping" -eq 1 ] && exit 0
done
