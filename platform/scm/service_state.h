// The run state of a service: one small file per service under scm/, read
// and written under scm/.lock, and judged against the living processes.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/atomic_file.h"
#include "platform/scm/scm.h"

namespace platform::scm {

struct RunState {
  DWORD state = SERVICE_STOPPED;
  DWORD controlsAccepted = 0;
  DWORD win32ExitCode = 0;
  DWORD specificExitCode = 0;
  DWORD checkPoint = 0;
  DWORD waitHint = 0;
  pid_t shimPid = 0;
  uint64_t shimStartTime = 0;  // the kernel's start time of shimPid, in clock ticks
  pid_t programPid = 0;
  bool hasHandler = false;     // the program registered a control handler
  bool stopRequested = false;  // a stop was sent; late "ready" reports are ignored
  uint64_t startedAt = 0;      // wall clock of the last start, in ns: the start order
};

std::filesystem::path scm_folder();
std::filesystem::path log_file(std::string_view name);

// Holds scm/.lock; every read-modify-write of a state file happens under it.
class StateLock {
 public:
  StateLock();
  bool held() const { return lock_.held(); }

 private:
  platform::FileLock lock_;
};

// The state as recorded, with a dead shim turned into STOPPED with 1067 (the
// change is written back, logged to the event log once, and a service marked
// for deletion is removed). Call with the StateLock held.
RunState current_state(std::string_view name);
bool save_state(std::string_view name, const RunState& state);
// The recorded state with no liveness check (StateLock held).
RunState recorded_state(std::string_view name);
// Called when the service has stopped for good: removes its configuration
// when it was marked for deletion (StateLock held).
void finish_stop(std::string_view name);

SERVICE_STATUS to_status(const RunState& state);

// The kernel's start time of a living, non-zombie process; 0 when none.
uint64_t process_start_time(pid_t pid);
bool is_alive(pid_t pid, uint64_t startTime);
uint64_t wall_clock_ns();

}  // namespace platform::scm
