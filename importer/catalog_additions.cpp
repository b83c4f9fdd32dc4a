// Methods and keywords that web0.ini does not list: their catalog key, and
// their rows in the URL policy file.
#include <algorithm>

#include "importer/ini_file.h"
#include "importer/reference_lists.h"
#include "importer/url_policy.h"
#include "policy/text_rules.h"

namespace importer {
namespace {

struct CatalogKind {
  const char* tag;        // the log tag
  const char* section;    // in web0.ini and the URL file
  const char* mySection;  // the URL file's own list
  const char* catalog;    // in AllSections.ini
  const char* nextKey;    // under [nextkeys]
  size_t nameField;       // the name's field in a row value
  ReferenceList ReferenceLists::*list;
};

constexpr CatalogKind METHODS{
    "AddNewMethod", "Methods", "MyMethods", "All_methods", "methods", 2, &ReferenceLists::allMethods};
constexpr CatalogKind KEYWORDS{
    "AddNewKeyword", "Keywords", "MyKeywords", "All_keywords", "keywords", 3, &ReferenceLists::allKeywords};

int64_t highest_key(const IniFile& file, const char* section) {
  int64_t highest = -1;
  for (const std::string& key : file.keys(section))
    if (policy::is_integer_text(key)) highest = std::max(highest, policy::leading_integer(key));
  return highest;
}

// The key the catalog gives the name: its own when listed, else the next
// free one, which [nextkeys] then passes. "" when none could be had.
std::string catalog_key(UpgradeContext& ctx, const CatalogKind& kind, const std::string& key,
                        const std::string& name, bool& ok) {
  IniFile catalog(ctx.g, ctx.allSectionsIni);
  if (const std::string* item = (ctx.lists.*kind.list).find(key)) {
    std::string listed = field_of(*item, 1, 2);
    if (!catalog.value(kind.catalog, listed).empty()) return listed;
  }
  std::string next = catalog.value("nextkeys", kind.nextKey);
  int64_t k = policy::leading_integer(next);
  if (!policy::is_integer_text(next)) {
    // Without a usable [nextkeys] entry the new key lies above every key in use.
    k = 1 +
        std::max(highest_key(catalog, kind.catalog), highest_key(IniFile(ctx.g, ctx.web0Ini), kind.section));
    ctx.g.log(std::string(kind.tag) + ":nextkeys:" + kind.nextKey + " missing; " + name + " takes " +
              std::to_string(k));
  }
  std::string allocated = std::to_string(k);
  ok = catalog.write(kind.catalog, allocated, name) && ok;
  ok = catalog.write("nextkeys", kind.nextKey, std::to_string(k + 1)) && ok;
  return allocated;
}

bool add_new(UpgradeContext& ctx, const CatalogKind& kind, const std::string& urlFile, const std::string& key,
             const std::string& value) {
  bool ok = true;
  std::string name = field_of(value, kind.nameField, kind.nameField);
  std::string k = catalog_key(ctx, kind, key, name, ok);
  IniFile url(ctx.g, urlFile);
  ok = url.write(kind.mySection, k, name) && ok;
  ok = url.write(kind.section, k, value) && ok;
  if (!ok) ctx.g.log(std::string(kind.tag) + ":err:" + name + " not fully written");
  return ok;
}

}  // namespace

bool AddNewMethod(UpgradeContext& ctx, const std::string& urlFile, const std::string& key,
                  const std::string& value) {
  return add_new(ctx, METHODS, urlFile, key, value);
}

bool AddNewKeyword(UpgradeContext& ctx, const std::string& urlFile, const std::string& key,
                   const std::string& value) {
  return add_new(ctx, KEYWORDS, urlFile, key, value);
}

}  // namespace importer
