// Scripted answers to the importer's dialogs.
#include "importer/answer_runner.h"

#include <fstream>

namespace importer {

// Answers queue up in file order, and a dialog takes them from the front until it stops waiting or
// none are left, which returns false.
bool AnswerRunner::load(const std::filesystem::path& file, std::string& error) {
  std::ifstream in(file);
  if (!in) {
    error = "cannot read " + file.string();
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t blank = line.find(' ');
    // "ok" has no blank, so npos makes substr take the whole line as the verb.
    answers_.push_back({line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1)});
  }
  return true;
}

bool AnswerRunner::run_modal(ui::Modal& modal) {
  while (modal.waiting()) {
    if (answers_.empty()) return false;
    ui::Reply reply = answers_.front();
    // Removed before it is tried, so a rejected answer is not offered again.
    answers_.pop_front();
    std::string error;
    if (!modal.answer(reply, error)) rejected_.push_back(reply.verb + " " + reply.arg + ": " + error);
  }
  return true;
}

}  // namespace importer
