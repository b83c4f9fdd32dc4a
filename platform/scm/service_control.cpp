// The manager's side of the Win32 service calls: handles and rights,
// configuration changes, start with dependencies, stop, controls, status.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/scm/channel.h"
#include "platform/scm/launch.h"
#include "platform/scm/refused_rights.h"
#include "platform/scm/scm.h"
#include "platform/scm/service_config.h"
#include "platform/scm/service_state.h"

// Implements the manager's half of the Win32 service API on top of a registry-like configuration
// store and recorded run states. The open and create calls hand out heap handles that carry the
// access asked for, and later calls pass them through checked() before using them. Configuration
// calls read a ServiceConfig, alter it and write it back; start and stop change a RunState under
// StateLock. Starting launches a shim process, and stop signals and controls are addressed to that
// shim. start_service and bring_up call each other so that dependencies run first, and StateLock
// is dropped before the long waits so that states can change meanwhile.
struct SC_HANDLE__ {
  bool manager;
  DWORD access;
  std::string name;  // a service handle: the name as the registry spells it
};

// Stands for the database lock inside the process that took it; what other processes see is the
// file written by LockServiceDatabase.
struct SC_LOCK__ {
  pid_t owner;
};

namespace {

using namespace platform::scm;

// Limit for each dependency separately, so a service with three slow ones can take up to three
// times as long to start.
constexpr int DEPENDENCY_WAIT_MS = 60000;
constexpr int CONTROL_ANSWER_MS = 30000;
constexpr DWORD START_WAIT_HINT = 2000;
constexpr DWORD STOP_WAIT_HINT = 5000;

// Guards liveHandles, the set of addresses given out and not yet closed. Looking an address up
// there never dereferences it, so a closed or made-up handle can be refused without touching its
// memory.
std::mutex handlesLock;
std::set<const void*> liveHandles;

template <typename Handle>
Handle* remember(Handle* handle) {
  std::lock_guard lock(handlesLock);
  liveHandles.insert(handle);
  return handle;
}

bool is_live(const void* handle) {
  std::lock_guard lock(handlesLock);
  return handle != nullptr && liveHandles.count(handle) != 0;
}

// Erasing under the lock succeeds for one caller per handle, so when two threads close the same
// handle only one goes on to delete it.
bool forget(const void* handle) {
  std::lock_guard lock(handlesLock);
  return liveHandles.erase(handle) != 0;
}

template <typename Result>
Result fail(DWORD code, Result result) {
  SetLastError(code);
  return result;
}

// The handle if it is a live one of the wanted kind opened with `rights`.
SC_HANDLE__* checked(SC_HANDLE handle, bool manager, DWORD rights) {
  if (!is_live(handle) || handle->manager != manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if ((handle->access & rights) != rights) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return handle;
}

// The list is a run of NUL-terminated names ended by an empty one: "A\0B\0\0" gives A and B. A
// null list and an empty one both give no names.
std::vector<std::string> parse_dependencies(const char* list) {
  std::vector<std::string> names;
  for (const char* item = list; item != nullptr && *item != '\0'; item += std::strlen(item) + 1)
    names.emplace_back(item);
  return names;
}

std::filesystem::path database_lock_file() { return scm_folder() / ".dblock"; }

// The pid and start time of the process holding the database lock, when it lives.
bool database_locked() {
  std::string text;
  if (!platform::read_whole_file(database_lock_file(), text)) return false;
  char* end = nullptr;
  pid_t pid = static_cast<pid_t>(std::strtol(text.c_str(), &end, 10));
  uint64_t start = std::strtoull(end, nullptr, 10);
  return is_alive(pid, start);
}

// Needs an absolute path to something executable; a relative program path counts as missing, since
// nothing is searched for.
bool program_exists(const ServiceConfig& config) {
  auto words = split_image_path(config.imagePath);
  return words && words->front().front() == '/' && ::access(words->front().c_str(), X_OK) == 0;
}

// Declared early because it and bring_up recurse into each other. The chain holds the services
// being started on the current path, outermost first.
DWORD start_service(const std::string& name, std::vector<std::string>& chain);

// Starts a dependency unless it runs, then waits until it runs.
bool bring_up(const std::string& dependency, std::vector<std::string>& chain, DWORD& error) {
  // With A depending on B and B on A, starting A makes the chain [A], then [A, B]; B's dependency
  // A is found in it and the recursion ends here instead of running forever.
  if (std::any_of(chain.begin(), chain.end(),
                  [&](const std::string& n) { return same_service(n, dependency); })) {
    error = ERROR_CIRCULAR_DEPENDENCY;
    return false;
  }
  DWORD code = start_service(dependency, chain);
  // A cycle keeps its own code all the way up to the caller, while other failures of a dependency
  // are folded into one general code.
  if (code == ERROR_CIRCULAR_DEPENDENCY) {
    error = code;
    return false;
  }
  // Already running here means any state but stopped, so the dependency may still be starting or
  // even stopping; the loop below tells these apart.
  if (code != ERROR_SUCCESS && code != ERROR_SERVICE_ALREADY_RUNNING) {
    error = ERROR_SERVICE_DEPENDENCY_FAIL;
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DEPENDENCY_WAIT_MS);
  for (;;) {
    DWORD state;
    {
      // The lock covers just the read and is released before the sleep, so that others can record
      // the state this loop is waiting for.
      StateLock lock;
      if (!lock.held()) {
        error = ERROR_SERVICE_DATABASE_LOCKED;
        return false;
      }
      state = current_state(dependency).state;
    }
    if (state == SERVICE_RUNNING) return true;
    // Only a pending start is worth waiting for; stopped, stopping or paused fails at once. The
    // state is tested before the clock, so a service found running after the deadline still
    // counts.
    if (state != SERVICE_START_PENDING || std::chrono::steady_clock::now() > deadline) {
      error = ERROR_SERVICE_DEPENDENCY_FAIL;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Returns a Win32 error code, and success means that the start was recorded as pending, not that
// the program runs yet. Callers that need it running must poll, as bring_up does.
DWORD start_service(const std::string& name, std::vector<std::string>& chain) {
  ServiceConfig config;
  if (DWORD error = read_service_config(name, config); error != ERROR_SUCCESS) return error;
  if (config.markedForDeletion) return ERROR_SERVICE_MARKED_FOR_DELETE;
  if (config.startType == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
  {
    // A first check, so that no dependency is started for a service that is locked out or already
    // up. The lock ends with this block because bring_up takes it again and may wait a long time.
    StateLock lock;
    if (!lock.held() || database_locked()) return ERROR_SERVICE_DATABASE_LOCKED;
    if (current_state(name).state != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
  }
  // Pushed before and popped after the dependencies, so the chain is the current path and not
  // everything visited. If A needs B and C, and both need D, D is reached through [A, B] and then
  // [A, C] without looking like a cycle.
  chain.push_back(config.name);
  for (const std::string& dependency : config.dependencies) {
    DWORD error = ERROR_SUCCESS;
    if (!bring_up(dependency, chain, error)) {
      chain.pop_back();
      return error;
    }
  }
  chain.pop_back();
  // Tested after the dependencies are up, so they stay running when the program turns out to be
  // missing.
  if (!program_exists(config)) return ERROR_FILE_NOT_FOUND;

  StateLock lock;
  if (!lock.held()) return ERROR_SERVICE_DATABASE_LOCKED;
  // Asked again because the lock was free while dependencies came up, and another caller may have
  // started this service meanwhile. From here the lock is held until the new state is saved, so
  // two callers cannot both launch a shim.
  if (current_state(name).state != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
  int launchError = 0;
  pid_t shim = launch_detached({shim_program(), config.name}, service_environment(), launchError);
  if (shim < 0) return launchError == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  RunState state;
  state.state = SERVICE_START_PENDING;
  state.waitHint = START_WAIT_HINT;
  state.shimPid = shim;
  // The pid and start time together identify the shim later, for liveness checks and for its
  // control socket's name. Zero means the process could no longer be found.
  state.shimStartTime = process_start_time(shim);
  state.startedAt = wall_clock_ns();
  if (state.shimStartTime == 0) {
    // The shim ended before it could be seen; it could not have run the program.
    state = RunState{.win32ExitCode = ERROR_PROCESS_ABORTED, .startedAt = state.startedAt};
  }
  // A shim without a saved record could not be found or stopped through this interface, so it is
  // killed when the save fails.
  if (!save_state(name, state)) {
    ::kill(shim, SIGKILL);
    return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

// Asks for the stop and returns while it is still pending. No control handler is needed, since the
// request travels as a signal to the shim.
DWORD stop_service(const SC_HANDLE__& service, SERVICE_STATUS& status) {
  std::vector<ServiceConfig> all = read_all_services();
  StateLock lock;
  if (!lock.held()) return ERROR_SERVICE_DATABASE_LOCKED;
  RunState state = current_state(service.name);
  // Filled in before the refusals below, so the caller learns the current status even when the
  // stop is turned down.
  status = to_status(state);
  if (state.state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
  if (state.state == SERVICE_STOP_PENDING) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  // Only direct dependents count, and one that is itself still stopping blocks too. If A needs B
  // and B needs C, stopping C looks at B alone.
  for (const ServiceConfig& dependent : direct_dependents_of(all, service.name)) {
    if (current_state(dependent.name).state != SERVICE_STOPPED) return ERROR_DEPENDENT_SERVICES_RUNNING;
  }
  state.state = SERVICE_STOP_PENDING;
  state.waitHint = STOP_WAIT_HINT;
  state.checkPoint = 0;
  state.stopRequested = true;
  // Saved before the signal goes out, so a failed save leaves the service running undisturbed.
  if (!save_state(service.name, state)) return ERROR_ACCESS_DENIED;
  ::kill(state.shimPid, SIGTERM);
  status = to_status(state);
  return ERROR_SUCCESS;
}

DWORD send_control(const SC_HANDLE__& service, DWORD control, SERVICE_STATUS& status) {
  RunState state;
  {
    // Takes a snapshot and lets go of the lock, because the answer below may take up to 30
    // seconds.
    StateLock lock;
    if (!lock.held()) return ERROR_SERVICE_DATABASE_LOCKED;
    state = current_state(service.name);
  }
  status = to_status(state);
  if (state.state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
  // Answered from the recorded state without asking the shim, so it also works for a service that
  // registered no handler.
  if (control == SERVICE_CONTROL_INTERROGATE) return ERROR_SUCCESS;
  if (!state.hasHandler) return ERROR_INVALID_SERVICE_CONTROL;
  std::string answer = ask_shim(control_socket_name(state.shimPid, state.shimStartTime),
                                "control " + std::to_string(control), CONTROL_ANSWER_MS);
  {
    StateLock lock;
    // The handler may have changed the state, so the status is read again; if the lock cannot be
    // had, the earlier snapshot stays in place.
    if (lock.held()) status = to_status(current_state(service.name));
  }
  if (answer == "ok") return ERROR_SUCCESS;
  // Skips the six characters of the prefix, so "error 5" returns 5. An answer of neither form,
  // including an empty one, is reported as a timeout.
  if (answer.starts_with("error ")) return static_cast<DWORD>(std::strtoul(answer.c_str() + 6, nullptr, 10));
  return ERROR_SERVICE_REQUEST_TIMEOUT;
}

}  // namespace

SC_HANDLE OpenSCManagerA(const char*, const char*, DWORD desiredAccess) {
  std::error_code ec;
  // A file named .deny in the folder refuses every open. The error_code overload reports a failed
  // lookup as absent instead of throwing.
  if (std::filesystem::exists(scm_folder() / ".deny", ec))
    return fail<SC_HANDLE>(ERROR_ACCESS_DENIED, nullptr);
  // The access is stored as asked and enforced later, when checked() compares it with what each
  // call needs.
  return remember(new SC_HANDLE__{true, desiredAccess, {}});
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, const char* name, DWORD desiredAccess) {
  // Any live manager handle will do, whatever its rights; the wanted rights are judged against the
  // service itself, after it is known to exist.
  if (!checked(manager, true, 0)) return nullptr;
  if (name == nullptr || !is_valid_service_name(name)) return fail<SC_HANDLE>(ERROR_INVALID_NAME, nullptr);
  ServiceConfig config;
  if (DWORD error = read_service_config(name, config); error != ERROR_SUCCESS)
    return fail<SC_HANDLE>(error, nullptr);
  if ((desiredAccess & refused_rights(name)) != 0) return fail<SC_HANDLE>(ERROR_ACCESS_DENIED, nullptr);
  return remember(new SC_HANDLE__{false, desiredAccess, name});
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, const char* name, const char* displayName, DWORD desiredAccess,
                         DWORD, DWORD startType, DWORD, const char* binaryPathName,
                         const char* loadOrderGroup, DWORD*, const char* dependencies,
                         const char* serviceStartName, const char*) {
  if (!checked(manager, true, SC_MANAGER_CREATE_SERVICE)) return nullptr;
  if (name == nullptr || !is_valid_service_name(name)) return fail<SC_HANDLE>(ERROR_INVALID_NAME, nullptr);
  // Start types 2 to 4 (automatic, on demand, disabled) are accepted; the boot and system types
  // below them belong to drivers and are refused.
  if (binaryPathName == nullptr || !split_image_path(binaryPathName) || startType < SERVICE_AUTO_START ||
      startType > SERVICE_DISABLED)
    return fail<SC_HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
  ServiceConfig config;
  config.name = name;
  // A service marked for deletion still has its key, so its name stays taken until that key is
  // gone.
  if (read_service_config(name, config) == ERROR_SUCCESS)
    return fail<SC_HANDLE>(ERROR_SERVICE_EXISTS, nullptr);
  config.displayName = displayName != nullptr ? displayName : name;
  config.imagePath = binaryPathName;
  config.startType = startType;
  config.dependencies = parse_dependencies(dependencies);
  config.objectName = serviceStartName != nullptr ? serviceStartName : "LocalSystem";
  config.loadOrderGroup = loadOrderGroup != nullptr ? loadOrderGroup : "";
  // A service not yet installed can still close a cycle, because others may already name it: if B
  // lists A, creating A with a dependency on B is refused.
  if (creates_cycle(read_all_services(), name, config.dependencies))
    return fail<SC_HANDLE>(ERROR_CIRCULAR_DEPENDENCY, nullptr);
  if (!write_service_config(config)) return fail<SC_HANDLE>(ERROR_ACCESS_DENIED, nullptr);
  return remember(new SC_HANDLE__{false, desiredAccess, name});
}

// Null arguments and SERVICE_NO_CHANGE keep the stored value. All changes gather in a local copy
// that is written once at the end, so a refused one leaves the stored configuration as it was.
BOOL ChangeServiceConfigA(SC_HANDLE service, DWORD, DWORD startType, DWORD, const char* binaryPathName,
                          const char* loadOrderGroup, DWORD*, const char* dependencies,
                          const char* serviceStartName, const char*, const char* displayName) {
  SC_HANDLE__* handle = checked(service, false, SERVICE_CHANGE_CONFIG);
  if (handle == nullptr) return FALSE;
  ServiceConfig config;
  if (DWORD error = read_service_config(handle->name, config); error != ERROR_SUCCESS)
    return fail(error, FALSE);
  if (config.markedForDeletion) return fail(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
  if (startType != SERVICE_NO_CHANGE) {
    if (startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED)
      return fail(ERROR_INVALID_PARAMETER, FALSE);
    config.startType = startType;
  }
  if (binaryPathName != nullptr) {
    if (!split_image_path(binaryPathName)) return fail(ERROR_INVALID_PARAMETER, FALSE);
    config.imagePath = binaryPathName;
  }
  // Null and empty differ here: null keeps the dependencies, while an empty list removes them all.
  if (dependencies != nullptr) {
    config.dependencies = parse_dependencies(dependencies);
    if (creates_cycle(read_all_services(), config.name, config.dependencies))
      return fail(ERROR_CIRCULAR_DEPENDENCY, FALSE);
  }
  if (serviceStartName != nullptr) config.objectName = serviceStartName;
  if (loadOrderGroup != nullptr) config.loadOrderGroup = loadOrderGroup;
  if (displayName != nullptr) config.displayName = displayName;
  if (!write_service_config(config)) return fail(ERROR_ACCESS_DENIED, FALSE);
  return TRUE;
}

BOOL DeleteService(SC_HANDLE service) {
  SC_HANDLE__* handle = checked(service, false, DELETE);
  if (handle == nullptr) return FALSE;
  ServiceConfig config;
  if (DWORD error = read_service_config(handle->name, config); error != ERROR_SUCCESS)
    return fail(error, FALSE);
  if (config.markedForDeletion) return fail(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
  // Held over both the marking and the state check, so that no start can be recorded between them.
  // A service that is not stopped keeps running, but its mark already blocks new starts and
  // configuration changes.
  StateLock lock;
  if (!lock.held()) return fail(ERROR_SERVICE_DATABASE_LOCKED, FALSE);
  if (!mark_service_for_deletion(config.name)) return fail(ERROR_ACCESS_DENIED, FALSE);
  if (current_state(config.name).state == SERVICE_STOPPED) finish_stop(config.name);
  return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  SC_HANDLE__* handle = checked(service, false, SERVICE_QUERY_STATUS);
  if (handle == nullptr) return FALSE;
  if (status == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
  StateLock lock;
  if (!lock.held()) return fail(ERROR_SERVICE_DATABASE_LOCKED, FALSE);
  *status = to_status(current_state(handle->name));
  return TRUE;
}

// The start arguments are ignored. The call waits for dependencies to run but not for the service
// itself, which is left start-pending.
BOOL StartServiceA(SC_HANDLE service, DWORD, const char**) {
  SC_HANDLE__* handle = checked(service, false, SERVICE_START);
  if (handle == nullptr) return FALSE;
  std::vector<std::string> chain;
  DWORD error = start_service(handle->name, chain);
  return error == ERROR_SUCCESS ? TRUE : fail(error, FALSE);
}

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  // The right is chosen before the control's range is checked, so 300 first needs the user-defined
  // right and only then fails as an invalid parameter.
  DWORD right = control == SERVICE_CONTROL_STOP          ? SERVICE_STOP
                : control == SERVICE_CONTROL_INTERROGATE ? SERVICE_INTERROGATE
                : control >= 128                         ? SERVICE_USER_DEFINED_CONTROL
                                                         : 0x40;  // pause, continue and the rest
  SC_HANDLE__* handle = checked(service, false, right);
  if (handle == nullptr) return FALSE;
  if (status == nullptr || control == 0 || control > 255) return fail(ERROR_INVALID_PARAMETER, FALSE);
  DWORD error = control == SERVICE_CONTROL_STOP ? stop_service(*handle, *status)
                                                : send_control(*handle, control, *status);
  return error == ERROR_SUCCESS ? TRUE : fail(error, FALSE);
}

BOOL EnumDependentServicesA(SC_HANDLE service, DWORD serviceState,
                            std::vector<ENUM_SERVICE_STATUSA>& services) {
  SC_HANDLE__* handle = checked(service, false, SERVICE_ENUMERATE_DEPENDENTS);
  if (handle == nullptr) return FALSE;
  if (serviceState == 0 || serviceState > SERVICE_STATE_ALL) return fail(ERROR_INVALID_PARAMETER, FALSE);
  std::vector<ServiceConfig> all = read_all_services();
  std::vector<ServiceConfig> dependents = dependents_of(all, handle->name);
  struct Entry {
    ServiceConfig config;
    RunState state;
  };
  std::vector<Entry> entries;
  {
    // One lock for all the reads, so the states used for ordering and filtering belong to the same
    // moment.
    StateLock lock;
    if (!lock.held()) return fail(ERROR_SERVICE_DATABASE_LOCKED, FALSE);
    for (ServiceConfig& config : dependents) {
      RunState state = current_state(config.name);
      entries.push_back({std::move(config), state});
    }
  }
  // Start order: a service after what it depends on, else the one started
  // earlier first (never-started ones last, by name); listed in reverse.
  std::vector<Entry> ordered;
  // Each pass moves one entry to the ordered list, so the loop ends even with cycles. If C depends
  // on B and both are dependents, B goes first and C second, and the reversed result lists C
  // before B: an order in which they can be stopped.
  while (!entries.empty()) {
    // Ready means that none of its dependencies is still waiting in entries. Services outside this
    // set do not hold it back, and neither does an entry that names itself.
    auto ready = [&](const Entry& entry) {
      return std::none_of(entry.config.dependencies.begin(), entry.config.dependencies.end(),
                          [&](const std::string& dependency) {
                            return std::any_of(entries.begin(), entries.end(), [&](const Entry& other) {
                              return &other != &entry && same_service(other.config.name, dependency);
                            });
                          });
    };
    auto earlier = [](const Entry& a, const Entry& b) {
      // Zero stands for never started and is mapped to the largest value, so that it sorts last
      // instead of first.
      uint64_t ka = a.state.startedAt == 0 ? UINT64_MAX : a.state.startedAt;
      uint64_t kb = b.state.startedAt == 0 ? UINT64_MAX : b.state.startedAt;
      return ka != kb ? ka < kb : state_key(a.config.name) < state_key(b.config.name);
    };
    auto best = entries.end();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (ready(*it) && (best == entries.end() || earlier(*it, *best))) best = it;
    }
    if (best == entries.end()) {  // a cycle among the dependents: take them as they are
      best = std::min_element(entries.begin(), entries.end(), earlier);
    }
    ordered.push_back(std::move(*best));
    entries.erase(best);
  }
  // Cleared only now, so a failed call leaves the caller's list untouched.
  services.clear();
  for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
    // Pending and paused states count as active. Filtering comes after ordering, so a service that
    // is left out has still shaped the order of the others.
    bool active = it->state.state != SERVICE_STOPPED;
    if ((active && (serviceState & SERVICE_ACTIVE) == 0) ||
        (!active && (serviceState & SERVICE_INACTIVE) == 0))
      continue;
    services.push_back({it->config.name, it->config.displayName, to_status(it->state)});
  }
  return TRUE;
}

SC_LOCK LockServiceDatabase(SC_HANDLE manager) {
  if (!checked(manager, true, SC_MANAGER_LOCK)) return nullptr;
  // StateLock guards only the check and the write. The lasting lock is the file, holding pid and
  // start time as in "4321 98765", which start_service looks for.
  StateLock lock;
  if (!lock.held() || database_locked()) return fail<SC_LOCK>(ERROR_SERVICE_DATABASE_LOCKED, nullptr);
  pid_t self = ::getpid();
  if (!platform::write_file_atomically(
          database_lock_file(), std::to_string(self) + " " + std::to_string(process_start_time(self)) + "\n"))
    return fail<SC_LOCK>(ERROR_ACCESS_DENIED, nullptr);
  return remember(new SC_LOCK__{self});
}

BOOL UnlockServiceDatabase(SC_LOCK databaseLock) {
  // Null and already released locks are refused here, before anything is deleted and before the
  // file is touched.
  if (!forget(databaseLock)) return fail(ERROR_INVALID_HANDLE, FALSE);
  delete databaseLock;
  StateLock lock;
  std::error_code ec;
  std::filesystem::remove(database_lock_file(), ec);
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  if (!forget(handle)) return fail(ERROR_INVALID_HANDLE, FALSE);
  delete handle;
  return TRUE;
}

namespace platform::scm {

// The list is also empty when the state lock cannot be had, so an empty result does not prove that
// nothing is installed.
std::vector<ServiceSummary> list_services() {
  std::vector<ServiceSummary> summaries;
  std::vector<ServiceConfig> all = read_all_services();
  StateLock lock;
  if (!lock.held()) return summaries;
  for (const ServiceConfig& config : all)
    summaries.push_back({config.name, config.displayName, to_status(current_state(config.name))});
  return summaries;
}

// Walks the state files instead of the registry, taking the name from the file: "spooler.state" is
// read as "spooler". If the folder cannot be opened, the iterator starts at its end and the list
// is empty.
std::vector<ServicePids> running_service_pids() {
  std::vector<ServicePids> pids;
  std::error_code ec;
  StateLock lock;
  for (const auto& entry : std::filesystem::directory_iterator(scm_folder(), ec)) {
    if (entry.path().extension() != ".state") continue;
    RunState state = recorded_state(entry.path().stem().string());
    // A recorded state can outlive its process, so the shim must also be alive under the recorded
    // start time before its pids are given out.
    if (state.state != SERVICE_STOPPED && is_alive(state.shimPid, state.shimStartTime))
      pids.push_back({state.shimPid, state.programPid});
  }
  return pids;
}

// Returns string literals, which the caller must not free; an unknown code gives an empty string,
// not null.
const char* error_text(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS:
      return "Done.";
    case ERROR_FILE_NOT_FOUND:
      return "The program or file was not found.";
    case ERROR_ACCESS_DENIED:
      return "Not allowed.";
    case ERROR_INVALID_HANDLE:
      return "The handle is not valid.";
    case ERROR_INVALID_PARAMETER:
      return "A parameter is not valid.";
    case ERROR_INVALID_NAME:
      return "The name is not valid.";
    case ERROR_DEPENDENT_SERVICES_RUNNING:
      return "Services that depend on this one are still running.";
    case ERROR_INVALID_SERVICE_CONTROL:
      return "The service does not take this control.";
    case ERROR_SERVICE_REQUEST_TIMEOUT:
      return "The service did not answer the request in time.";
    case ERROR_SERVICE_DATABASE_LOCKED:
      return "The service database is locked.";
    case ERROR_SERVICE_ALREADY_RUNNING:
      return "The service is already running.";
    case ERROR_SERVICE_DISABLED:
      return "The service is disabled.";
    case ERROR_CIRCULAR_DEPENDENCY:
      return "The service dependencies form a cycle.";
    case ERROR_SERVICE_DOES_NOT_EXIST:
      return "No such service is installed.";
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
      return "The service cannot take a control now.";
    case ERROR_SERVICE_NOT_ACTIVE:
      return "The service is not running.";
    case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT:
      return "This process was not started by the service control manager.";
    case ERROR_SERVICE_SPECIFIC_ERROR:
      return "The service ended with an error code of its own.";
    case ERROR_PROCESS_ABORTED:
      return "The service's process ended unexpectedly.";
    case ERROR_SERVICE_DEPENDENCY_FAIL:
      return "A service this one depends on did not start.";
    case ERROR_SERVICE_MARKED_FOR_DELETE:
      return "The service is marked for deletion.";
    case ERROR_SERVICE_EXISTS:
      return "The service is already installed.";
    default:
      return "";
  }
}

}  // namespace platform::scm
