// The Service Control Manager: Win32-style calls over services configured in
// the registry stand-in and run as real detached processes.
//
// Configuration: HKLM SYSTEM\CurrentControlSet\Services\<name>, values
// DisplayName, ImagePath (absolute program and arguments, split at blanks, a
// double-quoted part kept whole, no shell), Start (2 auto, 3 demand, 4
// disabled), DependOnService (REG_MULTI_SZ), ObjectName, Group (the
// load-order group, recorded only), ReadyOn ("report", the
// default, or "launch"). A key without ImagePath is no service (1060).
// Names compare without regard to case; blanks are allowed.
//
// Run state: <sysroot>/scm/<lower-case name>.state under scm/.lock; the
// program's output in scm/logs/<lower-case name>.log. StartServiceA starts the
// dependencies, then launches `vg-scm-shim <name>` detached; the shim runs the
// program with VEYRGUARD_SYSROOT and VEYRGUARD_SCM_READY set, forwards SIGTERM
// to it and records its state. A service is START_PENDING (wait hint 2000)
// until the program reports ready (platform::scm::report_running(), or
// SetServiceStatus with SERVICE_RUNNING), RUNNING after, and STOPPED with its
// exit code once it ends. A shim that died reads as STOPPED with 1067.
//
// Service side (a program the SCM started):
//   StartServiceCtrlDispatcherA   runs ServiceMain on a thread of its own and
//                                 the control handler on the calling thread;
//                                 returns once the service reported STOPPED and
//                                 ServiceMain returned. Fails with 1063 in a
//                                 process the stand-in did not start.
//   RegisterServiceCtrlHandlerA   names the handler; stop arrives as SIGTERM and
//                                 is handed to it as SERVICE_CONTROL_STOP, the
//                                 other codes (2-255) through the service's
//                                 control channel.
//   SetServiceStatus              state, controls accepted, Win32 and
//                                 service-specific exit codes, check point and
//                                 wait hint, as `vg-sc query` shows them.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/windows_types.h"

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;
struct SC_LOCK__;
using SC_LOCK = SC_LOCK__*;
struct SERVICE_STATUS_HANDLE__;
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__*;

// Manager rights.
constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_LOCK = 0x0008;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
// Service rights.
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_INTERROGATE = 0x0080;
constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
constexpr DWORD DELETE = 0x10000;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;
constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFF;

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;

constexpr DWORD SERVICE_ACTIVE = 1;
constexpr DWORD SERVICE_INACTIVE = 2;
constexpr DWORD SERVICE_STATE_ALL = 3;

constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_ACCEPT_STOP = 1;

constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_DEPENDENT_SERVICES_RUNNING = 1051;
constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr DWORD ERROR_SERVICE_DATABASE_LOCKED = 1055;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_SERVICE_DISABLED = 1058;
constexpr DWORD ERROR_CIRCULAR_DEPENDENCY = 1059;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr DWORD ERROR_SERVICE_SPECIFIC_ERROR = 1066;
constexpr DWORD ERROR_PROCESS_ABORTED = 1067;
constexpr DWORD ERROR_SERVICE_DEPENDENCY_FAIL = 1068;
constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};

// One entry of EnumDependentServicesA.
struct ENUM_SERVICE_STATUSA {
  std::string serviceName;
  std::string displayName;
  SERVICE_STATUS status;
};

// Every call that fails returns NULL or FALSE and sets the last error: 5 for a
// right the handle was not opened with, 6 for a bad handle, and the codes of
// the table in each comment.

// 5 while the file <sysroot>/scm/.deny exists (a test switch).
SC_HANDLE OpenSCManagerA(const char* machine, const char* database, DWORD desiredAccess);
// 1060 unknown, 123 bad name, 5 a right the service's refused list holds
// (platform/scm/refused_rights.h, a test switch).
SC_HANDLE OpenServiceA(SC_HANDLE manager, const char* name, DWORD desiredAccess);
// `dependencies`: names each followed by a zero, an empty one last (or NULL).
// 1073 exists (the key has an ImagePath; a key without one is completed),
// 123 bad name, 1059 a dependency cycle, 87 a bad start type or empty path.
SC_HANDLE CreateServiceA(SC_HANDLE manager, const char* name, const char* displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, const char* binaryPathName,
                         const char* loadOrderGroup, DWORD* tagId, const char* dependencies,
                         const char* serviceStartName, const char* password);
// SERVICE_NO_CHANGE and NULL leave a setting as it is. 1059 a dependency cycle.
BOOL ChangeServiceConfigA(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          const char* binaryPathName, const char* loadOrderGroup, DWORD* tagId,
                          const char* dependencies, const char* serviceStartName, const char* password,
                          const char* displayName);
// Removes the configuration now when the service is stopped, else once it
// stops (1072 when already marked).
BOOL DeleteService(SC_HANDLE service);
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
// Starts the dependencies first. 1058 disabled, 1056 already running, 2 no
// program, 1059 cycle, 1068 a dependency failed, 1055 database locked, 1072
// marked for deletion. Arguments are not passed on.
BOOL StartServiceA(SC_HANDLE service, DWORD argc, const char** argv);
// STOP: STOP_PENDING (wait hint 5000) and SIGTERM; 1062 not active, 1051
// dependents still running, 1061 a stop already pending. Codes 2-255 go
// through the control channel to the service's handler (1052 when it has
// none, 1053 when it does not answer).
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);
// Every service that depends on this one, directly or not, first the one
// started last; `serviceState` filters by SERVICE_ACTIVE / INACTIVE / ALL.
BOOL EnumDependentServicesA(SC_HANDLE service, DWORD serviceState,
                            std::vector<ENUM_SERVICE_STATUSA>& services);
// 1055 when another lock is held by a living process.
SC_LOCK LockServiceDatabase(SC_HANDLE manager);
BOOL UnlockServiceDatabase(SC_LOCK lock);
BOOL CloseServiceHandle(SC_HANDLE handle);

// Service side.
using LPSERVICE_MAIN_FUNCTIONA = void (*)(DWORD argc, char** argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);
struct SERVICE_TABLE_ENTRYA {
  const char* lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char* name, LPHANDLER_FUNCTION handler);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);

namespace platform::scm {

constexpr const char* READY_VARIABLE = "VEYRGUARD_SCM_READY";
constexpr const char* SERVICES_KEY = "SYSTEM\\CurrentControlSet\\Services";

// Tells the SCM that this program is ready (RUNNING). False, doing nothing,
// in a process the SCM did not start.
bool report_running();

// One installed service as `vg-sc list` shows it.
struct ServiceSummary {
  std::string name;
  std::string displayName;
  SERVICE_STATUS status;
};
std::vector<ServiceSummary> list_services();

// The pids behind a service (0 when none), for tools and test teardown.
struct ServicePids {
  pid_t shim = 0;
  pid_t program = 0;
};
std::vector<ServicePids> running_service_pids();

// The text of an SCM error code, for tools ("" when unknown).
const char* error_text(DWORD code);

}  // namespace platform::scm
