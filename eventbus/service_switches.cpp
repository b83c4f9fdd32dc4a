// Switch parsing, installation and removal through the service control
// manager, and the dispatcher connection.
#include "eventbus/service_switches.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "eventbus/diagnostics.h"
#include "platform/registry.h"
#include "platform/scm/scm.h"

namespace eventbus {
namespace {

// Answers a switch by querying, creating or deleting the service's entry in the service control
// manager; each such call opens its own manager connection and closes it on return. For a run as a
// service, StartDispatcher stores the frame in a file-wide pointer, because the manager's
// callbacks carry no object. The main and control entries then forward to the frame through that
// pointer, and ScmController carries its status reports back.
constexpr const char* EVENT_LOG_KEY = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

// The program's full path, read whole; false when it cannot be read.
bool program_path(std::string& path) {
  std::string buffer(4096, '\0');
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return false;
    // readlink neither terminates the text nor reports a cut, so a full buffer may hold a
    // shortened path: a result of 4096 is read again with 8192 bytes, and only a shorter result is
    // accepted.
    if (static_cast<size_t>(length) < buffer.size()) {
      path.assign(buffer.data(), static_cast<size_t>(length));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Closes what was opened on every return path, the service before the manager it came from. Null
// handles are skipped, so a caller may leave after either open fails.
class Handles {
 public:
  ~Handles() {
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
  }
  SC_HANDLE manager = nullptr;
  SC_HANDLE service = nullptr;
};

// The one frame of the process, for the calls the manager makes without an object.
CServiceBase* theService = nullptr;
SERVICE_STATUS_HANDLE theStatusHandle = nullptr;

void handler_entry(DWORD control) { theService->ControlHandler(control); }

class ScmController : public ServiceController {
 public:
  bool RegisterHandler() override {
    // The handle is kept because ReportStatus needs it for each report, so registration has to
    // come before the first status.
    theStatusHandle = RegisterServiceCtrlHandlerA(theService->Name(), handler_entry);
    return theStatusHandle != nullptr;
  }
  void ReportStatus(const ServiceStatusRecord& status) override {
    // The values are matched by position, so their order must stay that of SERVICE_STATUS.
    SERVICE_STATUS record{status.serviceType,
                          status.currentState,
                          status.controlsAccepted,
                          status.win32ExitCode,
                          status.serviceSpecificExitCode,
                          status.checkPoint,
                          status.waitHint};
    SetServiceStatus(theStatusHandle, &record);
  }
};

void service_main_entry(DWORD, char**) {
  // The controller can live on this stack because ServiceMain returns only after its control
  // handlers have ended.
  ScmController controller;
  theService->ServiceMain(controller);
}

}  // namespace

int ParseSwitches(CServiceBase& service, int argc, char** argv) {
  if (argc < 2) return -1;
  const char* name = service.Name();
  const char* first = argv[1];
  if (strcasecmp(first, "-v") == 0) {
    std::printf("%s Version %d.%d\n", name, 1, 0);
    std::printf("The service is %s installed\n", IsInstalled(service) ? "currently" : "not");
    return 0;
  }
  if (strcasecmp(first, "-i") == 0) {
    if (IsInstalled(service)) {
      std::printf("%s is already installed\n", name);
      return 0;
    }
    if (Install(service)) {
      std::printf("%s installed\n", name);
      return 0;
    }
    std::printf("%s failed to install. Error %u\n", name, GetLastError());
    return 1;
  }
  if (strcasecmp(first, "-u") == 0) {
    if (!IsInstalled(service)) {
      std::printf("%s is not installed\n", name);
      return 0;
    }
    if (Remove(service)) {
      std::string path;
      program_path(path);
      std::printf("%s removed. (You must delete the file (%s) yourself.)\n", name, path.c_str());
      return 0;
    }
    std::printf("Could not remove %s. Error %u\n", name, GetLastError());
    return 1;
  }
  return -1;
}

// Also false when the manager cannot be opened, so "-i" then goes on to Install and fails there,
// and "-u" prints that the service is not installed.
bool IsInstalled(const CServiceBase& service) {
  Handles handles;
  handles.manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!handles.manager) return false;
  handles.service = OpenServiceA(handles.manager, service.Name(), SERVICE_QUERY_CONFIG);
  return handles.service != nullptr;
}

bool Install(CServiceBase& service) {
  std::string path;
  if (!program_path(path)) return false;
  Handles handles;
  handles.manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!handles.manager) return false;
  handles.service = OpenServiceA(handles.manager, service.Name(), SERVICE_ALL_ACCESS);
  // An entry that already exists is kept as it is; the event-log values below are written in
  // either case.
  if (!handles.service) {
    // The path is quoted: a folder with blanks stays one word.
    std::string imagePath = "\"" + path + "\"";
    handles.service = CreateServiceA(handles.manager, service.Name(), service.Name(), SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                     imagePath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!handles.service) return false;
  }
  std::string key = std::string(EVENT_LOG_KEY) + service.Name();
  HKEY eventLog = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &eventLog,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  DWORD types = 7;
  // The size counts the terminating null, so a path of 20 characters is stored as 21 bytes. Unlike
  // the image path, this one is not quoted.
  bool ok = RegSetValueExA(eventLog, "EventMessageFile", 0, REG_EXPAND_SZ,
                           reinterpret_cast<const BYTE*>(path.c_str()),
                           static_cast<DWORD>(path.size() + 1)) == ERROR_SUCCESS &&
            RegSetValueExA(eventLog, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                           sizeof types) == ERROR_SUCCESS;
  RegCloseKey(eventLog);
  if (!ok) return false;
  // Logged only after the message file is registered, so that the entry's text can be found.
  service.LogEvent(EVENTLOG_INFORMATION_TYPE, MSG_INSTALLED, service.Name());
  // The result is not looked at: a service that is created but does not start still counts as
  // installed.
  StartServiceA(handles.service, 0, nullptr);
  return true;
}

bool Remove(CServiceBase& service) {
  Handles handles;
  handles.manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!handles.manager) return false;
  handles.service = OpenServiceA(handles.manager, service.Name(), DELETE);
  if (!handles.service) return false;
  if (DeleteService(handles.service)) {
    service.LogEvent(EVENTLOG_INFORMATION_TYPE, MSG_REMOVED, service.Name());
    return true;
  }
  // Saved first, because the calls inside LogEvent could replace the reason DeleteService gave.
  DWORD error = GetLastError();
  service.LogEvent(EVENTLOG_ERROR_TYPE, MSG_NOT_REMOVED, service.Name());
  SetLastError(error);
  return false;
}

bool StartDispatcher(CServiceBase& service) {
  // Must be set before the dispatcher connects, since service_main_entry uses it at once.
  theService = &service;
  SERVICE_TABLE_ENTRYA table[] = {{service.Name(), service_main_entry}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherA(table) != FALSE;
}

}  // namespace eventbus
