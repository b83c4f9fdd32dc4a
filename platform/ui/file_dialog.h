// The open-file dialog: title, start folder, filter, flags; ShowOpen runs it modally.
// Cancel leaves FileName "" and, with CancelError, reports error 32755 to the caller.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/modal.h"

namespace ui {

class OpenFileDialog : public Modal {
 public:
  static constexpr int kFileMustExist = 0x1000;
  static constexpr int kHideReadOnly = 0x4;
  static constexpr int kCancelErrorNumber = 32755;

  std::string DialogTitle;
  std::string InitDir;
  bool CancelError = false;
  int Flags = 0;
  std::string Filter;  // "text|pattern|text|pattern..."; one without "|" matches all files
  std::string FileName;

  // Returns 0, or kCancelErrorNumber when the person cancelled and CancelError is set.
  int ShowOpen();

  // The patterns of the filter's first pair ("*.txt;*.log" gives two); empty = all files.
  std::vector<std::string> patterns() const;
  bool matches(const std::string& path) const;

  const char* kind() const override { return "openfile"; }
  bool waiting() const override { return open_; }
  // "file <path>": a relative path is taken below InitDir; it must match the filter and,
  // with kFileMustExist, exist. "cancel" closes without a file.
  bool answer(const Reply& a, std::string& error) override;
  void dismiss() override;

 private:
  bool open_ = false;
  bool cancelled_ = false;
};

// The folder picker: owner window, title and start folder; the chosen folder or "".
class FolderPicker : public Modal {
 public:
  long owner = 0;
  std::string title;
  std::string start;

  std::string pick();

  const char* kind() const override { return "folder"; }
  bool waiting() const override { return open_; }
  // "file <path>" or "text <path>": an existing folder; "cancel" gives "".
  bool answer(const Reply& a, std::string& error) override;
  void dismiss() override { open_ = false; }

 private:
  bool open_ = false;
  std::string chosen_;
};

// Shell-style pattern match, case ignored ("*" and "?").
bool wildcard_match(const std::string& pattern, const std::string& name);

}  // namespace ui
