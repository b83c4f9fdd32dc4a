// An INI file in memory.
#include "policy/ini_document.h"

namespace policy {

// Turns INI text into ordered sections of keys, answers lookups from them and writes them back as
// text. Parsing keeps headers and key=value lines alone, so comments, blank lines and keys ahead
// of the first header are absent from what text() returns. Lookups treat a missing section as
// having no keys, while set and replace_section create it. The code works in memory, so a caller
// must store the result of text() itself.
IniDocument IniDocument::parse(std::string_view text) {
  IniDocument document;
  Section* current = nullptr;
  bool skipping = false;  // inside a repeated section, which readers never see
  for (std::string& raw : split(text, '\n')) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string line = trim_blanks(raw);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // Without a closing bracket the name runs to the end of the line; with one, whatever follows
      // it is dropped, so "[ A ] x" names section A.
      size_t close = line.find(']');
      std::string name =
          trim_blanks(line.substr(1, close == std::string::npos ? line.size() - 1 : close - 1));
      // A repeated header drops its keys instead of merging them: [A] x=1 followed by [a] y=2
      // leaves just x.
      skipping = document.sections_.contains(name);
      if (!skipping) document.sections_.insert(name, Section(KeyCase::ignore));
      // Looked up again after the insert, which may move the stored sections and leave an older
      // pointer dangling.
      current = document.sections_.find(name);
      continue;
    }
    // The first equals sign splits the line, so "a=b=c" gives key a with value "b=c".
    size_t equals = line.find('=');
    if (current == nullptr || skipping || equals == std::string::npos) continue;
    std::string key = trim_blanks(line.substr(0, equals));
    if (!key.empty()) current->insert(key, trim_blanks(line.substr(equals + 1)));
  }
  return document;
}

std::string IniDocument::text() const {
  std::string out;
  for (const auto& [name, section] : sections_) {
    out += "[" + name + "]\r\n";
    for (const auto& [key, value] : section) out += key + "=" + value + "\r\n";
  }
  return out;
}

std::vector<std::string> IniDocument::sections() const {
  std::vector<std::string> names;
  for (const auto& [name, section] : sections_) names.push_back(name);
  return names;
}

std::vector<std::string> IniDocument::keys(std::string_view section) const {
  std::vector<std::string> names;
  if (const Section* found = sections_.find(section)) {
    for (const auto& [key, value] : *found) names.push_back(key);
  }
  return names;
}

std::optional<std::string> IniDocument::value(std::string_view section, std::string_view key) const {
  const Section* found = sections_.find(section);
  if (found == nullptr) return std::nullopt;
  const std::string* value = found->find(key);
  // A key with nothing after its equals sign yields an empty string, not nullopt.
  return value == nullptr ? std::nullopt : std::optional<std::string>(*value);
}

bool IniDocument::has_keys() const {
  for (const auto& [name, section] : sections_) {
    if (!section.empty()) return true;
  }
  return false;
}

void IniDocument::set(std::string_view section, std::string_view key, std::string value) {
  if (!sections_.contains(section)) sections_.insert(std::string(section), Section(KeyCase::ignore));
  sections_.find(section)->set(std::string(key), std::move(value));
}

void IniDocument::erase(std::string_view section, std::string_view key) {
  // The section stays even when its last key goes, and text() still writes its header.
  if (Section* found = sections_.find(section)) found->erase(key);
}

void IniDocument::erase_section(std::string_view section) { sections_.erase(section); }

void IniDocument::replace_section(std::string_view section,
                                  const std::vector<std::pair<std::string, std::string>>& pairs) {
  // An existing section keeps its place and the spelling of its name; a new one goes to the end.
  // For repeated keys in pairs the first wins.
  Section rows(KeyCase::ignore);
  for (const auto& [key, value] : pairs) rows.insert(key, value);
  if (Section* found = sections_.find(section)) {
    *found = std::move(rows);
  } else {
    sections_.insert(std::string(section), std::move(rows));
  }
}

}  // namespace policy
