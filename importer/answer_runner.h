// Answers the importer's dialogs from a file: one answer a line, a verb and
// its argument ("click cmdBrowse1", "set dirList=/old/Policies", "ok",
// "cancel"); blank lines and lines starting with "#" are skipped. A dialog
// left without answers is closed as by Cancel or Close.
#pragma once
#include <deque>
#include <filesystem>
#include <string>

#include "platform/ui/modal.h"

namespace importer {

class AnswerRunner : public ui::ModalRunner {
 public:
  // False with `error` when the file cannot be read.
  bool load(const std::filesystem::path& file, std::string& error);
  bool run_modal(ui::Modal& modal) override;
  // Answers that did not fit the dialog they met, with the reason.
  const std::deque<std::string>& rejected() const { return rejected_; }

 private:
  std::deque<ui::Reply> answers_;
  std::deque<std::string> rejected_;
};

}  // namespace importer
