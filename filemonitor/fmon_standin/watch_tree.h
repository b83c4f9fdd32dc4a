// vg-fmon's watches: the entries of qmv.ini on inotify, with recursive
// folders followed as they grow, entries that vanish watched again once they
// are back, symbolic links never followed, and every failed watch and lost
// change told in the report.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fmon {

// A name as the report writes it, so that none can start a line or forge a
// field: a backslash is written "\\", a line feed "\n", a tab "\t", and the
// blank (the report's separator), every other byte below 0x20 and 0x7f as
// "\xHH" (two lower-case hex digits); every other byte, 0x80 and above
// included, is written as it is.
std::string report_name(const std::string& name);

class WatchTree {
 public:
  using Report = std::function<void(const std::string& line)>;
  // Changes of `reportFile` are never told: telling them would change it again.
  WatchTree(Report report, std::string reportFile);
  ~WatchTree();
  WatchTree(const WatchTree&) = delete;
  WatchTree& operator=(const WatchTree&) = delete;

  // The inotify descriptor to poll; -1 when none could be made (reported).
  int fd() const { return fd_; }
  // One entry of qmv.ini: "watching <path> <flags> (<names of the flags set>)", then its watch.
  void add_entry(const std::string& path, const std::string& flags, bool folder);
  // Entries whose path could not be watched are tried again.
  void retry_missing();
  // Reads and reports every waiting event.
  void read_events();

 private:
  struct Entry {
    std::string path;
    bool folder = false;
    bool recursive = false;
    uint32_t reported = 0;  // the kinds of change its flags ask for
    int wd = -1;            // -1 while its path is not watched
    std::string failure;    // the last failure reported, so it is told once
  };
  struct Watch {
    std::string path;
    size_t entry = 0;
  };

  bool watch_entry(size_t index);
  // Watches the folders below `folder` of a recursive entry; with `reportFound`
  // what is found there is reported as added (it came before its watch).
  void watch_below(size_t index, const std::string& folder, bool reportFound);
  int add_watch(size_t index, const std::string& path, uint32_t mask);
  void forget_below(const std::string& folder);
  void drop_watch(int wd);
  void on_event(int wd, uint32_t mask, const std::string& name);
  void tell(const char* kind, const std::string& path);

  Report report_;
  std::string reportFile_;
  int fd_ = -1;
  std::vector<Entry> entries_;
  std::map<int, Watch> watches_;
};

}  // namespace fmon
