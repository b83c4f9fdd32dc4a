// The page wizard's command line, its settings file and the names of its pages.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wizard {

// "Cannot locate settings file." and the other texts the wizard shows before its window.
inline constexpr const char* kNoCommandLine = "No command line paramaters.";
inline constexpr const char* kNoSettings = "Cannot locate settings file.";
inline constexpr const char* kBadPageCount = "Invalid page count in settings file.";
inline constexpr const char* kSettingsFileName = "wizard.ini";

struct CommandLine {
  std::string folder;  // the page folder's name below the program's folder
  bool show = false;   // show even when the settings say not to
  std::string note;    // set when the show flag was not a Boolean and its default was used
};

// The words of the command line: runs of blanks read as one; word 1 the folder, word 2 the
// show flag. Nothing when the command line is empty.
std::optional<CommandLine> parse_command_line(std::string_view line);

// A Boolean as the runtime converts text: 0 false, any other number true, True and False
// (case ignored) themselves; nothing for anything else.
std::optional<bool> parse_boolean(std::string_view text);

struct Settings {
  std::string title;
  int page_count = 0;
  bool display = true;
  bool bitmaps = false;  // "BITMAP" in any case; else HTML pages
  std::string note;      // set when Display was not a Boolean and its default was used
};

enum class SettingsError { None, Missing, BadPageCount };

// Reads [Main] of the settings file in `base`. A page count that is not a whole number
// 1..32767 is refused: the pages could never be walked.
SettingsError load_settings(const std::filesystem::path& base, Settings& out);

// "step01.html", "step10.bmp": the file of page `page` (from 1).
std::string page_file(int page, bool bitmaps);

// The regular file `name` names inside `base` (after "..", links and the like are resolved),
// or "" when it lies outside or is no regular file: only the page folder is ever served.
std::filesystem::path file_inside(const std::filesystem::path& base, const std::string& name);

// "file://" and the path with every byte outside the unreserved set and "/" percent-encoded,
// so that "#", "%", "?" and blanks in folder names stay part of the path.
std::string file_url(const std::string& path);

}  // namespace wizard
