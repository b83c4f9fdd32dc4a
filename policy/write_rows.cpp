// Writers of rows and dynamic sections.
#include "policy/write_rows.h"

#include "policy/generate_files.h"
#include "policy/load_policy.h"

namespace policy {
namespace {

// Carries edited rows into the policy files and rebuilds the sections derived from them.
// queue_write gathers the rows, and AddNewETSI and AddNewETMS set them in PolicyFiles.
// UpdateDSection then reads a node's own keys back from there, so the rows must be set before it
// runs. It stores only the generated lines that differ from what the node inherits.
constexpr int MAX_CLIMB = 1024;

// The mask bits as the filter reads them: 1 URL, 2 query string, 4 headers, 8 post data.
const std::pair<int, const char*> SWITCH_BITS[] = {
    {1, "URL"}, {2, "QueryString"}, {4, "Header"}, {8, "PostData"}};

// Spreads a mask over four flags: mask 5 with prefix "DTE_" sets DTE_URL and DTE_Header to "1",
// DTE_QueryString and DTE_PostData to "0".
void set_switches(OrderedMap<std::string>& flags, const char* prefix, int64_t mask) {
  for (const auto& [bit, part] : SWITCH_BITS)
    flags.set(std::string(prefix) + part, (mask & bit) != 0 ? "1" : "0");
}

}  // namespace

bool queue_write(WriteList& list, const std::filesystem::path& file, const std::string& section,
                 const Row& row) {
  // The separator keeps section "ab" with key "c" apart from "a" with "bc". The file is not part
  // of the key, so a list holds a row once whatever its file, and a second insert returns false.
  return list.insert(section + '\x7f' + row.key, RowWrite{file, section, row});
}

namespace config {

void AddNewETSI(PolicyStore& store, PolicyFiles& files, const WriteList& writes, const Template& tmpl) {
  for (const auto& [index, write] : writes) {
    SectionFormat format;
    // A section the template cannot format is logged and skipped; the remaining rows are still
    // written.
    if (!SectionFormat::of(find_section(tmpl, write.section), format)) {
      store.host.log("AddNewETSI:err:the template has no format for " + write.section);
      continue;
    }
    files.set(write.file, write.section, write.row.key, format.format(write.row));
  }
}

void AddNewETMS(PolicyFiles& files, const WriteList& writes) {
  for (const auto& [index, write] : writes) {
    // Only the second column is kept, under the same key in the section named with "My" in front;
    // a shorter row stores an empty value.
    files.set(write.file, "My" + write.section, write.row.key,
              write.row.values.size() > 1 ? write.row.values[1] : std::string());
  }
}

void UpdateDSection(PolicyStore& store, PolicyFiles& files, const Template& tmpl, const std::string& webId,
                    const std::string& url, const std::filesystem::path& ownFile,
                    const OrderedMap<std::string>& dynamicSections) {
  for (const auto& [section, dynamic] : dynamicSections) {
    // What the node inherits: each line from the nearest ancestor holding its
    // key, the switches from the masks of lines "0" and "4" (0 when missing).
    OrderedMap<std::string> inherited;
    // The global policy has no ancestor: its masks start at 0 and every generated line is stored.
    if (webId != "0") {
      std::string id = webId;
      std::string at = url;
      // The bound ends the climb even if the parent entries form a loop.
      for (int depth = 0; depth < MAX_CLIMB; ++depth) {
        DataSource source = GetDataSource(store, files, id, at);
        std::filesystem::path file =
            store.policy_file(source.parentName.empty() ? "web0" : source.parentName);
        for (const std::string& key : files.keys(file, dynamic))
          inherited.insert(key, files.value(file, dynamic, key));
        // Ends once web0 has been read, or when a step would not change the URL.
        if (source.parentName.empty() || source.parentName == "web0" || source.parentUrl == at) break;
        id = source.parentWebId;
        at = source.parentUrl;
      }
    }
    OrderedMap<std::string> flags;
    auto mask_of = [&](const char* key) {
      const std::string* line = inherited.find(key);
      // The mask is the second comma field: "x,5" gives 5, while a missing line or a single field
      // gives 0.
      std::vector<std::string> fields = split(line != nullptr ? *line : std::string(), ',');
      return fields.size() > 1 ? leading_integer(fields[1]) : 0;
    };
    set_switches(flags, "DTE_", mask_of("0"));
    set_switches(flags, "EAE_", mask_of("4"));
    std::vector<std::string> own = files.keys(ownFile, section);
    // A node without own keys loses both sections, so that it follows its ancestors entirely.
    if (own.empty()) {
      files.erase_section(ownFile, section);
      files.erase_section(ownFile, dynamic);
      continue;
    }
    // Own values go in after the inherited switches and replace those of the same name.
    for (const std::string& key : own) flags.set(key, files.value(ownFile, section, key));
    // Erased before rewriting, or lines that now match the inherited ones would remain from the
    // last run.
    files.erase_section(ownFile, dynamic);
    for (const std::string& line : split(webs::BuildDynamicSection(store, tmpl, dynamic, flags), '\n')) {
      // Split at the first "=", so a value may contain further ones; lines without any are
      // ignored.
      size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      std::string key = line.substr(0, equals);
      std::string value = line.substr(equals + 1);
      if (!value.empty() && value.back() == '\r') value.pop_back();
      const std::string* before = inherited.find(key);
      // A line equal to the inherited one is left out, so later changes in the ancestor still
      // reach this node.
      if (before == nullptr || *before != value) files.set(ownFile, dynamic, key, value);
    }
  }
}

}  // namespace config
}  // namespace policy
