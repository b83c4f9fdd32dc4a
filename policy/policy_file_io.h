// Whole policy files written at once: a reader (the filter) sees the old file
// or the new one, and a failed write leaves no partial file.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace policy {

// Writes `text` to `path` (the name found without regard to case) in one
// atomic replace; false, with errno saying why, when it could not be written.
bool write_policy_file(const std::filesystem::path& path, std::string_view text);
// Writes `text` as a new file at `path` unless a file is there by then (made
// by any process: it stays as it is); under a platform::ProfileWriteBatch at
// its commit. False when it could not be written.
bool create_policy_file(const std::filesystem::path& path, std::string_view text);

// One value of an INI file (a null value deletes the key), and a whole
// section replaced at once; both atomic, both false (errno saying why) when
// nothing was written.
bool write_policy_value(const std::filesystem::path& file, const std::string& section, const std::string& key,
                        const char* value);
bool replace_policy_section(const std::filesystem::path& file, const std::string& section,
                            const std::vector<std::pair<std::string, std::string>>& pairs);
// Removes the file (found without regard to case); true when none is left,
// else false with errno saying why.
bool remove_policy_file(const std::filesystem::path& path);

namespace testing {
// Test seam: every policy write to a file of this name (compared without
// case) fails, as on a full disk (ENOSPC). An empty path ends it.
void fail_writes_to(const std::filesystem::path& path);
// The same for the writes to `path` after its first `writes` (a file that
// is written, then cannot be put back); fail_writes_to({}) ends it too.
void fail_writes_after(const std::filesystem::path& path, int writes);
bool write_should_fail(const std::filesystem::path& path);
}  // namespace testing

}  // namespace policy
