// The writers of rows into policy files: formatted rows, own-list entries,
// and the dynamic sections generated from a section's switches.
#pragma once
#include <filesystem>
#include <string>

#include "policy/policy_files.h"
#include "policy/policy_store.h"
#include "policy/settings_template.h"

namespace policy {

// One row to be written into a section of a file.
struct RowWrite {
  std::filesystem::path file;
  std::string section;
  Row row;
};
// Keyed by section and row key, so a row is queued once.
using WriteList = OrderedMap<RowWrite>;
bool queue_write(WriteList& list, const std::filesystem::path& file, const std::string& section,
                 const Row& row);

namespace config {

// Formats each row through its section's template format and writes it.
void AddNewETSI(PolicyStore& store, PolicyFiles& files, const WriteList& writes, const Template& tmpl);
// Writes each row into [My<section>]: key = the row key, value = its second column.
void AddNewETMS(PolicyFiles& files, const WriteList& writes);
// Regenerates each dynamic section (section -> its dynamic section's name)
// in the node's own file, keeping only the lines that differ from what the
// node inherits.
void UpdateDSection(PolicyStore& store, PolicyFiles& files, const Template& tmpl, const std::string& webId,
                    const std::string& url, const std::filesystem::path& ownFile,
                    const OrderedMap<std::string>& dynamicSections);

}  // namespace config
}  // namespace policy
