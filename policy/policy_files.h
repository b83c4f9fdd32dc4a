// The policy files touched by one save, staged in memory: every read sees
// the edits made before it, and commit writes each touched file once, whole,
// or removes it. The first failure is reported with its file name.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "policy/ini_document.h"
#include "policy/text_rules.h"

namespace policy {

// Why a commit wrote nothing (or not everything).
enum class CommitFault {
  none,
  locked,      // the policy writer lock was not taken
  changed,     // another writer changed a file since it was read here
  unwritable,  // a file could not be written or removed
};

class PolicyFiles {
 public:
  bool exists(const std::filesystem::path& file);
  std::vector<std::string> keys(const std::filesystem::path& file, std::string_view section);
  std::string value(const std::filesystem::path& file, std::string_view section, std::string_view key);
  bool has_key(const std::filesystem::path& file, std::string_view section, std::string_view key);
  // True when no section of the file holds a key (a missing file too).
  bool empty(const std::filesystem::path& file);

  void set(const std::filesystem::path& file, std::string_view section, std::string_view key,
           std::string value);
  void erase(const std::filesystem::path& file, std::string_view section, std::string_view key);
  void erase_section(const std::filesystem::path& file, std::string_view section);
  void replace_section(const std::filesystem::path& file, std::string_view section,
                       const std::vector<std::pair<std::string, std::string>>& pairs);
  void remove(const std::filesystem::path& file);

  // Writes every touched file (or removes it), under the policy writer lock;
  // false with `failedFile` set at the first file that could not be written,
  // after the files written before it got their text back. A file that
  // another writer changed since it was read here is not written over:
  // nothing is written then. Staged edits are dropped.
  bool commit(std::string& failedFile);
  bool pending() const { return !files_.empty(); }
  // Why the last commit failed; none after one that succeeded.
  CommitFault fault() const { return fault_; }
  // The file the fault is about; empty for the lock.
  const std::filesystem::path& fault_file() const { return faultFile_; }
  // For `unwritable`: the cause the system gave (an errno value), 0 when none.
  int fault_error() const { return faultError_; }
  // The files written before the failure that could not get their text back:
  // they hold the new text.
  const std::vector<std::filesystem::path>& not_put_back() const { return notPutBack_; }

 private:
  struct Staged {
    std::filesystem::path path;
    IniDocument document;
    std::string original;  // the text as read
    bool existed = false;
    bool present = false;  // false once removed
    bool changed = false;
  };
  Staged& load(const std::filesystem::path& file);
  Staged& touch(const std::filesystem::path& file);

  std::map<std::string, Staged> files_;  // by lower-cased path
  CommitFault fault_ = CommitFault::none;
  std::filesystem::path faultFile_;
  int faultError_ = 0;
  std::vector<std::filesystem::path> notPutBack_;
};

}  // namespace policy
