// Typed values of a policy row against what the filter reads back.
#include "policy/typed_values.h"

#include "policy/section_format.h"
#include "policy/settings_template.h"
#include "policy/text_rules.h"

namespace policy {
namespace {

pugi::xml_node field_named(pugi::xml_node section, const std::string& name) {
  for (pugi::xml_node field : section.child("fields").children("field")) {
    if (lower_case(text_of(field, "fieldname")) == name) return field;
  }
  return {};
}

// What a grid check box hands over: ticked as "1", "-1" or "True", cleared
// as "0" or "False", and empty for a box never touched.
bool is_flag(const std::string& cell) {
  for (const char* allowed : {"", "0", "1", "-1", "true", "false"}) {
    if (equal_ignoring_case(cell, allowed)) return true;
  }
  return false;
}

std::string stored_flag(const std::string& cell) {
  return cell == "0" || equal_ignoring_case(cell, "False") ? "0" : "1";
}

// Decimal digits only (the filter stops at the first other character and
// reads what came before), within the filter's 32-bit limit.
bool is_size(const std::string& cell) {
  std::string text = trim_blanks(cell);
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > MAX_POLICY_SIZE) return false;
  }
  return true;
}

bool is_list_entry(pugi::xml_node field, const std::string& cell) {
  size_t position = 0;
  for (pugi::xml_node entry = field.child("dropdowns").child("dropdown"); entry;
       entry = entry.next_sibling("dropdown")) {
    if (cell == std::to_string(++position)) return true;
  }
  return false;
}

// A line break would end the INI line; NUL and DEL separate the manager's own records.
bool has_control_character(const std::string& cell) {
  for (char c : cell) {
    auto code = static_cast<unsigned char>(c);
    if (code < 0x20 || code == 0x7f) return true;
  }
  return false;
}

}  // namespace

RowFault check_typed_row(pugi::xml_node section, const std::vector<std::string>& cells,
                         const std::vector<std::string>& before) {
  SectionFormat format;
  if (!SectionFormat::of(section, format)) return {};
  const std::vector<std::string>& names = format.display_names();
  std::vector<std::string> stored = cells;
  std::vector<bool> judged(cells.size(), false);  // typed text the filter reads back as text
  for (size_t i = 0; i < cells.size() && i < names.size(); ++i) {
    pugi::xml_node field = field_named(section, names[i]);
    const std::string kind = text_of(field, "displaytype");
    const bool changed = i >= before.size() || before[i] != cells[i];
    if (kind == "checkbox") {
      if (changed && !is_flag(cells[i])) return {ValueFault::flag, i};
      stored[i] = stored_flag(cells[i]);
      continue;
    }
    if (!changed || kind == "static" || kind.empty()) continue;
    if (kind == "dropdown") {
      if (!is_list_entry(field, cells[i])) return {ValueFault::listEntry, i};
      continue;
    }
    if (text_of(field, "type") == "NUMBER") {
      if (!is_size(cells[i])) return {ValueFault::size, i};
      continue;
    }
    if (has_control_character(cells[i])) return {ValueFault::unreadable, i};
    judged[i] = true;
  }
  const std::string line = format.format(Row{"", stored});
  if (line.size() > MAX_POLICY_VALUE) {
    size_t longest = 0;
    for (size_t i = 0; i < cells.size(); ++i)
      if (judged[i] && cells[i].size() > cells[longest].size()) longest = i;
    return {ValueFault::tooLong, longest};
  }
  // Read back as the filter splits the line: a text that holds the separator comes back cut.
  int keyColumn = format.column(format.key_field());
  std::string keyText = keyColumn >= 0 && static_cast<size_t>(keyColumn) < cells.size()
                            ? cells[static_cast<size_t>(keyColumn)]
                            : std::string();
  Row back = format.parse("", line, keyText);
  for (size_t i = 0; i < cells.size(); ++i) {
    if (judged[i] && (i >= back.values.size() || back.values[i] != stored[i]))
      return {ValueFault::unreadable, i};
  }
  return {};
}

}  // namespace policy
