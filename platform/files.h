// File attributes as the Windows file API reports them, answered from the
// local file system (paths are taken as given, case-sensitive).
#pragma once
#include "platform/windows_types.h"

constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

// The attributes of a file or folder; INVALID_FILE_ATTRIBUTES with the last
// error ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND or ERROR_ACCESS_DENIED.
DWORD GetFileAttributesA(const char* path);

#include <filesystem>

namespace platform {

// The path with each missing component replaced by an existing entry that
// differs only in letter case (first match in folder order); components
// without such a match stay as given. Install-root names resolve this way.
std::filesystem::path resolve_ignoring_case(const std::filesystem::path& path);

// Test seam: GetFileAttributesA fails for exactly `path` with `error`, as for
// a file the process may not look at (root never sees EACCES). An empty path
// ends it.
void simulate_file_error(const char* path, DWORD error);
}  // namespace platform
