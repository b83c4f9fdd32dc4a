// Loading the reference lists from web0.ini and AllSections.ini.
#include "importer/reference_lists.h"

#include "importer/ini_file.h"
#include "policy/text_rules.h"

namespace importer {
namespace {

// One list: every key of the section, named by the field `nameField` of its
// value (0 for the whole value) among `fields`; a name already listed is
// logged under `tag` and skipped.
ReferenceList load(UpgradeContext& ctx, const std::string& file, const char* section, size_t nameField,
                   size_t fields, const char* tag) {
  IniFile ini(ctx.g, file);
  ReferenceList list;
  for (const std::string& key : ini.keys(section)) {
    std::string value = ini.value(section, key);
    std::string name = policy::upper_case(nameField == 0 ? value : field_of(value, nameField, fields));
    if (!list.insert(name, key + "," + value))
      ctx.g.log(std::string("GetWeb0:") + tag + ":err:[" + section + "] " + key + " repeats " + name);
  }
  return list;
}

}  // namespace

std::string field_of(std::string_view value, size_t index, size_t count) {
  size_t start = 0;
  for (size_t i = 1; i < index; ++i) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) return {};
    start = comma + 1;
  }
  size_t end = index == count ? std::string_view::npos : value.find(',', start);
  return std::string(
      value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

ReferenceList LoadWeb0Methods(UpgradeContext& ctx) { return load(ctx, ctx.web0Ini, "Methods", 2, 2, "M"); }
ReferenceList LoadAllMethods(UpgradeContext& ctx) {
  return load(ctx, ctx.allSectionsIni, "All_methods", 0, 1, "AM");
}
ReferenceList LoadWeb0Keywords(UpgradeContext& ctx) { return load(ctx, ctx.web0Ini, "Keywords", 3, 3, "KW"); }
ReferenceList LoadAllKeywords(UpgradeContext& ctx) {
  return load(ctx, ctx.allSectionsIni, "All_keywords", 0, 1, "AKW");
}

void LoadReferenceLists(UpgradeContext& ctx) {
  ctx.lists.web0Methods = LoadWeb0Methods(ctx);
  ctx.lists.allMethods = LoadAllMethods(ctx);
  ctx.lists.web0Keywords = LoadWeb0Keywords(ctx);
  ctx.lists.allKeywords = LoadAllKeywords(ctx);
}

}  // namespace importer
