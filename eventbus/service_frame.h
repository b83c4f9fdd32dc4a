// The service frame: command-line switches, the service main routine, the
// control handler with its lifecycle lock, status reports and the frame's
// own event-log entries; and the event bus service built on it.
#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "eventbus/system_manager.h"
#include "platform/windows_types.h"

namespace eventbus {

enum ServiceState : DWORD {
  STATE_STOPPED = 1,
  STATE_START_PENDING = 2,
  STATE_STOP_PENDING = 3,
  STATE_RUNNING = 4,
};
constexpr DWORD ACCEPT_STOP = 1;
constexpr DWORD EXIT_SERVICE_SPECIFIC = 1066;  // the service-specific exit code tells why
// The service-specific exit code of a start that could not take its endpoint.
constexpr DWORD START_FAILED_EXIT_CODE = 5031;
constexpr DWORD OWN_PROCESS = 0x10;

struct ServiceStatusRecord {
  DWORD serviceType = OWN_PROCESS;
  DWORD currentState = STATE_STOPPED;
  DWORD controlsAccepted = ACCEPT_STOP;
  DWORD win32ExitCode = 0;
  DWORD serviceSpecificExitCode = 10;
  DWORD checkPoint = 0;
  DWORD waitHint = 0;
};

// What the frame needs from whoever started it: the service control manager
// or, in the foreground, the process's own signals.
class ServiceController {
 public:
  virtual ~ServiceController() = default;
  // False when the control handler cannot be registered.
  virtual bool RegisterHandler() = 0;
  virtual void ReportStatus(const ServiceStatusRecord& status) = 0;
};

}  // namespace eventbus

class CServiceBase {
 public:
  explicit CServiceBase(const char* name) : name_(name) {}
  virtual ~CServiceBase() = default;
  CServiceBase(const CServiceBase&) = delete;
  CServiceBase& operator=(const CServiceBase&) = delete;

  // Runs the frame's service main routine against `controller` (on this thread).
  void ServiceMain(eventbus::ServiceController& controller);
  // Called on the dispatcher thread for each control code.
  void ControlHandler(DWORD code);

  const eventbus::ServiceStatusRecord& Status() const { return status_; }
  const char* Name() const { return name_; }
  // The frame's entries 100-108: %1 is the service name for 100-102.
  void LogEvent(WORD type, DWORD id, const char* text1 = nullptr);

 protected:
  virtual void Run();  // the wait loop
  virtual bool OnInit() { return true; }
  // The part of Run that starts the components; under the lifecycle lock.
  // False when the service cannot serve: it then stops and never reports running.
  virtual bool OnStart() { return true; }
  virtual void OnStop() {}
  virtual void OnInterrogate() {}
  virtual void OnPause() {}
  virtual void OnContinue() {}
  virtual void OnShutdown() {}
  virtual bool OnUserControl(DWORD) { return false; }
  // The stop left work running under the components: end the process now.
  virtual bool MustAbandon() { return false; }
  // The longest that OnStop may take, reported with the stop-pending state.
  virtual DWORD StopWaitHint() const { return 0; }

 private:
  bool Initialize();
  void SetStatus(DWORD state);
  // ServiceMain's last step: once no control handler runs any more, none
  // reaches the controller again, so the controller may end with ServiceMain.
  void EndHandlers();

  enum class Phase { NotStarted, Running, Ended };

  const char* name_;
  eventbus::ServiceStatusRecord status_;
  eventbus::ServiceController* controller_ = nullptr;
  bool running_ = false;
  std::mutex lifecycle_;
  std::condition_variable phaseChanged_;
  Phase phase_ = Phase::NotStarted;
  bool stopRequested_ = false;
  std::mutex runLock_;
  std::condition_variable runChanged_;
  // Control handlers in progress, and whether ServiceMain has ended them.
  std::mutex handlersLock_;
  std::condition_variable handlersChanged_;
  int handlersRunning_ = 0;
  bool handlersEnded_ = false;
};

class CEventBusService : public CServiceBase {
 public:
  explicit CEventBusService(SystemManagerOptions options = {});
  CSystemManager& SystemManager() { return systemManager_; }

 protected:
  bool OnInit() override;
  bool OnStart() override;
  void OnStop() override;
  bool OnUserControl(DWORD code) override { return code == 128; }
  bool MustAbandon() override { return systemManager_.Abandoned(); }
  DWORD StopWaitHint() const override { return systemManager_.StopWaitHint(); }

 private:
  CSystemManager systemManager_;
};
