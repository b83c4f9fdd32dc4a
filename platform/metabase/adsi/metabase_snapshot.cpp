// A change is told by the file's identity and its stat: a writer replaces the
// file by a new inode (rename), and an edit in place moves its size or its
// modification or change time. A file changed so recently that a second
// change could fall in the same timestamp tick is parsed but not kept, so a
// kept parse always has a file whose next change shows in its stat.
#include "platform/metabase/adsi/metabase_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/file_version.h"
#include "platform/regular_file.h"

namespace adsi {
namespace {

using platform::FileVersion;

struct Kept {
  std::string path;
  FileVersion version;
  Snapshot snapshot;
};

std::mutex keptLock;
Kept kept;

// Stat and contents from one open file, so a rename in between cannot pair
// one version's stat with another's contents.
Snapshot parse_file(const std::string& path, FileVersion& version) {
  int fd = platform::open_regular_for_reading(path);
  if (fd < 0) return nullptr;
  struct stat info;
  std::string contents;
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            platform::read_whole_file(fd, contents, info.st_size);
  ::close(fd);
  if (!ok) return nullptr;
  version = FileVersion(info);
  auto metabase = std::make_unique<platform::Metabase>();
  std::string error;
  if (!metabase->load_text(contents, error)) return nullptr;
  return std::make_shared<const MetabaseSnapshot>(std::move(metabase));
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void append_lowered(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(lower(c));
}

// Every key under `key` by its lower-cased path. Of two siblings with equal
// names only the first is reachable by a path, as with Metabase::find, so
// the later one's subtree is left out.
void index_below(const platform::MetabaseKey& key, const std::string& path,
                 std::unordered_map<std::string, platform::MetabaseKey>& byPath) {
  for (const platform::MetabaseKey& child : key.children()) {
    std::string name = child.name();
    if (name.empty() || name.find('/') != std::string::npos) continue;  // no path reaches it
    std::string childPath = path;
    if (!childPath.empty()) childPath.push_back('/');
    append_lowered(childPath, name);
    if (byPath.emplace(childPath, child).second) index_below(child, childPath, byPath);
  }
}

}  // namespace

MetabaseSnapshot::MetabaseSnapshot(std::unique_ptr<platform::Metabase> metabase)
    : metabase_(std::move(metabase)) {
  index_below(metabase_->root(), "", byPath_);
}

platform::MetabaseKey MetabaseSnapshot::find(std::string_view path) const {
  // The same segments Metabase::find walks: empty ones are skipped.
  std::string wanted;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      if (!wanted.empty()) wanted.push_back('/');
      append_lowered(wanted, path.substr(start, end - start));
    }
    start = end + 1;
  }
  if (wanted.empty()) return metabase_->root();
  auto it = byPath_.find(wanted);
  return it == byPath_.end() ? platform::MetabaseKey() : it->second;
}

Snapshot current_metabase() {
  const std::string path = platform::metabase_file().string();
  std::lock_guard lock(keptLock);
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && kept.snapshot && kept.path == path &&
      kept.version == FileVersion(info))
    return kept.snapshot;
  FileVersion version;
  Snapshot snapshot = parse_file(path, version);
  if (snapshot && !version.too_recent_to_keep()) {
    kept = Kept{path, version, snapshot};
  } else {
    kept = Kept{};
  }
  return snapshot;
}

}  // namespace adsi
