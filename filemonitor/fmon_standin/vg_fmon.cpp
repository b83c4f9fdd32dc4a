// vg-fmon: the stand-in for the outside file-monitor service NORVANEFMON. It
// reads INI and ReportLog from its service key, watches the enabled entries
// of qmv.ini with inotify and writes <ReportLog>/fmon-report.log: "started",
// "watching <path> <flags> (<names of the flags set>)", one line per change its
// flags ask for, "stopped";
// also "cannot watch <path>: <reason>", "watching again <path>" once such a
// path (or one that went away) is back, "cannot read <path>: it is <kind>, not
// a file" for a qmv.ini that is a FIFO, a device or a folder, and "overflow:
// changes were lost". Paths are written as fmon::report_name gives them.
//   --start-delay-ms N   wait N ms before reporting ready
//   --die-during-start   exit with code 3 before reporting ready
//   --ignore-stop        keep running after SIGTERM
//   --stop-delay-ms N    wait N ms between SIGTERM and the end
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "filemonitor/fmon_standin/watch_tree.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/regular_file.h"
#include "platform/scm/scm.h"

namespace {

const char* const SERVICE_KEY = "SYSTEM\\CurrentControlSet\\Services\\NORVANEFMON";

volatile sig_atomic_t stopRequested = 0;
void on_term(int) { stopRequested = 1; }

struct Options {
  long startDelayMs = 0;
  bool dieDuringStart = false;
  bool ignoreStop = false;
  long stopDelayMs = 0;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(
          "usage: vg-fmon [--start-delay-ms N] [--die-during-start] [--ignore-stop] [--stop-delay-ms N]\n"
          "The file-monitor service NORVANEFMON, run by the service control manager (the file-monitor\n"
          "manager's Arm starts it): watches the enabled entries of the qmv.ini that its service key's\n"
          "INI value names and writes what changes to <ReportLog>/fmon-report.log until SIGTERM.\n"
          "The options stand in for a slow or failing service in tests.\n",
          stdout);
      std::exit(0);
    }
    if (a == "--start-delay-ms" && i + 1 < argc)
      o.startDelayMs = std::atol(argv[++i]);
    else if (a == "--stop-delay-ms" && i + 1 < argc)
      o.stopDelayMs = std::atol(argv[++i]);
    else if (a == "--die-during-start")
      o.dieDuringStart = true;
    else if (a == "--ignore-stop")
      o.ignoreStop = true;
  }
  return o;
}

class Report {
 public:
  explicit Report(const std::string& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    path_ = (std::filesystem::path(folder) / "fmon-report.log").string();
    out_.open(path_, std::ios::app);
  }
  const std::string& path() const { return path_; }
  void line(const std::string& text) {
    if (out_) out_ << text << "\n" << std::flush;
  }

 private:
  std::string path_;
  std::ofstream out_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  struct sigaction action {};
  action.sa_handler = on_term;
  sigaction(SIGTERM, &action, nullptr);

  std::string ini, reportFolder;
  platform::read_registry_string(SERVICE_KEY, "INI", ini);
  platform::read_registry_string(SERVICE_KEY, "ReportLog", reportFolder);
  Report report(reportFolder);

  if (options.startDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.startDelayMs));
  if (options.dieDuringStart) return 3;

  report.line("started");
  // A qmv.ini that is no file is read as empty, and said so here.
  platform::ScopedRefusalReporter refusals([&report](const std::string& path, const std::string& kind) {
    report.line("cannot read " + fmon::report_name(path) + ": it is " + kind + ", not a file");
  });
  fmon::WatchTree tree([&report](const std::string& line) { report.line(line); }, report.path());
  for (const std::string& path : platform::profile_keys(ini, "Dirs"))
    tree.add_entry(path, platform::profile_read(ini, "Dirs", path, ""), true);
  for (const std::string& path : platform::profile_keys(ini, "Files"))
    tree.add_entry(path, platform::profile_read(ini, "Files", path, ""), false);
  platform::scm::report_running();

  while (!stopRequested || options.ignoreStop) {
    if (stopRequested && options.ignoreStop) stopRequested = 0;
    pollfd p{tree.fd(), POLLIN, 0};
    if (tree.fd() < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    if (poll(&p, 1, 200) > 0) tree.read_events();
    tree.retry_missing();
  }
  if (options.stopDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.stopDelayMs));
  report.line("stopped");
  return 0;
}
