// The policy store's reading of policy files from outside (a received policy
// is one): any bytes parse as an INI document that writes back to itself, and
// a value of a template section, once read and written, reads and writes back
// to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "policy/ini_document.h"
#include "policy/section_format.h"
#include "policy/settings_template.h"

namespace {
const policy::Template& shipped() {
  static policy::Template tmpl;
  static bool loaded = tmpl.load_file(VG_POLICY_TEMPLATE);
  if (!loaded) std::abort();
  return tmpl;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  policy::IniDocument document = policy::IniDocument::parse(text);
  std::string written = document.text();
  if (policy::IniDocument::parse(written).text() != written) std::abort();
  for (pugi::xml_node section : policy::sections_of(shipped())) {
    policy::SectionFormat format;
    if (!policy::SectionFormat::of(section, format)) continue;
    std::string name = policy::text_of(section, "sectionname");
    for (const std::string& key : document.keys(name)) {
      std::string once = format.format(format.parse(key, document.value(name, key).value_or(""), key));
      policy::Row row = format.parse(key, once, key);
      if (format.format(row) != once || !(format.parse(key, format.format(row), key) == row)) std::abort();
    }
  }
  return 0;
}
