// State files: "name=value" lines, written whole, read under the SCM lock.
#include "platform/scm/service_state.h"

#include <time.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/event_log.h"
#include "platform/scm/service_config.h"
#include "platform/sysroot.h"

namespace platform::scm {
namespace {

// Keeps each service's run state in a small text file and corrects it against the kernel's process
// table. save_state writes the field names that recorded_state parses back, so the two must change
// together. current_state adds the liveness check: a recorded shim that no longer matches its pid
// and start time is rewritten as STOPPED, logged, and passed to finish_stop, which may delete the
// service. None of these functions takes StateLock, so the caller holds it from the read to the
// save that follows.
constexpr DWORD EVENT_SERVICE_TERMINATED = 7034;

std::filesystem::path state_file(std::string_view name) {
  return scm_folder() / (state_key(name) + ".state");
}

// Text without leading digits gives 0, so a damaged value reads as zero instead of failing the
// load.
uint64_t number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

}  // namespace

std::filesystem::path scm_folder() { return platform::system_root() / "scm"; }

std::filesystem::path log_file(std::string_view name) {
  return scm_folder() / "logs" / (state_key(name) + ".log");
}

// The comma expression creates the folder before lock_ is built, because the lock file lives
// inside it. A folder that cannot be created throws; a lock that was not taken shows only in
// held().
StateLock::StateLock() : lock_((std::filesystem::create_directories(scm_folder()), scm_folder() / ".lock")) {}

RunState recorded_state(std::string_view name) {
  RunState state;
  std::string text;
  // When the file cannot be read the defaults stand: STOPPED, exit code 0, no shim.
  if (!platform::read_whole_file(state_file(name), text)) return state;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string field = line.substr(0, equals);
    uint64_t value = number(line.substr(equals + 1));
    if (field == "state")
      state.state = static_cast<DWORD>(value);
    else if (field == "controls")
      state.controlsAccepted = static_cast<DWORD>(value);
    else if (field == "win32_exit")
      state.win32ExitCode = static_cast<DWORD>(value);
    else if (field == "specific_exit")
      state.specificExitCode = static_cast<DWORD>(value);
    else if (field == "checkpoint")
      state.checkPoint = static_cast<DWORD>(value);
    else if (field == "wait_hint")
      state.waitHint = static_cast<DWORD>(value);
    else if (field == "shim_pid")
      state.shimPid = static_cast<pid_t>(value);
    else if (field == "shim_start")
      state.shimStartTime = value;
    else if (field == "program_pid")
      state.programPid = static_cast<pid_t>(value);
    else if (field == "handler")
      state.hasHandler = value != 0;
    else if (field == "stop_requested")
      state.stopRequested = value != 0;
    else if (field == "started_at")
      state.startedAt = value;
  }
  // Only 1 (STOPPED) to 4 (RUNNING) are kept. A stored 0 or 7 becomes STOPPED, while the other
  // fields stay as read.
  if (state.state < SERVICE_STOPPED || state.state > SERVICE_RUNNING) state.state = SERVICE_STOPPED;
  return state;
}

bool save_state(std::string_view name, const RunState& state) {
  std::ostringstream out;
  out << "state=" << state.state << "\ncontrols=" << state.controlsAccepted
      << "\nwin32_exit=" << state.win32ExitCode << "\nspecific_exit=" << state.specificExitCode
      << "\ncheckpoint=" << state.checkPoint << "\nwait_hint=" << state.waitHint
      << "\nshim_pid=" << state.shimPid << "\nshim_start=" << state.shimStartTime
      << "\nprogram_pid=" << state.programPid << "\nhandler=" << (state.hasHandler ? 1 : 0)
      << "\nstop_requested=" << (state.stopRequested ? 1 : 0) << "\nstarted_at=" << state.startedAt << "\n";
  return platform::write_file_atomically(state_file(name), out.str());
}

void finish_stop(std::string_view name) {
  ServiceConfig config;
  if (read_service_config(name, config) == ERROR_SUCCESS && config.markedForDeletion) {
    remove_service_key(config.name);
    std::error_code ec;
    std::filesystem::remove(state_file(name), ec);
  }
}

RunState current_state(std::string_view name) {
  RunState state = recorded_state(name);
  if (state.state == SERVICE_STOPPED || is_alive(state.shimPid, state.shimStartTime)) return state;
  // The shim died without recording the end: the service ended abnormally.
  state = RunState{
      .state = SERVICE_STOPPED, .win32ExitCode = ERROR_PROCESS_ABORTED, .startedAt = state.startedAt};
  // Saved before logging, so the next call returns early on STOPPED and adds no second log entry.
  // finish_stop comes last because it may remove the file written here.
  save_state(name, state);
  platform::write_event_log("Service Control Manager", EVENTLOG_ERROR_TYPE, EVENT_SERVICE_TERMINATED,
                            "The " + std::string(name) + " service terminated unexpectedly.");
  finish_stop(name);
  return state;
}

SERVICE_STATUS to_status(const RunState& state) {
  return SERVICE_STATUS{
      SERVICE_WIN32_OWN_PROCESS, state.state,      state.controlsAccepted, state.win32ExitCode,
      state.specificExitCode,    state.checkPoint, state.waitHint};
}

uint64_t process_start_time(pid_t pid) {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return 0;
  // The command name may hold blanks and ')': the fields follow its last ')'.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  fields >> field;  // field 3: the process state
  // A zombie keeps its pid and stat entry until it is reaped, so it has to be ruled out by its
  // state letter.
  if (field == "Z" || field == "X") return 0;
  // Starts at 4 because the state letter was field 3; the loop leaves field 22, the start time, in
  // field.
  for (int index = 4; index <= 22; ++index) {
    if (!(fields >> field)) return 0;
  }
  return number(field);
}

// The pid alone could belong to a later process, so the start time must match too. A startTime of
// 0 is refused first: process_start_time also returns 0 for a missing process, and 0 == 0 would
// pass for life.
bool is_alive(pid_t pid, uint64_t startTime) {
  return pid > 0 && startTime != 0 && process_start_time(pid) == startTime;
}

uint64_t wall_clock_ns() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace platform::scm
