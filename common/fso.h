// The file-system object of the scripting runtime, as the shared modules use
// it (Globals.gFSO): tests, creation, copy and deletion of files and folders.
// Names resolve ignoring case against entries that exist, so "policies"
// finds an existing "Policies". Failures raise the runtime's errors:
// 53 file not found, 58 already exists, 70 permission denied, 76 path not found.
//
//   common::FileSystemObject fso;
//   if (!fso.FolderExists(p)) fso.CreateFolder(p);
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace common {

class FileSystemObject {
 public:
  bool FolderExists(std::string_view path) const;
  bool FileExists(std::string_view path) const;
  // Creates one folder: 58 when it exists, 76 when its parent does not.
  void CreateFolder(std::string_view path) const;
  // Copies whole or not at all; 58 when the target exists and `overwrite` is false.
  void CopyFile(std::string_view source, std::string_view destination, bool overwrite = true) const;
  void DeleteFile(std::string_view path) const;
  // The mount point ("drive") of an absolute path: the longest one that
  // prefixes it; "" for a relative path.
  std::string GetDriveName(std::string_view path) const;
  // The "drives": "/" first, then every other mount point once.
  std::vector<std::string> Drives() const;
};

}  // namespace common
