// The page wizard's command line, settings file and page names.
#include "wizard/wizard_settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/hex.h"
#include "platform/profile.h"

namespace wizard {

namespace {

// Turns raw text into checked input for the wizard: command line words into a folder and a show
// flag, the [Main] section into Settings, and page numbers or requested names into files. Text
// that is no Boolean falls back to a default and leaves a note, while a missing settings file or a
// bad page count is returned as an error. The show flag and Display go through the same
// parse_boolean, so they accept the same spellings.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

std::optional<bool> parse_boolean(std::string_view text) {
  text = trim(text);
  if (equals_nocase(text, "true")) return true;
  if (equals_nocase(text, "false")) return false;
  // Without this test an empty text would pass as 0, since strtod consumes nothing and stops right
  // at its end.
  if (text.empty()) return std::nullopt;
  std::string s(text);
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(s.c_str(), &end);
  // Only plain decimal numbers: strtod would also take "inf", "nan" and hex.
  if (end != s.c_str() + s.size() || s.find_first_not_of("0123456789.+-eE") != std::string::npos)
    return std::nullopt;
  // Any number but zero is true, so "-1" and "0.5" are true and "0.0" is false.
  return value != 0;
}

std::optional<CommandLine> parse_command_line(std::string_view line) {
  line = trim(line);
  if (line.empty()) return std::nullopt;
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    size_t end = line.find(' ', i);
    if (end == std::string_view::npos) end = line.size();
    // Two blanks in a row make end equal to i, and no empty word is added.
    if (end > i) words.emplace_back(line.substr(i, end - i));
    i = end + 1;
  }
  CommandLine out;
  // The line is trimmed and not empty, so there is at least one word. Words after the second are
  // ignored.
  out.folder = words[0];
  if (words.size() > 1) {
    if (auto flag = parse_boolean(words[1]))
      out.show = *flag;
    else
      out.note = "the show flag \"" + words[1] + "\" is not True, False or a number; taken as False";
  }
  return out;
}

SettingsError load_settings(const std::filesystem::path& base, Settings& out) {
  const auto file = base / kSettingsFileName;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return SettingsError::Missing;
  platform::ProfileSnapshot snapshot;
  out.title = platform::profile_read(file, "Main", "Title", "");
  const std::string count = platform::profile_read(file, "Main", "NumPages", "");
  // The limit of five characters keeps stoi from overflowing. "00012" passes as 12, while "-3" is
  // refused for its sign.
  if (count.empty() || count.size() > 5 || count.find_first_not_of("0123456789") != std::string::npos)
    return SettingsError::BadPageCount;
  out.page_count = std::stoi(count);
  if (out.page_count < 1 || out.page_count > 32767) return SettingsError::BadPageCount;
  const std::string display = platform::profile_read(file, "Main", "Display", "1");
  if (auto flag = parse_boolean(display)) {
    out.display = *flag;
  } else {
    out.display = true;
    out.note = "Display \"" + display + "\" is not True, False or a number; taken as True";
  }
  out.bitmaps = equals_nocase(platform::profile_read(file, "Main", "Type", "1"), "BITMAP");
  return SettingsError::None;
}

std::string page_file(int page, bool bitmaps) {
  char buf[32];
  // The number is padded to two digits but never cut: page 3 gives step03, page 120 gives step120.
  std::snprintf(buf, sizeof buf, "step%02d.%s", page, bitmaps ? "bmp" : "html");
  return buf;
}

std::filesystem::path file_inside(const std::filesystem::path& base, const std::string& name) {
  std::error_code ec;
  if (name.empty() || name.find('\0') != std::string::npos) return {};
  auto root = std::filesystem::canonical(base, ec);
  if (ec) return {};
  auto file = std::filesystem::weakly_canonical(root / name, ec);
  if (ec) return {};
  // Paths are compared by component and not as text, so /srv/pages2 does not count as inside
  // /srv/pages. If f is at its end, the name led to the folder itself.
  auto [r, f] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (r != root.end() || f == file.end() || !std::filesystem::is_regular_file(file, ec)) return {};
  return file;
}

std::string file_url(const std::string& path) {
  return "file://" + platform::percent_encode(path, [](unsigned char c) {
           return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
         });
}

}  // namespace wizard
