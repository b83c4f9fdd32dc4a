// Recording the edits of the shown node: additions, re-keying edits and
// deletions, the edited rows, and the grid copied back into the shown data.
#pragma once
#include <string>

#include "policy/policy_store.h"

namespace policy::config {

enum class ChangeOp { add = 1, modify = 2, remove = 3 };

// op add: `value` is the new row's value column; op remove: the deleted
// row's value column; op modify: `record` says what changes.
void UpdateChanges(PolicyStore& store, const std::string& section, ChangeOp op, const std::string& key,
                   const std::string& value, const Modification& record = {});
// Records the row as it must be written, under the shown section.
void AddAttributes(PolicyStore& store, const std::string& key, const Row& row);
// Copies the grid rows of the tab back into the shown data and keeps the own
// list; a web-application switch turned on runs its preset.
bool UpdateSection(PolicyStore& store, size_t tabIndex);
// Deep copies of the edited rows and additions, and of the deletions.
void GetChanges(const PolicyStore& store, BySection<Row>& edited, BySection<std::string>& added);
void GetDeleteChanges(const PolicyStore& store, BySection<std::string>& deleted);
// An export step that does nothing.
bool ExportCP(const std::string& globalFile);

}  // namespace policy::config
