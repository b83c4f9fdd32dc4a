# Helpers the demo scripts share (sourced, not run): who listens on a port, the
# processes a system root runs, stopping a process by its pid, the demo's
# example requests and its file of console page addresses.

# "pid N (name)" of the process listening on TCP port PORT (any local address),
# "an unknown process" when the port is taken by one this user cannot see,
# nothing when free. ss asks the kernel for the listening socket and its owner
# in one go, so the answer comes at once even on a machine with many open files.
port_holder() {
  local line pid
  line="$(ss -Hltnp "sport = :$1")"
  [ -n "$line" ] || return 0
  pid="$(grep -o -m 1 'pid=[0-9]*' <<< "$line" | head -n 1)"
  pid="${pid#pid=}"
  if [ -n "$pid" ]; then
    echo "pid $pid ($(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | cut -c1-120))"
  else
    echo "an unknown process"
  fi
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

# The demo's example requests, one a line as demo/example-requests.txt has them,
# with the demo site's address SITE and the second site's SECOND_SITE filled in.
example_requests() {  # SITE SECOND_SITE
  sed -e '/^#/d' -e "s|@SITE@|$1|g" -e "s|@SECOND_SITE@|$2|g" "$(dirname "${BASH_SOURCE[0]}")/example-requests.txt"
}

# Puts the line "NAME ADDRESS" in the urls file FILE in place of NAME's line, or
# after the others when there is none; without ADDRESS drops NAME's line. The
# file is written whole (renamed into place): a reader never sees half of it.
set_url() {  # FILE NAME [ADDRESS]
  local file="$1" name="$2" address="${3:-}"
  [ -f "$file" ] || : > "$file"
  awk -v name="$name" -v address="$address" '
    $1 == name { if (address != "") print name " " address; done = 1; next }
    { print }
    END { if (!done && address != "") print name " " address }' "$file" > "$file.new"
  mv "$file.new" "$file"
}
