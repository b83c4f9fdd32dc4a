// The policy file set's fingerprint: a 64-bit FNV-1a over the install root
// and every policy file, taken in name order.
#include "filter/policy_fingerprint.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filter/policy_loader.h"
#include "platform/registry.h"

namespace {

class Fnv1a {
 public:
  // The state carries over between calls, so adding "ab" equals adding "a" and then "b"; callers
  // must mark where one item ends themselves.
  void add(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) hash_ = (hash_ ^ bytes[i]) * 0x100000001b3ULL;
  }
  // The length goes in first, so the names "ab", "c" and "a", "bc" hash differently.
  void add_text(const std::string& text) {
    uint64_t size = text.size();
    add(&size, sizeof size);
    add(text.data(), text.size());
  }
  uint64_t value() const { return hash_; }

 private:
  uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// Adds one file's contents; false when it could not be read whole.
bool add_file(Fnv1a& hash, int folderFd, const std::string& name) {
  // O_NONBLOCK keeps the open of a pipe without a writer from hanging the load. O_NOFOLLOW makes a
  // symbolic link fail here, which leaves the whole fingerprint invalid.
  int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  uint64_t kind = S_ISREG(info.st_mode) ? 1 : 2;
  hash.add(&kind, sizeof kind);
  bool ok = true;
  if (kind == 1) {
    char buffer[16384];
    uint64_t total = 0;
    for (;;) {
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0) {
        ok = false;
        break;
      }
      if (got == 0) break;
      hash.add(buffer, static_cast<size_t>(got));
      total += static_cast<uint64_t>(got);
    }
    // The size follows the contents because it counts the bytes really read, not what fstat
    // reported; it also parts them from the next name.
    hash.add(&total, sizeof total);
  }
  ::close(fd);
  return ok;
}

}  // namespace

PolicyFingerprint policy_files_fingerprint() {
  PolicyFingerprint fingerprint;
  std::string installRoot;
  // Each early return leaves `valid` false, so the caller loads anyway.
  if (!platform::read_registry_string(INSTALL_ROOT_KEY, INSTALL_ROOT_VALUE, installRoot)) return fingerprint;
  Fnv1a hash;
  hash.add_text(installRoot);
  std::string folder = installRoot + "/Policies";
  int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return fingerprint;  // the load reports what is missing
  std::vector<std::string> names;
  // closedir closes the descriptor given to fdopendir; the duplicate keeps folderFd open for the
  // openat calls below.
  int listingFd = ::dup(folderFd);
  DIR* listing = listingFd >= 0 ? ::fdopendir(listingFd) : nullptr;
  if (listing == nullptr) {
    if (listingFd >= 0) ::close(listingFd);
    ::close(folderFd);
    return fingerprint;
  }
  while (dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  // readdir promises no order, and the hash depends on it: unsorted, an unchanged folder could
  // give a new value.
  std::sort(names.begin(), names.end());
  bool ok = true;
  for (const std::string& name : names) {
    hash.add_text(name);
    // add_file stands first so that one failure does not stop the later files from being hashed.
    ok = add_file(hash, folderFd, name) && ok;
  }
  ::close(folderFd);
  fingerprint.valid = ok;
  // Set even after a failed read, so it means something only when `valid` is true.
  fingerprint.value = hash.value();
  return fingerprint;
}
