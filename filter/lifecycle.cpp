// Start and stop of the filter: FilterInit at process attach, FilterTerm at
// detach (with a last save of the counters), the worker thread that restores
// the counters, loads the policies, starts the refresh listener and saves the
// counters every minute, and the event-log source.
#include "filter/lifecycle.h"

#include <ctime>
#include <string>

#include "filter/first_load.h"
#include "filter/guarded_heap.h"
#include "filter/policy_loader.h"
#include "filter/policy_model.h"
#include "filter/refresh_listener.h"
#include "filter/reporting.h"
#include "filter/thread_registry.h"
#include "platform/named_event.h"
#include "platform/registry.h"
#include "platform/tavrel/tavrel.h"

std::atomic<uint32_t> counterSaveIntervalMs{60000};

namespace {

constexpr size_t MAX_MESSAGE_FILE = 1023;
constexpr DWORD TYPES_SUPPORTED = 7;  // error, warning, information

// Held, never waited on, for the filter's lifetime.
std::atomic<HANDLE> logMutex{nullptr};

}  // namespace

void FilterInit() {
  seed_filter_random(static_cast<unsigned>(std::time(nullptr)));
  InstallEventSource();
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "VeyrguardLogMutex");
  if (mutex == nullptr) {
    ReportEventLog(EVENT_FILTER_START_FAILED, "The mutex VeyrguardLogMutex could not be created (error %u)",
                   GetLastError());
  }
  logMutex.store(mutex);
  EventClientInit();
  SendArmedEvent();
  // Requests wait for the worker's first load from now on.
  first_load_started();
  if (!start_registered_thread(WorkerThread)) {
    first_load_finished();  // none will run: nothing to wait for
    ReportEventLog(EVENT_FILTER_START_FAILED,
                   "The worker thread could not be started; no policies are loaded");
  }
}

void FilterTerm() {
  first_load_finished();  // a request still waiting goes on
  // Stopping the threads sends the events still queued; the disarmed event
  // comes after them, as the last the filter sends.
  terminate_thread_ll();
  SendDisarmedEvent();
  // The counts since the worker's last save; no thread counts any more.
  SaveCounters();
  free_policy_root(publish_policy_root(nullptr));
  release_kept_blocks();
  HANDLE mutex = logMutex.exchange(nullptr);
  if (mutex != nullptr) CloseHandle(mutex);
}

void WorkerThread() {
  // Before any tree is published no request is counted, so restoring the
  // rows cannot overwrite a count.
  LoadCounters();
  LoadPolicies();
  first_load_finished();
  if (thread_stop_requested()) return;
  // Started only now, so that the two never load at the same time.
  if (!start_registered_thread(RefreshListenerThread)) {
    ReportEventLog(EVENT_FILTER_START_FAILED,
                   "The refresh listener could not be started; policies will not reload");
  }
  while (thread_sleep(counterSaveIntervalMs.load())) SaveCounters();
}

void InstallEventSource() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, EVENT_SOURCE_KEY, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    RegCloseKey(key);  // registered before: left as it is
    return;
  }
  // The message library sits in the previous version's folder; a fresh
  // install has none, and then the current install root holds it.
  std::string folder;
  if (!platform::read_registry_string(PREVIOUS_INSTALL_ROOT_KEY, INSTALL_ROOT_VALUE, folder) ||
      folder.empty()) {
    if (!platform::read_registry_string(INSTALL_ROOT_KEY, INSTALL_ROOT_VALUE, folder) || folder.empty()) {
      return;  // not installed: registered at a later start (policy loading reports the missing root)
    }
  }
  std::string messageFile = folder + "/VeyrguardLog.Dll";
  if (messageFile.size() > MAX_MESSAGE_FILE) {
    ReportEventLog(EVENT_FILTER_START_FAILED, "The event message file path is longer than %zu characters",
                   MAX_MESSAGE_FILE);
    return;
  }
  DWORD disposition = 0;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, EVENT_SOURCE_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &key, &disposition) != ERROR_SUCCESS) {
    // The filter runs on; its entries then carry no message texts.
    ReportEventLog(EVENT_FILTER_START_FAILED, "The event source could not be registered");
    return;
  }
  RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ,
                 reinterpret_cast<const BYTE*>(messageFile.c_str()),
                 static_cast<DWORD>(messageFile.size() + 1));
  DWORD types = TYPES_SUPPORTED;
  RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
  RegCloseKey(key);
}
