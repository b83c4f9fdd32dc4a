// The rules that decide whether a path may become (or stay) a watched entry.
// A failed rule shows its language text, logs its fixed text and the path,
// and gives False; every rule operation first logs its own name.
#pragma once
#include <string>
#include <string_view>

#include "filemonitor/state.h"

namespace fmon {

// Message numbers of the rules.
inline constexpr int32_t MSG_REPORT_FOLDER = 1001;
inline constexpr int32_t MSG_FILE_IN_FOLDER = 1002;
inline constexpr int32_t MSG_DUPLICATE = 1003;
inline constexpr int32_t MSG_BELOW_RECURSIVE = 1004;
inline constexpr int32_t MSG_COVERS_ENTRY = 1005;
inline constexpr int32_t MSG_NOT_FIXED_DRIVE = 1006;
inline constexpr int32_t MSG_NO_PATH = 1007;
inline constexpr int32_t MSG_NOT_STORABLE = 1010;

class Verifier {
 public:
  explicit Verifier(FmonState& s) : s_(s) {}

  bool VerifyPath(const std::string& path, bool isFolder);
  // Whether the path can be written as a key of the policy file and read back
  // as the same entry: checked for every row, disabled ones too. `enabled` is
  // the section the row would go to; the row's own position is excluded.
  bool VerifyStorable(const std::string& path, bool isFolder, bool enabled);

  bool IsLocalFixedDrive(const std::string& path);
  bool ViolationDuplicatesExistingPath(const std::string& path);
  bool ViolationIncludesQMVReportFile(const std::string& path);
  bool ViolationIncludesQMVReportFileRecursive(const std::string& path);
  bool ViolationFileInMonitoredDir(const std::string& path);
  bool ViolationSubdirOfRecursiveDir(const std::string& path);
  bool ViolationSuperdirOfExistingDir(const std::string& path);
  bool ViolationSuperdirOfExistingFile(const std::string& path);
  bool IsMonitored(const std::string& item, const std::string& folder, bool recursive);
  bool IsInFolderOrSubFolder(const std::string& item, const std::string& folder);
  bool IsInFolder(const std::string& item, const std::string& folder);

 private:
  bool fail(int32_t id, const std::string& path);
  FmonState& s_;
};

// The fixed debug text of a rule's message number.
const char* rule_debug_text(int32_t id);

}  // namespace fmon
