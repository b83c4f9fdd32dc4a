// Grid set-up and display.
#include "policy/grid_layout.h"

namespace policy::config {
namespace {

// Template fields become the columns of a grid, and the shown node's rows are loaded with a mark
// of "0" for its own and "1" for inherited ones. SetGrid returns a layout and leaves the rows
// alone, while LoadDataIntoGrid replaces the store's grid and knows nothing of the columns.
// Captions and labels prefer the resource string named by a tag and fall back to the template's
// text when that string is empty. Whether a row is the node's own is decided from its own lists or
// from the files at the end of the node chain.
std::string tagged_text(PolicyStore& store, pugi::xml_node element) {
  std::string text = element.text().get();
  pugi::xml_attribute tag = element.attribute("tag");
  if (tag) {
    std::string language = store.resourceString(static_cast<int>(leading_integer(tag.value())));
    if (!language.empty()) return language;
  }
  return text;
}

// True when a file of the shown node itself holds the row: its own policy
// file and, for a site's "/", the site file.
bool own_files_hold(const PolicyStore& store, const std::string& section, const std::string& key) {
  // The walk starts at the end of the chain and stops at the first entry with another URL or web
  // id, so the node's own files must stand together at the end.
  for (auto node = store.nodeChain.rbegin(); node != store.nodeChain.rend(); ++node) {
    const Relationship& relation = node->relationship;
    if (relation.myUrl != store.loadUrl || relation.myWebId != store.loadWebId) break;
    const SectionRows* rows = node->sections.find(section);
    if (rows != nullptr && rows->contains(key)) return true;
  }
  return false;
}

}  // namespace

GridLayout SetGrid(PolicyStore& store, pugi::xml_node section) {
  GridLayout layout;
  GridColumn hidden;
  hidden.caption = "inherite";
  hidden.codes[1] = 1;
  hidden.visible = false;
  layout.columns.push_back(hidden);
  if (section.child("dialog")) layout.tag = upper_case("DIALOG_" + text_of(section, "dialog"));
  for (pugi::xml_node field : section.child("fields").children("field")) {
    // A field without a display width is not meant for the grid and adds no column.
    if (!field.child("displaywidth")) continue;
    GridColumn column;
    std::string titletag = text_of(field, "titletag");
    column.caption =
        titletag.empty() ? std::string() : store.resourceString(static_cast<int>(leading_integer(titletag)));
    if (column.caption.empty()) column.caption = text_of(field, "title");
    column.displayType = text_of(field, "displaytype");
    // This is a copy because the column is moved into the layout before the kind is tested a last
    // time.
    const std::string kind = column.displayType;
    std::string filter = text_of(field, "displayfilter");
    if (kind == "checkbox") {
      column.codes[0] = 3;
      column.codes[1] = 2;
      if (text_of(field, "fieldname") == "state") column.settings = {2, 1};
    } else if (kind == "files" || kind == "folders") {
      column.codes[0] = 2;
      column.codes[1] = 1;
      column.button = true;
      column.settings = {1};
      column.tag = kind + '\x7f' + filter;
    } else if (kind == "icontext") {
      column.codes[0] = 2;
      column.settings = {2};
    } else if (kind == "textbox") {
      column.codes[1] = 1;
    } else if (kind == "static") {
      column.settings = {0};
      if (field.child("displayfilter")) column.tag = "static\x7f" + filter;
    } else if (kind == "dropdown") {
      column.codes[1] = 3;
      for (pugi::xml_node value : field.child("dropdowns").children("dropdown"))
        column.valueList.push_back(value.text().get());
    } else if (kind == "off_on") {
      column.settings = {0};
      // The NULs are appended as single characters, since one inside a literal would end it.
      // Labels No and Yes give OFF_ON, NUL, No, NUL, Yes, so a reader must go by the string's
      // length.
      column.tag = std::string("OFF_ON") + '\0' + tagged_text(store, field.child("off")) + '\0' +
                   tagged_text(store, field.child("on"));
    } else if (kind == "list") {
      column.settings = {0};
      column.tag = "LIST";
      for (pugi::xml_node item : field.child("listitems").children("listitem")) {
        column.tag += '\0' + tagged_text(store, item);
      }
    } else {
      continue;  // a kind the grid does not know adds no column
    }
    column.autoSize = number_of(field, "resize") == 1;
    if (!column.autoSize) column.width = number_of(field, "displaywidth");
    layout.columns.push_back(std::move(column));
    // The number is the column's position counted from 1 with the hidden column included, so a
    // folders field that comes first gives 2. It replaces a dialog tag set above, and the last
    // folders column wins.
    if (kind == "folders") layout.tag = "folders\x7f" + std::to_string(layout.columns.size());
  }
  return layout;
}

void LoadDataIntoGrid(PolicyStore& store, size_t tabIndex) {
  // The grid is emptied before the checks, so an unknown tab or a section without data shows no
  // rows instead of the previous ones.
  store.grid = GridRows();
  if (tabIndex >= store.tabSections.size()) return;
  const std::string section = store.tabSections[tabIndex];
  const SectionRows* rows = store.siteData.find(section);
  if (rows == nullptr) return;
  std::string list = lower_case(section);
  bool plain = store.currentUrl == "GLOBAL" || list == "folders";
  bool listed = list == "keywords" || list == "methods";
  const OrderedMap<std::string>* own = nullptr;
  // Without an own list for the section the pointer stays null, and all its rows are marked
  // inherited.
  if (!plain && listed) own = store.ownLists.find(list);
  for (const auto& [key, row] : *rows) {
    if (key == "Name") continue;
    store.grid.rows.push_back(row);
    // Own rows are known by their row key, as the file lists them; in the
    // other sections a row is the node's own when its own files hold it.
    bool mine =
        plain || (listed ? own != nullptr && own->contains(key) : own_files_hold(store, section, key));
    // Marks and rows are matched by index, so each row pushed needs exactly one mark.
    store.grid.marks.push_back(mine ? "0" : "1");
  }
}

}  // namespace policy::config
