// Positional parse and format of section values.
#include "policy/section_format.h"

#include <limits>

#include "policy/settings_template.h"

namespace policy {

bool SectionFormat::of(pugi::xml_node section, SectionFormat& format) {
  ReadWriteFormat rw;
  if (!parse_read_write_format(text_of(section, "readwriteformat"), rw)) return false;
  format = SectionFormat();
  format.keyField_ = lower_case(rw.keyField);
  for (const std::string& value : rw.valueFields)
    format.valueFields_.push_back(split(lower_case(value), '+'));
  // Only the names themselves count: a format without its final comma keeps its last name.
  for (const std::string& name : split(lower_case(text_of(section, "displayformat")), ',')) {
    if (!name.empty()) format.displayNames_.push_back(name);
  }
  for (pugi::xml_node field : section.child("fields").children("field")) {
    format.fields_.push_back(Field{lower_case(text_of(field, "fieldname")), text_of(field, "type"),
                                   static_cast<int>(leading_integer(text_of(field, "Bitval")))});
  }
  return true;
}

int SectionFormat::column(const std::string& name) const {
  for (size_t i = 0; i < displayNames_.size(); ++i) {
    if (displayNames_[i] == name) return static_cast<int>(i);
  }
  return -1;
}

const SectionFormat::Field* SectionFormat::field(const std::string& name) const {
  for (const Field& f : fields_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

Row SectionFormat::parse(const std::string& key, const std::string& value, const std::string& keyText) const {
  Row row{key, std::vector<std::string>(displayNames_.size())};
  auto assign = [&](const std::string& name, const std::string& text) {
    for (size_t i = 0; i < displayNames_.size(); ++i) {
      if (displayNames_[i] == name) row.values[i] = text;
    }
  };
  assign(keyField_, keyText);
  std::vector<std::string> parts = split(value, ',');
  // A value of one field is that field whole, commas and all, as the filter reads it.
  if (valueFields_.size() == 1 && valueFields_[0].size() == 1) parts = {value};
  for (size_t i = 0; i < valueFields_.size() && i < parts.size(); ++i) {
    const std::vector<std::string>& names = valueFields_[i];
    if (names.size() == 1 && names[0] == "chars") {
      // The byte list is the rest of the value, commas and all.
      std::string rest = parts[i];
      for (size_t j = i + 1; j < parts.size(); ++j) rest += "," + parts[j];
      assign("chars", rest);
      break;
    }
    if (names.size() == 1) {
      assign(names[0], parts[i]);
      continue;
    }
    int64_t packed = leading_integer(parts[i]);
    for (const std::string& name : names) {
      const Field* f = field(name);
      if (f != nullptr && f->type == "BITVAL") assign(name, (packed & f->bitval) != 0 ? "1" : "0");
    }
  }
  return row;
}

std::string SectionFormat::format(const Row& row) const {
  auto value_of = [&](const std::string& name) -> std::string {
    int at = column(name);
    return at >= 0 && static_cast<size_t>(at) < row.values.size() ? row.values[static_cast<size_t>(at)]
                                                                  : std::string();
  };
  std::string out;
  for (size_t i = 0; i < valueFields_.size(); ++i) {
    const std::vector<std::string>& names = valueFields_[i];
    // An empty byte list was no part of the value ("Post=0"): it stays out.
    if (names.size() == 1 && names[0] == "chars" && value_of("chars").empty()) break;
    if (i > 0) out += ",";
    if (names.size() > 1) {
      int64_t sum = 0;
      for (const std::string& name : names) {
        const Field* f = field(name);
        int64_t v = leading_integer(value_of(name));
        // A set bit counts its bit value; a cleared one nothing.
        sum += f != nullptr && f->type == "BITVAL" ? (v > 0 ? f->bitval : 0) : v;
      }
      sum = std::max<int64_t>(std::numeric_limits<int16_t>::min(),
                              std::min<int64_t>(sum, std::numeric_limits<int16_t>::max()));
      out += std::to_string(sum);
    } else if (column(names[0]) >= 0) {
      out += value_of(names[0]);
    } else {
      out += names[0];  // a literal of the format
    }
  }
  return out;
}

}  // namespace policy
