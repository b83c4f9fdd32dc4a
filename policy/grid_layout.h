// The grid of one section: its columns from the template fields, and the
// shown node's rows with their own/inherited marks.
#pragma once
#include <string>
#include <vector>

#include "policy/policy_store.h"
#include "policy/settings_template.h"

namespace policy {

struct GridColumn {
  std::string caption;  // also the column's key
  std::string displayType;
  int codes[2] = {0, 0};  // the grid's kind codes
  std::vector<int> settings;
  bool visible = true;
  bool autoSize = false;
  int width = 0;  // pixels when not auto-sized
  bool button = false;
  std::vector<std::string> valueList;
  std::string tag;
};

struct GridLayout {
  std::string tag;
  int gridSettings[6] = {1, 1, 3, 1, 2, 2};  // on, on, 3, on, 2, 2
  std::vector<GridColumn> columns;           // the hidden "inherite" column first
};

namespace config {

GridLayout SetGrid(PolicyStore& store, pugi::xml_node section);
// The rows of the tab's section from the shown data, "Name" left out.
void LoadDataIntoGrid(PolicyStore& store, size_t tabIndex);

}  // namespace config
}  // namespace policy
