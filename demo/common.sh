# Helpers the demo scripts share (sourced, not run): who listens on a port, the
# processes a system root runs, and stopping a process by its pid.

# "pid N (name)" of the process listening on loopback TCP port PORT, "an unknown
# process" when the port is taken by one this user cannot see, nothing when free.
port_holder() {
  local port="$1" hex inode pid fd
  hex="$(printf ':%04X' "$port")"
  # Local address column 2, state column 4 (0A: listening), inode column 10.
  inode="$(awk -v p="$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { print $10; exit }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null)"
  [ -n "$inode" ] || return 0
  for fd in /proc/[0-9]*/fd/*; do
    if [ "$(readlink "$fd" 2>/dev/null)" = "socket:[$inode]" ]; then
      pid="${fd#/proc/}"
      pid="${pid%%/*}"
      echo "pid $pid ($(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | cut -c1-120))"
      return 0
    fi
  done
  echo "an unknown process"
}

# True while PID names a living process that is not a zombie.
alive() {
  local state
  state="$(awk '/^State:/ { print $2 }' "/proc/$1/status" 2>/dev/null)"
  [ -n "$state" ] && [ "$state" != Z ]
}

# The kernel's start time of PID in clock ticks (field 22 of its stat line).
start_time() {
  sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | awk '{ print $20 }'
}

# The pids of the services of ROOT that the service control manager recorded as
# running, one a line: each shim that is still the process recorded (its start
# time matches) and the program it runs.
service_pids() {
  local state shim start program
  for state in "$1"/scm/*.state; do
    [ -f "$state" ] || continue
    grep -q '^state=1$' "$state" && continue  # stopped
    shim="$(awk -F= '$1 == "shim_pid" { print $2 }' "$state")"
    start="$(awk -F= '$1 == "shim_start" { print $2 }' "$state")"
    program="$(awk -F= '$1 == "program_pid" { print $2 }' "$state")"
    [ -n "$shim" ] && [ "$shim" -gt 0 ] && alive "$shim" && [ "$(start_time "$shim")" = "$start" ] || continue
    echo "$shim"
    if [ -n "$program" ] && [ "$program" -gt 0 ] &&
      [ "$(awk '/^PPid:/ { print $2 }' "/proc/$program/status" 2>/dev/null)" = "$shim" ]; then
      echo "$program"
    fi
  done
}

# Every pid the demo on ROOT started that still lives, one a line: its consoles
# and statistics writer (ROOT/demo/pids holds each with its start time, so that
# a pid the system gave to another process since is left alone), its services'
# shims and programs.
running_pids() {
  local pid start
  {
    if [ -f "$1/demo/pids" ]; then
      while read -r pid start; do
        [ -n "$pid" ] && alive "$pid" && { [ -z "$start" ] || [ "$(start_time "$pid")" = "$start" ]; } &&
          echo "$pid"
      done < "$1/demo/pids"
    fi
    service_pids "$1"
  } | sort -un
}

# Sends SIGTERM to PID and waits up to SECONDS (default 15) for it to end; then SIGKILL.
stop_pid() {
  local pid="$1" limit="${2:-15}"
  alive "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 1 $((limit * 10))); do
    alive "$pid" || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
}
