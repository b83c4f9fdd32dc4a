// Whole-file policy writes and their failure seam.
#include "policy/policy_file_io.h"

#include <cerrno>
#include <mutex>

#include "platform/atomic_file.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "policy/text_rules.h"

namespace policy {
namespace {
// Routes policy writes to the platform layer, first asking write_should_fail whether a test wants
// this one to fail. The test settings below are shared by the whole process, so the two setters
// and the check hold this lock while using them. Removal bypasses the check.
std::mutex seamLock;
std::filesystem::path failingPath;
std::filesystem::path laterPath;  // fails once `laterWrites` writes to it went through
int laterWrites = 0;
}  // namespace

namespace testing {
void fail_writes_to(const std::filesystem::path& path) {
  std::lock_guard lock(seamLock);
  failingPath = path;
  // An empty path ends both kinds of failure; a non-empty one leaves the delayed kind in force.
  if (path.empty()) laterPath.clear();
}

void fail_writes_after(const std::filesystem::path& path, int writes) {
  std::lock_guard lock(seamLock);
  laterPath = path;
  laterWrites = writes;
}

bool write_should_fail(const std::filesystem::path& path) {
  std::lock_guard lock(seamLock);
  if (!laterPath.empty() && equal_ignoring_case(laterPath.string(), path.string())) {
    // The check itself uses up a permitted write, so call it once per write. With laterWrites at
    // 2, two writes pass and the third and later ones fail, as the count stays at 0.
    if (laterWrites == 0) return true;
    --laterWrites;
  }
  return !failingPath.empty() && equal_ignoring_case(failingPath.string(), path.string());
}
}  // namespace testing

bool write_policy_file(const std::filesystem::path& path, std::string_view text) {
  // The comma expression sets errno and then returns false, so callers see the same error as on a
  // full disk.
  if (testing::write_should_fail(path)) return errno = ENOSPC, false;
  // Resolving the name first lets a file spelled in another case be replaced instead of gaining a
  // second one beside it.
  return platform::write_file_atomically(platform::resolve_ignoring_case(path), text);
}

bool create_policy_file(const std::filesystem::path& path, std::string_view text) {
  if (testing::write_should_fail(path)) return false;
  return platform::profile_create_file(path, text);
}

}  // namespace policy

namespace policy {

bool write_policy_value(const std::filesystem::path& file, const std::string& section, const std::string& key,
                        const char* value) {
  if (testing::write_should_fail(file)) return errno = ENOSPC, false;
  return platform::profile_write(file, section, key.c_str(), value);
}

bool replace_policy_section(const std::filesystem::path& file, const std::string& section,
                            const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (testing::write_should_fail(file)) return false;
  return platform::profile_replace_section(file, section, pairs);
}

bool remove_policy_file(const std::filesystem::path& path) { return platform::remove_nocase(path); }

}  // namespace policy
