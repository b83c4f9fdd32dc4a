// The open-file dialog and the folder picker.
#include "platform/ui/file_dialog.h"

#include <cctype>
#include <filesystem>

namespace ui {

namespace fs = std::filesystem;

// Greedy match with one step back: on a mismatch it returns to the latest "*" and lets that star
// take one more character. "*.txt" on "a.b.txt" first tries the star as "a", fails at "b", then
// grows it to "a.b" and matches.
bool wildcard_match(const std::string& pattern, const std::string& name) {
  size_t p = 0, n = 0, star = std::string::npos, mark = 0;
  auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over after the name ends means no match, apart from trailing stars, which may
  // stand for nothing.
  return p == pattern.size();
}

// "Text|*.txt;*.log|All|*.*" is cut to "*.txt;*.log" and gives two patterns. Empty pieces are
// skipped, so "Text|" gives none and matches() then accepts every file.
std::vector<std::string> OpenFileDialog::patterns() const {
  std::vector<std::string> out;
  auto bar = Filter.find('|');
  if (bar == std::string::npos) return out;
  std::string spec = Filter.substr(bar + 1);
  spec = spec.substr(0, spec.find('|'));
  size_t start = 0;
  while (start <= spec.size()) {
    size_t end = spec.find(';', start);
    std::string one = spec.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!one.empty()) out.push_back(one);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

bool OpenFileDialog::matches(const std::string& path) const {
  auto list = patterns();
  if (list.empty()) return true;
  std::string name = fs::path(path).filename().string();
  for (const auto& p : list)
    if (wildcard_match(p, name)) return true;
  return false;
}

int OpenFileDialog::ShowOpen() {
  open_ = true;
  cancelled_ = false;
  // open_ must be up before this call, since waiting() reports it; answer() and dismiss() leave
  // the outcome in FileName and cancelled_.
  run_modal(*this);
  open_ = false;
  if (cancelled_) {
    FileName.clear();
    return CancelError ? kCancelErrorNumber : 0;
  }
  return 0;
}

void OpenFileDialog::dismiss() {
  cancelled_ = true;
  open_ = false;
}

// A refused reply returns false with open_ still up and FileName untouched, so another reply can
// follow.
bool OpenFileDialog::answer(const Reply& a, std::string& error) {
  if (a.verb == "cancel") {
    dismiss();
    return true;
  }
  if (a.verb != "file") {
    error = "an open-file dialog is open; it takes \"file <path>\" or \"cancel\"";
    return false;
  }
  fs::path path(a.arg);
  if (path.is_relative() && !InitDir.empty()) path = fs::path(InitDir) / path;
  std::error_code ec;
  if (!matches(path.string())) {
    error = "\"" + a.arg + "\" does not match the filter";
    return false;
  }
  // The error_code overload does not throw; a path that can't be examined counts as missing, and
  // so does a folder.
  if ((Flags & kFileMustExist) && !fs::is_regular_file(path, ec)) {
    error = "file \"" + path.string() + "\" does not exist";
    return false;
  }
  FileName = path.string();
  open_ = false;
  return true;
}

std::string FolderPicker::pick() {
  open_ = true;
  // dismiss() only lowers open_, so clearing here is what makes a dismissed picker return ""
  // instead of the previous choice.
  chosen_.clear();
  run_modal(*this);
  open_ = false;
  return chosen_;
}

bool FolderPicker::answer(const Reply& a, std::string& error) {
  if (a.verb == "cancel") {
    chosen_.clear();
    open_ = false;
    return true;
  }
  if (a.verb != "file" && a.verb != "text") {
    error = "a folder picker is open; it takes \"file <path>\" or \"cancel\"";
    return false;
  }
  fs::path path(a.arg);
  if (path.is_relative() && !start.empty()) path = fs::path(start) / path;
  std::error_code ec;
  if (!fs::is_directory(path, ec)) {
    error = "folder \"" + path.string() + "\" does not exist";
    return false;
  }
  chosen_ = path.lexically_normal().string();
  // "/data/x/../y/" normalizes to "/data/y/" and loses its last slash here; the size test keeps
  // the root "/" whole.
  if (chosen_.size() > 1 && chosen_.back() == '/') chosen_.pop_back();
  open_ = false;
  return true;
}

}  // namespace ui
