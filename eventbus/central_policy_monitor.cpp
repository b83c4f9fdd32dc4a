// The monitor threads: their session, their real steps and their stop.
#include "eventbus/central_policy_monitor.h"

#include <sys/wait.h>

#include "eventbus/diagnostics.h"
#include "eventbus/registry_key.h"
#include "eventbus/uri_monitor.h"
#include "platform/atomic_file.h"

using namespace eventbus;

namespace {

// " Its error output: ..." for a report, or nothing when it wrote none.
std::string output_clause(const std::string& output) {
  std::string line = output_as_one_line(output);
  return line.empty() ? "" : " Its error output: " + line;
}

// `status` is the raw wait status, so it is taken apart with the `W...` macros before anything is
// printed. Death by a signal gets a message of its own, since there is no exit code to give.
void report_console_end(const std::string& policy, const std::string& console, int status,
                        const std::string& output) {
  std::string clause = output_clause(output);
  if (WIFSIGNALED(status)) {
    ReportError(EVENTLOG_ERROR_TYPE, LoadMessageString(IDS_CONSOLE_SIGNALLED).c_str(), console.c_str(),
                policy.c_str(), WTERMSIG(status), clause.c_str());
    return;
  }
  // An exit code lies between 0 and 255, so -1 cannot be mistaken for one. It is reported as an
  // error, like any code but 0.
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ReportError(code == 0 ? EVENTLOG_INFORMATION_TYPE : EVENTLOG_ERROR_TYPE,
              LoadMessageString(IDS_CONSOLE_ENDED).c_str(), console.c_str(), policy.c_str(), code,
              clause.c_str());
}

}  // namespace

// Resets the stop before the first thread exists, since a flag still raised from an earlier stop
// would end the first sleep at once. Each subkey gets its own thread; with no subkeys none is
// started and the answer is still true.
bool CCentralPolicyMonitor::Start() {
  stop_.Reset();
  CRegistryKey key(CENTRAL_POLICY_KEY);
  std::vector<std::string> names = key.GetSubkeyNames();
  for (const std::string& name : names) StartThread(key.GetPath() + "\\" + name);
  return true;
}

bool CCentralPolicyMonitor::StartThread(const std::string& path) {
  // The path is captured by value, because the caller's string is a temporary that is gone before
  // the thread may run.
  threads_.emplace_back([this, path] { URIMonitorThread(path); });
  return true;
}

// Raised under `startLock_`, which the start step holds from its check of the flag until the
// console is recorded. Once this returns, no further console is started.
void CCentralPolicyMonitor::RequestStop() {
  std::lock_guard guard(startLock_);
  stop_.Raise();
}

bool CCentralPolicyMonitor::Stop() {
  RequestStop();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  return true;
}

// Sleeps on the monitor's thread while reporting consoles as they end. Answers true when the time
// has passed and false when a stop was raised.
bool CCentralPolicyMonitor::SleepFor(std::chrono::milliseconds time, StartedPrograms& consoles,
                                     const StartedPrograms::Ended& ended) {
  // A fixed deadline keeps wake-ups for ended consoles from lengthening the sleep.
  const auto deadline = std::chrono::steady_clock::now() + time;
  std::vector<pollfd> fds;
  for (;;) {
    // Collected before the stop is looked at, so consoles that ended by then are reported even
    // when the sleep is cut short.
    consoles.Collect(ended);
    if (stop_.Raised()) return false;
    // Rounded up: with 0.4 ms left, rounding down would give 0 and end the sleep early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    fds.clear();
    // Without the stop's descriptor the flag is looked at every 200 ms.
    if (stop_.Fd() >= 0) fds.push_back({stop_.Fd(), POLLIN, 0});
    consoles.AppendPollFds(fds);
    // With 5000 ms left and no descriptor this waits 200 ms, then the loop looks again. A wait too
    // long for poll's int is cut to INT32_MAX and finished in further rounds.
    int64_t wait = stop_.Fd() >= 0 ? left.count() : std::min<int64_t>(left.count(), 200);
    ::poll(fds.data(), fds.size(), static_cast<int>(std::min<int64_t>(wait, INT32_MAX)));
  }
}

void CCentralPolicyMonitor::URIMonitorThread(std::string path) {
  PolicySession session;
  std::string message = LoadMessageString(IDS_MONITOR_RESOURCES);
  if (session.GetState() == PolicySession::State::GlobalFailed) {
    ReportAnomaly(EVENTLOG_ERROR_TYPE, "URIMonitorThread", message.c_str(), SERVICE_NAME,
                  static_cast<unsigned>(session.GetError()));
    return;
  }
  if (session.GetState() == PolicySession::State::NoSession) {
    // Without a session only local files can be fetched.
    ReportAnomaly(EVENTLOG_ERROR_TYPE, "URIMonitorThread(Generic)", message.c_str(), SERVICE_NAME, 0u);
  }
  // Reports name the policy by its subkey.
  const std::string policy = path.substr(path.find_last_of('\\') + 1);
  StartedPrograms consoles;
  const StartedPrograms::Ended ended = [&](const std::string& console, int status,
                                           const std::string& output) {
    report_console_end(policy, console, status, output);
  };
  std::string source;  // of the last fetch, for the reports that follow it
  MonitorSteps steps;
  steps.sleep = [&](std::chrono::milliseconds time) { return SleepFor(time, consoles, ended); };
  steps.fetch = [&](const std::string& uri, std::string& text) {
    // Set before the fetch, so that a report of an abandoned fetch names the right source.
    source = source_for_reports(uri);
    bool fetched = session.Fetch(uri, text, limits_, stop_);
    if (!stop_.Raised()) return fetched;
    // Whatever the source gives from now on is not the service's to act on.
    ReportError(EVENTLOG_WARNING_TYPE,
                LoadMessageString(fetched ? IDS_POLICY_NOT_TAKEN : IDS_SOURCE_ABANDONED).c_str(),
                fetched ? policy.c_str() : source.c_str(), fetched ? source.c_str() : policy.c_str());
    // False even for a policy fetched in full, so that its text is not taken for a success after a
    // stop.
    return false;
  };
  // Looks at the stop again, since it may have been raised after the fetch step's own check.
  steps.write = [&](const std::string& file, const std::string& text) {
    if (stop_.Raised()) {
      ReportError(EVENTLOG_WARNING_TYPE, LoadMessageString(IDS_POLICY_NOT_TAKEN).c_str(), policy.c_str(),
                  source.c_str());
      return false;
    }
    return platform::write_file_atomically(file, text, platform::AtomicWriteOptions{.keepMode = true});
  };
  steps.start = [&](const std::vector<std::string>& argv) {
    // `argv` must hold at least the program. The joined text serves reports only; the program is
    // started from `argv` itself.
    std::string console = argv[0];
    for (size_t i = 1; i < argv.size(); ++i) console += " " + argv[i];
    std::lock_guard guard(startLock_);
    if (stop_.Raised()) {
      ReportError(EVENTLOG_WARNING_TYPE, LoadMessageString(IDS_CONSOLE_NOT_STARTED_AT_STOP).c_str(),
                  policy.c_str(), console.c_str());
      return false;
    }
    StartedProgram started;
    std::string why;
    if (!start_detached(argv, started, why)) {
      ReportError(EVENTLOG_ERROR_TYPE, LoadMessageString(IDS_CONSOLE_START_FAILED).c_str(), console.c_str(),
                  policy.c_str(), why.c_str());
      return false;
    }
    // Only a console that did start is added; from then on the sleep step polls for its end and
    // reports it under this text.
    consoles.Add(started, console);
    return true;
  };
  UriMonitor(path, steps, cycle_).Run();
  // Consoles that have ended by now are reported; any still running are left to run.
  consoles.Collect(ended);
}
