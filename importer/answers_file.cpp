// Reading the importer's answers file.
#include "importer/answers_file.h"

#include <fstream>

namespace importer {

// Passes each answer to the presenter in file order as its line is read; a readable file without
// answers still returns true.
bool load_answers(const std::filesystem::path& file, ui::ScriptedPresenter& presenter, std::string& error) {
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
    // Only the first blank splits: "set a=b c" gives the verb "set" and the argument "a=b c".
    presenter.reply({line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1)});
  }
  return true;
}

}  // namespace importer
