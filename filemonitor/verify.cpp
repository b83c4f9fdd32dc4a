// The validation rules of watched folders and files.
#include "filemonitor/verify.h"

#include <filesystem>

#include "filemonitor/local_paths.h"

namespace fmon {

// Decides whether a folder or file may be watched, and reports a refusal both on screen and in the
// log. VerifyPath runs the rules in a fixed order and ends at the first broken one, while
// VerifyStorable separately asks whether a path survives as a key of the policy file. The rules
// read the entry lists, the positions being edited, the recursive flag and the report folder from
// the shared FmonState, so the caller must set these first. A number without a fixed text gives an
// empty string.
const char* rule_debug_text(int32_t id) {
  switch (id) {
    case MSG_NO_PATH:
      return "Error - Path does not exist.";
    case MSG_NOT_FIXED_DRIVE:
      return "Error - Only local fixed drives can be monitored.";
    case MSG_DUPLICATE:
      return "This entry is not allowed because it duplicates an existing path that is already being "
             "monitored.";
    case MSG_REPORT_FOLDER:
      return "This entry is not allowed because it would monitor the monitor reporting file itself.";
    case MSG_FILE_IN_FOLDER:
      return "This entry is not allowed because the file specified is in a folder that is already being "
             "monitored.";
    case MSG_BELOW_RECURSIVE:
      return "This entry is not allowed because the proposed file or folder is located beneath a monitored "
             "directory that includes this subdirectory.";
    case MSG_COVERS_ENTRY:
      return "This entry is not allowed because it would monitor a file or sub-folder that is already being "
             "monitored.";
    case MSG_NOT_STORABLE:
      return "Error - Path cannot be stored in the policy file.";
    default:
      return "";
  }
}

// The user sees the text from the resources, while the log gets the fixed text plus the path.
// Returning false lets a caller report and refuse in one return statement.
bool Verifier::fail(int32_t id, const std::string& path) {
  s_.message(s_.res(id));
  s_.log(std::string(rule_debug_text(id)) + " - " + path);
  return false;
}

bool Verifier::VerifyPath(const std::string& path, bool isFolder) {
  std::error_code ec;
  // Relative paths are refused before the file system is asked, because it would resolve them
  // against the working directory.
  if (path.empty() || path[0] != '/') return fail(MSG_NO_PATH, path);
  // The overloads with an error code return false instead of throwing, so a path that cannot be
  // examined counts as missing. The kind must match too: a folder offered as a file is refused.
  bool exists = isFolder ? std::filesystem::is_directory(path, ec)
                         : std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec);
  if (!exists) return fail(MSG_NO_PATH, path);
  if (!IsLocalFixedDrive(path)) return fail(MSG_NOT_FIXED_DRIVE, path);
  if (ViolationDuplicatesExistingPath(path)) return fail(MSG_DUPLICATE, path);
  if (s_.ReportLogFolder.empty()) {
    // Without a report folder there is nothing the entry could cover.
    if (!s_.emptyReportFolderLogged) s_.log("No report log folder - its check is skipped.");
    s_.emptyReportFolderLogged = true;
  } else if (ViolationIncludesQMVReportFile(path) || ViolationIncludesQMVReportFileRecursive(path)) {
    return fail(MSG_REPORT_FOLDER, path);
  }
  // A file can contain nothing, so the folder rules below do not apply. Being below a recursive
  // folder is covered here as well and gives 1002, not 1004.
  if (!isFolder) return ViolationFileInMonitoredDir(path) ? fail(MSG_FILE_IN_FOLDER, path) : true;
  if (ViolationSubdirOfRecursiveDir(path)) return fail(MSG_BELOW_RECURSIVE, path);
  if (ViolationSuperdirOfExistingDir(path) || ViolationSuperdirOfExistingFile(path))
    return fail(MSG_COVERS_ENTRY, path);
  return true;
}

bool Verifier::VerifyStorable(const std::string& path, bool isFolder, bool enabled) {
  // The profile reader trims blanks, splits at the first "=" and takes "[" and
  // ";" lines as sections and comments: such a key would not read back.
  bool storable = !path.empty() && path.find_first_of("=\r\n") == std::string::npos && path[0] != '[' &&
                  path[0] != ';' && path.front() != ' ' && path.back() != ' ' && path.front() != '\t' &&
                  path.back() != '\t';
  if (!storable) return fail(MSG_NOT_STORABLE, path);
  // Two keys equal without case in one section read back as one entry.
  auto clash = [&](const auto& list, int16_t editIndex) {
    if (!list) return false;
    for (int32_t i = 1; i <= list->Count(); ++i) {
      const auto& entry = list->at(i);
      if (i != editIndex && entry.ItemEnabled == enabled && same_path(entry.path, path)) return true;
    }
    return false;
  };
  bool duplicate = isFolder ? clash(s_.Dirs, s_.DirEditIndex) : clash(s_.Files, s_.FileEditIndex);
  return duplicate ? fail(MSG_DUPLICATE, path) : true;
}

bool Verifier::IsLocalFixedDrive(const std::string& path) { return drive_type(path) == 2; }

// Looks through both lists and ignores ItemEnabled, so a disabled entry or one of the other kind
// also blocks the path. Only the row being edited may hold it already.
bool Verifier::ViolationDuplicatesExistingPath(const std::string& path) {
  s_.log("ViolationDuplicatesExistingPath");
  if (s_.Dirs) {
    for (int32_t i = 1; i <= s_.Dirs->Count(); ++i) {
      if (same_path(s_.Dirs->at(i).path, path) && i != s_.DirEditIndex) return true;
    }
  }
  if (s_.Files) {
    for (int32_t i = 1; i <= s_.Files->Count(); ++i) {
      if (same_path(s_.Files->at(i).path, path) && i != s_.FileEditIndex) return true;
    }
  }
  return false;
}

// Catches a candidate folder that is the report folder or lies below it, and a candidate file that
// sits directly in it. Folders above the report folder are left to the recursive variant.
bool Verifier::ViolationIncludesQMVReportFile(const std::string& path) {
  s_.log("ViolationIncludesQMVReportFile");
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    return same_path(path, s_.ReportLogFolder) || IsInFolderOrSubFolder(path, s_.ReportLogFolder);
  return same_path(parent_folder(path), s_.ReportLogFolder);
}

bool Verifier::ViolationIncludesQMVReportFileRecursive(const std::string& path) {
  s_.log("ViolationIncludesQMVReportFileRecursive");
  // The roles are swapped: the report folder is the item and the candidate is the folder. With
  // reports in /logs/monitor, a plain /logs is caught as the direct parent, but "/" only when
  // EditRecursive is set.
  return IsMonitored(s_.ReportLogFolder, path, s_.EditRecursive);
}

bool Verifier::ViolationFileInMonitoredDir(const std::string& path) {
  s_.log("ViolationFileInMonitoredDir");
  if (!s_.Dirs) return false;
  for (int32_t i = 1; i <= s_.Dirs->Count(); ++i) {
    const CEventData& entry = s_.Dirs->at(i);
    // The entry's own flag sets the reach: a plain /data covers /data/a.txt but not
    // /data/sub/a.txt.
    if (entry.ItemEnabled && IsMonitored(path, entry.path, entry.CheckRecursive)) return true;
  }
  return false;
}

bool Verifier::ViolationSubdirOfRecursiveDir(const std::string& path) {
  s_.log("ViolationSubdirOfRecursiveDir");
  if (!s_.Dirs) return false;
  for (int32_t i = 1; i <= s_.Dirs->Count(); ++i) {
    const CEventData& entry = s_.Dirs->at(i);
    // Passing over an entry with exactly this text keeps a row that is checked again under its
    // unchanged path from being compared with itself.
    if (!entry.ItemEnabled || entry.path == path) continue;
    if (entry.CheckRecursive && IsInFolderOrSubFolder(path, entry.path)) return true;
  }
  return false;
}

bool Verifier::ViolationSuperdirOfExistingDir(const std::string& path) {
  s_.log("ViolationSuperdirOfExistingDir");
  // EditRecursive describes the candidate. Without it the candidate would not reach into
  // subfolders, so watched folders below it do not matter.
  if (!s_.EditRecursive || !s_.Dirs) return false;
  for (int32_t i = 1; i <= s_.Dirs->Count(); ++i) {
    const CEventData& entry = s_.Dirs->at(i);
    if (!entry.ItemEnabled || entry.path == path) continue;
    if (IsInFolderOrSubFolder(entry.path, path)) return true;
  }
  return false;
}

bool Verifier::ViolationSuperdirOfExistingFile(const std::string& path) {
  s_.log("ViolationSuperdirOfExistingFile");
  if (!s_.Files) return false;
  for (int32_t i = 1; i <= s_.Files->Count(); ++i) {
    const CFileData& entry = s_.Files->at(i);
    // Unlike the folder rule above, this one also applies to a plain candidate, since that already
    // covers the files directly inside it.
    if (entry.ItemEnabled && IsMonitored(entry.path, path, s_.EditRecursive)) return true;
  }
  return false;
}

// The flag belongs to the folder, not to the item: it says whether watching that folder includes
// its subfolders.
bool Verifier::IsMonitored(const std::string& item, const std::string& folder, bool recursive) {
  s_.log("IsMonitored");
  return recursive ? IsInFolderOrSubFolder(item, folder) : IsInFolder(item, folder);
}

bool Verifier::IsInFolderOrSubFolder(const std::string& item, const std::string& folder) {
  s_.log("IsInFolderOrSubFolder");
  // holds_path takes the folder first, the reverse of this method's order. It matches whole path
  // parts, so /database is not below /data.
  return holds_path(folder, item);
}

bool Verifier::IsInFolder(const std::string& item, const std::string& folder) {
  s_.log("IsInFolder");
  size_t slash = item.rfind('/');
  if (slash == std::string::npos) return false;
  // For "/data/sub/a.txt" the parent is "/data/sub". An item directly under the root has its last
  // slash at 0, where substr would give an empty text, so "/" is put in.
  std::string parent = slash == 0 ? "/" : item.substr(0, slash);
  return same_path(parent, folder);
}

}  // namespace fmon
