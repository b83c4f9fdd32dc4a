// The monitor threads: their session, their real steps and their stop.
#include "eventbus/central_policy_monitor.h"

#include "eventbus/diagnostics.h"
#include "eventbus/program_start.h"
#include "eventbus/registry_key.h"
#include "eventbus/uri_monitor.h"
#include "platform/atomic_file.h"

bool CCentralPolicyMonitor::Start() {
  stopping_ = false;
  CRegistryKey key(eventbus::CENTRAL_POLICY_KEY);
  std::vector<std::string> names = key.GetSubkeyNames();
  for (const std::string& name : names) StartThread(key.GetPath() + "\\" + name);
  return true;
}

bool CCentralPolicyMonitor::StartThread(const std::string& path) {
  threads_.emplace_back([this, path] { URIMonitorThread(path); });
  return true;
}

bool CCentralPolicyMonitor::Stop() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  return true;
}

bool CCentralPolicyMonitor::SleepFor(std::chrono::milliseconds time) {
  std::unique_lock guard(lock_);
  return !wake_.wait_for(guard, time, [this] { return stopping_.load(); });
}

void CCentralPolicyMonitor::URIMonitorThread(std::string path) {
  eventbus::PolicySession session;
  std::string message = eventbus::LoadMessageString(eventbus::IDS_MONITOR_RESOURCES);
  if (session.GetState() == eventbus::PolicySession::State::GlobalFailed) {
    eventbus::ReportAnomaly(EVENTLOG_ERROR_TYPE, "URIMonitorThread", message.c_str(), eventbus::SERVICE_NAME,
                            static_cast<unsigned>(session.GetError()));
    return;
  }
  if (session.GetState() == eventbus::PolicySession::State::NoSession) {
    // Without a session only local files can be fetched.
    eventbus::ReportAnomaly(EVENTLOG_ERROR_TYPE, "URIMonitorThread(Generic)", message.c_str(),
                            eventbus::SERVICE_NAME, 0u);
  }
  std::vector<pid_t> children;
  eventbus::MonitorSteps steps;
  steps.sleep = [&](std::chrono::milliseconds time) {
    eventbus::reap_children(children);
    return SleepFor(time);
  };
  steps.fetch = [&](const std::string& uri, std::string& text) {
    return session.Fetch(uri, text, limits_, stopping_);
  };
  steps.write = [](const std::string& file, const std::string& text) {
    return platform::write_file_atomically(file, text, platform::AtomicWriteOptions{.keepMode = true});
  };
  steps.start = [&](const std::vector<std::string>& argv) {
    pid_t pid = -1;
    if (!eventbus::start_detached(argv, pid)) return false;
    children.push_back(pid);
    return true;
  };
  eventbus::UriMonitor(path, steps, cycle_).Run();
  eventbus::reap_children(children);
}
