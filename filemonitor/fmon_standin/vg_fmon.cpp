// vg-fmon: the stand-in for the outside file-monitor service NORVANEFMON. It
// reads INI and ReportLog from its service key, watches the enabled entries
// of qmv.ini with inotify and writes <ReportLog>/fmon-report.log: "started",
// "watching <path> <flags>", one line per change its flags ask for, "stopped".
//   --start-delay-ms N   wait N ms before reporting ready
//   --die-during-start   exit with code 3 before reporting ready
//   --ignore-stop        keep running after SIGTERM
//   --stop-delay-ms N    wait N ms between SIGTERM and the end
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "platform/profile.h"
#include "platform/registry.h"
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
    out_.open(std::filesystem::path(folder) / "fmon-report.log", std::ios::app);
  }
  void line(const std::string& text) {
    if (out_) out_ << text << "\n" << std::flush;
  }

 private:
  std::ofstream out_;
};

bool flag(const std::string& value, size_t position) {
  return value.size() >= position && value[position - 1] == '1';
}

// What a watch reports, from the five flag digits.
uint32_t mask_of(const std::string& flags, bool folder) {
  uint32_t mask = 0;
  if (folder && flag(flags, 2)) mask |= IN_CREATE;
  if (flag(flags, 3)) mask |= folder ? IN_DELETE : IN_DELETE_SELF;
  if (flag(flags, 4)) mask |= IN_MODIFY;
  if (flag(flags, 5)) mask |= folder ? (IN_MOVED_FROM | IN_MOVED_TO) : IN_MOVE_SELF;
  return mask;
}

const char* kind_of(uint32_t mask) {
  if (mask & IN_CREATE) return "added";
  if (mask & (IN_DELETE | IN_DELETE_SELF)) return "removed";
  if (mask & IN_MODIFY) return "modified";
  return "renamed";
}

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

  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  std::map<int, std::string> watched;
  report.line("started");
  auto watch = [&](const std::string& path, const std::string& flags, bool folder) {
    report.line("watching " + path + " " + flags);
    uint32_t mask = mask_of(flags, folder);
    if (fd < 0 || mask == 0) return;
    int wd = inotify_add_watch(fd, path.c_str(), mask);
    if (wd >= 0) watched[wd] = path;
    if (!folder || !flag(flags, 1)) return;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_directory(ec)) continue;
      int sub = inotify_add_watch(fd, it->path().c_str(), mask);
      if (sub >= 0) watched[sub] = it->path().string();
    }
  };
  for (const std::string& path : platform::profile_keys(ini, "Dirs"))
    watch(path, platform::profile_read(ini, "Dirs", path, ""), true);
  for (const std::string& path : platform::profile_keys(ini, "Files"))
    watch(path, platform::profile_read(ini, "Files", path, ""), false);
  platform::scm::report_running();

  alignas(inotify_event) char buffer[8192];
  while (!stopRequested || options.ignoreStop) {
    if (stopRequested && options.ignoreStop) stopRequested = 0;
    pollfd p{fd, POLLIN, 0};
    if (fd < 0 || poll(&p, 1, 200) <= 0) {
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    ssize_t n = read(fd, buffer, sizeof buffer);
    for (ssize_t at = 0; at > -1 && at < n;) {
      auto* event = reinterpret_cast<inotify_event*>(buffer + at);
      auto found = watched.find(event->wd);
      if (found != watched.end() && !(event->mask & IN_IGNORED)) {
        std::string path = found->second;
        if (event->len > 0) path += "/" + std::string(event->name);
        report.line(std::string(kind_of(event->mask)) + " " + path);
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (options.stopDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.stopDelayMs));
  report.line("stopped");
  if (fd >= 0) close(fd);
  return 0;
}
