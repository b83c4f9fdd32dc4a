// INI profile files with the Windows rules: names compared without regard to
// case, first match wins, keys in file order, whole values and key lists.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/windows_types.h"

namespace platform {

// The value of `key` in `section`, blanks around it trimmed; `defaultValue`
// when the file, the section or the key is missing.
std::string profile_read(const std::filesystem::path& file, std::string_view section, std::string_view key,
                         std::string_view defaultValue);
// True when the file has `key` in `section` (its value may be empty).
bool profile_has_key(const std::filesystem::path& file, std::string_view section, std::string_view key);
// The keys of `section` in file order (each name once, as first written).
std::vector<std::string> profile_keys(const std::filesystem::path& file, std::string_view section);
// The keys of `section` that no reader sees, in file order: each written
// again (in any case) after its first line.
std::vector<std::string> profile_shadowed_keys(const std::filesystem::path& file, std::string_view section);
// The sections of the file in file order.
std::vector<std::string> profile_sections(const std::filesystem::path& file);
// Calls `visit` for each key of `section` as profile_keys gives them, with
// the value profile_read gives for it: the whole section for one look-up of
// the file (named as given, as GetPrivateProfileStringA takes it).
void profile_each_value(const std::string& file, std::string_view section,
                        const std::function<void(std::string_view key, std::string_view value)>& visit);

// Sets `key` in `section` (replaced in place, else appended to the section;
// a new section goes at the end of the file). A null `value` deletes the key,
// a null `key` deletes the whole section. The file is replaced atomically
// under a lock, so readers in other processes never see half of it.
bool profile_write(const std::filesystem::path& file, std::string_view section, const char* key,
                   const char* value);

// Replaces the whole of `section` by `pairs`, in order, in one atomic write:
// the section keeps its place (a new one goes at the end), and no reader ever
// sees it half written. With no pairs the section is removed.
bool profile_replace_section(const std::filesystem::path& file, std::string_view section,
                             const std::vector<std::pair<std::string, std::string>>& pairs);

// Writes `contents` as the whole file when no file is there, atomically under
// the file's lock. A file found there, made by any process at any time before
// the write, is left as it is (true: a file is there). Under a
// ProfileWriteBatch the check and the write happen at commit.
bool profile_create_file(const std::filesystem::path& file, std::string_view contents);

// File names without regard to case, as the policy files are named on the
// original system (resolved with platform/files.h resolve_ignoring_case).
bool exists_nocase(const std::filesystem::path& path);
// Removes the file (or empty folder) found without regard to case; true
// when nothing is left there, else false with errno saying why.
bool remove_nocase(const std::filesystem::path& path);

// Forgets every parsed file (benchmarks measure cold loads with it).
void profile_cache_clear();

// While one lives, reads on its thread open and check each file once and
// then answer from that copy, so a reader of many values sees every file as
// it was at its first read. Writes on the thread drop the file's copy.
class ProfileSnapshot {
 public:
  ProfileSnapshot();
  ~ProfileSnapshot();
  ProfileSnapshot(const ProfileSnapshot&) = delete;
  ProfileSnapshot& operator=(const ProfileSnapshot&) = delete;
};

// While one lives, profile writes on its thread (profile_write,
// profile_replace_section, profile_create_file) are gathered instead of written one by one: reads
// on the thread see them at once, and commit() writes every changed file in
// one step of write_files_atomically (each file whole or not at all, the
// files flushed together). At commit each file is read afresh under its lock
// and the gathered writes are applied to it in order, so a writer in another
// process loses nothing (a file it created keeps a gathered
// profile_create_file from taking its place). Removing a file on the thread drops its gathered
// writes, as it would have removed them. Writes not committed when the batch
// ends are committed then, and a failure there is lost: call commit().
class ProfileWriteBatch {
 public:
  ProfileWriteBatch();
  ~ProfileWriteBatch();
  ProfileWriteBatch(const ProfileWriteBatch&) = delete;
  ProfileWriteBatch& operator=(const ProfileWriteBatch&) = delete;

  // Writes what was gathered; false when a file could not be written, its
  // path then in `failed` and errno the first cause the system gave. The
  // batch then gathers anew.
  bool commit(std::vector<std::filesystem::path>* failed = nullptr);
};

}  // namespace platform

// Windows-like forms. A null `key` gives the section's key names, a null
// `section` the file's section names, each followed by '\0' plus a final
// '\0' (walk them with get_field(list, n, 0)). A null `defaultValue` is "".
std::string GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                     const char* fileName);
// Null `value` deletes the key, null `key` deletes the section. FALSE with
// the last error set when the file cannot be written.
BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* fileName);
