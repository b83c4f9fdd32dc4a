// The service main routine, the control handler and the wait loop.
#include "eventbus/service_frame.h"

#include <unistd.h>

#include <cstdio>

#include "eventbus/diagnostics.h"

using namespace eventbus;

void CServiceBase::LogEvent(WORD type, DWORD id, const char* text1) { WriteEventLog(type, id, text1); }

void CServiceBase::SetStatus(DWORD state) {
  status_.currentState = state;
  if (controller_) controller_->ReportStatus(status_);
}

bool CServiceBase::Initialize() {
  SetStatus(STATE_START_PENDING);
  SetLastError(0);
  bool ok = OnInit();
  status_.win32ExitCode = GetLastError();
  status_.checkPoint = 0;
  status_.waitHint = 0;
  if (ok) {
    // Running is reported once the start has succeeded (ServiceMain).
    LogEvent(EVENTLOG_INFORMATION_TYPE, MSG_STARTED);
    return true;
  }
  if (status_.win32ExitCode == 997) status_.win32ExitCode = 10;
  LogEvent(EVENTLOG_ERROR_TYPE, MSG_NOT_INITIALIZED);
  sleep(3);
  SetStatus(STATE_STOPPED);
  return false;
}

void CServiceBase::ServiceMain(ServiceController& controller) {
  controller_ = &controller;
  status_.currentState = STATE_START_PENDING;
  bool started = false;
  {
    // The stop handler waits for this lock: it never runs inside the start.
    std::unique_lock life(lifecycle_);
    if (!controller.RegisterHandler()) {
      LogEvent(EVENTLOG_ERROR_TYPE, MSG_NO_CONTROL_HANDLER);
    } else if (Initialize()) {
      {
        std::lock_guard run(runLock_);
        running_ = true;
      }
      status_.win32ExitCode = 0;
      status_.checkPoint = 0;
      status_.waitHint = 0;
      started = OnStart();
      if (started) {
        SetStatus(STATE_RUNNING);
        std::printf("ready\n");
        std::fflush(stdout);
      } else {
        // Without what it serves on, the service would run deaf: stop what did start.
        std::fprintf(stderr, "%s: the start failed; the service stops\n", Name());
        OnStop();
        status_.win32ExitCode = EXIT_SERVICE_SPECIFIC;
        status_.serviceSpecificExitCode = START_FAILED_EXIT_CODE;
        SetStatus(STATE_STOPPED);
      }
    }
    phase_ = started ? Phase::Running : Phase::Ended;
  }
  phaseChanged_.notify_all();
  if (started) Run();
  // The stop handler goes on after it has let Run return (its entry, its last
  // report): the controller it reports through must outlive it.
  EndHandlers();
  if (started) SetStatus(STATE_STOPPED);
}

void CServiceBase::EndHandlers() {
  std::unique_lock handlers(handlersLock_);
  handlersChanged_.wait(handlers, [this] { return handlersRunning_ == 0; });
  handlersEnded_ = true;
}

void CServiceBase::Run() {
  std::unique_lock run(runLock_);
  while (running_) runChanged_.wait_for(run, std::chrono::milliseconds(5000));
}

void CServiceBase::ControlHandler(DWORD code) {
  {
    std::lock_guard handlers(handlersLock_);
    // ServiceMain has ended or is about to: its controller may be gone.
    if (handlersEnded_) return;
    ++handlersRunning_;
  }
  switch (code) {
    case 1: {
      std::unique_lock life(lifecycle_);
      if (stopRequested_) break;  // one stop is enough
      stopRequested_ = true;
      phaseChanged_.wait(life, [this] { return phase_ != Phase::NotStarted; });
      if (phase_ != Phase::Running) break;
      status_.waitHint = StopWaitHint();
      SetStatus(STATE_STOP_PENDING);
      OnStop();
      status_.waitHint = 0;
      {
        std::lock_guard run(runLock_);
        running_ = false;
      }
      runChanged_.notify_all();
      LogEvent(EVENTLOG_INFORMATION_TYPE, MSG_STOPPED);
      if (MustAbandon()) {
        // Deliveries still run inside the components: never destroy them.
        SetStatus(STATE_STOPPED);
        std::fflush(nullptr);
        _exit(static_cast<int>(status_.win32ExitCode));
      }
      break;
    }
    case 2:
      OnPause();
      break;
    case 3:
      OnContinue();
      break;
    case 4:
      OnInterrogate();
      break;
    case 5:
      OnShutdown();
      break;
    default:
      if (code < 128 || !OnUserControl(code)) LogEvent(EVENTLOG_ERROR_TYPE, MSG_UNSUPPORTED_REQUEST);
      break;
  }
  if (controller_) controller_->ReportStatus(status_);
  {
    std::lock_guard handlers(handlersLock_);
    --handlersRunning_;
  }
  handlersChanged_.notify_all();
}

CEventBusService::CEventBusService(SystemManagerOptions options)
    : CServiceBase(SERVICE_NAME), systemManager_(options) {
  bus_lock();  // the bus lock exists from the service object on
}

bool CEventBusService::OnInit() { return systemManager_.Init(); }

bool CEventBusService::OnStart() {
  systemManager_.Start();  // a failed step is reported there; only the endpoint is needed to run
  return systemManager_.Listening();
}

void CEventBusService::OnStop() { systemManager_.Stop(); }
