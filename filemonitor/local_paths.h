// The system's folders and drive kinds as the file-monitor manager reads them
// on Linux: the system folder (/usr/bin), the "Windows" folder (/etc), the
// folder of the users' home folders (/home), each overridable in
// <sysroot>/platform/folders.ini [Folders] System, Windows, Profiles; and the
// drive type of a path (0 unknown, 1 removable, 2 fixed, 3 network, 4 CD-ROM,
// 5 RAM disk) from <sysroot>/platform/drives.ini [Drives] <folder>=<type>
// (the longest folder holding the path wins), else from the mount table.
#pragma once
#include <string>
#include <string_view>

namespace fmon {

std::string GetSystemDir();
std::string GetWindowsDir();
std::string GetProfilesFolder();

int drive_type(std::string_view path);

// Path helpers with "/" as the separator. The parent folder as the file
// system object gives it ("" for a path without "/", "/" for "/x").
std::string parent_folder(std::string_view path);
// Without case: the item equals the folder, or begins with it where the
// folder ends in "/" or the item's next character is "/". An empty folder
// holds nothing.
bool holds_path(std::string_view folder, std::string_view item);
bool same_path(std::string_view a, std::string_view b);

}  // namespace fmon
