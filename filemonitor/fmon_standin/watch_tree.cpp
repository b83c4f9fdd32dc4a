// The inotify watches of vg-fmon and the report lines their events make.
#include "filemonitor/fmon_standin/watch_tree.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fmon {
namespace {

// What every watched entry needs beside what it reports: to learn that its
// own path went away (so it is watched again once back) and, when recursive,
// that folders came or went below it.
constexpr uint32_t SELF = IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t GROWTH = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

bool flag(const std::string& value, size_t position) {
  return value.size() >= position && value[position - 1] == '1';
}

// What a watch reports, from the five flag digits.
uint32_t reported_mask(const std::string& flags, bool folder) {
  uint32_t mask = 0;
  if (folder && flag(flags, 2)) mask |= IN_CREATE;
  if (flag(flags, 3)) mask |= folder ? IN_DELETE : IN_DELETE_SELF;
  if (flag(flags, 4)) mask |= IN_MODIFY;
  if (flag(flags, 5)) mask |= folder ? (IN_MOVED_FROM | IN_MOVED_TO) : IN_MOVE_SELF;
  return mask;
}

// The flags that count for the entry, by the names of the manager's grid columns: a reader
// of the report need not know the digits' order (a file has only the last three).
std::string flag_names(const std::string& flags, bool folder) {
  static const char* const names[] = {"Recursive", "Add", "Remove", "Modify", "Rename"};
  std::string named;
  for (size_t position = folder ? 1 : 3; position <= 5; ++position)
    if (flag(flags, position)) named += (named.empty() ? "" : ", ") + std::string(names[position - 1]);
  return named.empty() ? "none" : named;
}

const char* kind_of(uint32_t mask) {
  if (mask & IN_CREATE) return "added";
  if (mask & (IN_DELETE | IN_DELETE_SELF)) return "removed";
  if (mask & IN_MODIFY) return "modified";
  return "renamed";
}

std::string error_text(int error) { return std::strerror(error); }

}  // namespace

std::string report_name(const std::string& name) {
  static const char* const HEX = "0123456789abcdef";
  std::string shown;
  shown.reserve(name.size());
  for (unsigned char c : name) {
    if (c == '\\') {
      shown += "\\\\";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c <= 0x20 || c == 0x7f) {
      shown += {'\\', 'x', HEX[c >> 4], HEX[c & 15]};
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

WatchTree::WatchTree(Report report, std::string reportFile)
    : report_(std::move(report)), reportFile_(std::move(reportFile)) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) report_("cannot watch: inotify: " + error_text(errno));
}

WatchTree::~WatchTree() {
  if (fd_ >= 0) ::close(fd_);
}

void WatchTree::add_entry(const std::string& path, const std::string& flags, bool folder) {
  report_("watching " + report_name(path) + " " + report_name(flags) + " (" + flag_names(flags, folder) +
          ")");
  Entry entry;
  entry.path = path;
  entry.folder = folder;
  entry.recursive = folder && flag(flags, 1);
  entry.reported = reported_mask(flags, folder);
  if (fd_ < 0 || entry.reported == 0) return;  // nothing it could report
  entries_.push_back(entry);
  watch_entry(entries_.size() - 1);
}

void WatchTree::tell(const char* kind, const std::string& path) {
  if (path != reportFile_) report_(std::string(kind) + " " + report_name(path));
}

void WatchTree::retry_missing() {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].wd < 0) watch_entry(i);
}

bool WatchTree::watch_entry(size_t index) {
  Entry& entry = entries_[index];
  // The entry's own path is followed when it is a link: that is the path the
  // administrator chose. Nothing below it is.
  const uint32_t mask = entry.reported | SELF | (entry.recursive ? GROWTH : 0);
  int wd = ::inotify_add_watch(fd_, entry.path.c_str(), mask);
  if (wd < 0) {
    std::string failure = error_text(errno);
    if (failure != entry.failure) report_("cannot watch " + report_name(entry.path) + ": " + failure);
    entry.failure = failure;
    return false;
  }
  const bool again = !entry.failure.empty();
  entry.wd = wd;
  entry.failure.clear();
  watches_.emplace(wd, Watch{entry.path, index});
  if (again) report_("watching again " + report_name(entry.path));
  // What came back with the folder came before its watch could see it.
  const bool reportFound = again && (entry.reported & IN_CREATE) != 0;
  if (entry.recursive) {
    watch_below(index, entry.path, reportFound);
  } else if (reportFound) {
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(entry.path, ec))
      tell("added", item.path().string());
  }
  return true;
}

void WatchTree::watch_below(size_t index, const std::string& folder, bool reportFound) {
  const uint32_t mask = entries_[index].reported | GROWTH;
  std::error_code ec;
  // The iterator does not descend into linked folders; no watch is put on one
  // either, so a link to an ancestor neither loops nor renames its events.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    if (reportFound) tell("added", it->path().string());
    if (it->is_symlink(typeError) || !it->is_directory(typeError)) continue;
    add_watch(index, it->path().string(), mask);
  }
  if (ec && ec != std::errc::no_such_file_or_directory)
    report_("cannot watch below " + report_name(folder) + ": " + ec.message());
}

int WatchTree::add_watch(size_t index, const std::string& path, uint32_t mask) {
  int wd = ::inotify_add_watch(fd_, path.c_str(), mask | IN_DONT_FOLLOW | IN_ONLYDIR);
  if (wd < 0) {
    if (errno != ENOENT)
      report_("cannot watch " + report_name(path) + ": " + error_text(errno));  // ENOENT: gone again
    return -1;
  }
  // A folder already watched keeps the path it was first watched under.
  watches_.emplace(wd, Watch{path, index});
  return wd;
}

void WatchTree::drop_watch(int wd) {
  auto found = watches_.find(wd);
  if (found == watches_.end()) return;
  Entry& entry = entries_[found->second.entry];
  if (entry.wd == wd) {
    entry.wd = -1;
    entry.failure = "gone";
  }
  watches_.erase(found);
  ::inotify_rm_watch(fd_, wd);
}

void WatchTree::forget_below(const std::string& folder) {
  std::vector<int> gone;
  for (const auto& [wd, watch] : watches_) {
    if (watch.path == folder || watch.path.compare(0, folder.size() + 1, folder + "/") == 0)
      gone.push_back(wd);
  }
  for (int wd : gone) drop_watch(wd);
}

void WatchTree::on_event(int wd, uint32_t mask, const std::string& name) {
  if (mask & IN_Q_OVERFLOW) {
    report_("overflow: changes were lost");
    // Folders made while events were lost have no watch yet.
    for (size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].wd >= 0 && entries_[i].recursive) watch_below(i, entries_[i].path, false);
    retry_missing();
    return;
  }
  auto found = watches_.find(wd);
  if (found == watches_.end()) return;
  const Watch watch = found->second;
  Entry& entry = entries_[watch.entry];
  const bool top = wd == entry.wd;
  if (mask & IN_IGNORED) {  // the watched path is gone
    watches_.erase(found);
    if (top) {
      entry.wd = -1;
      entry.failure = "gone";  // watched again, and told, once it is back
    }
    return;
  }
  const std::string path = name.empty() ? watch.path : watch.path + "/" + name;
  uint32_t shown = mask & entry.reported;
  if (top && entry.folder) {
    // The folder itself removed or renamed: told as its contents' would be.
    if ((mask & IN_DELETE_SELF) && (entry.reported & IN_DELETE)) shown |= IN_DELETE;
    if ((mask & IN_MOVE_SELF) && (entry.reported & IN_MOVED_FROM)) shown |= IN_MOVED_FROM;
  } else if (!top) {
    shown &= ~SELF;  // a folder below is told by its parent
  }
  if (shown != 0) tell(kind_of(shown), path);

  if (top && (mask & IN_MOVE_SELF)) {
    // The watch would follow the folder to its new name: the entry's path is
    // watched again only when something stands there again.
    forget_below(entry.path);
    return;
  }
  if (!entry.recursive || !(mask & IN_ISDIR) || name.empty()) return;
  if (mask & (IN_CREATE | IN_MOVED_TO)) {
    if (add_watch(watch.entry, path, entry.reported | GROWTH) >= 0)
      watch_below(watch.entry, path, (entry.reported & IN_CREATE) != 0);
  } else if (mask & IN_MOVED_FROM) {
    forget_below(path);
  }
}

void WatchTree::read_events() {
  if (fd_ < 0) return;
  alignas(inotify_event) char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      on_event(event->wd, event->mask, event->len > 0 ? std::string(event->name) : std::string());
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

}  // namespace fmon
