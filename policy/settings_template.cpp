// Settings template access.
#include "policy/settings_template.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace policy {

// Reads the settings template as an XML tree and turns parts of it into tables of the policy
// store. LXMLT loads the document, and the lookups walk the children of site/sections in document
// order, handing out node handles that stay usable only while that document lives. GADEA and
// GetTabOrders each empty their store table before refilling it, so they can run again after a
// reload. Absent elements read as empty text or 0, so callers need no null checks.
bool parse_read_write_format(const std::string& text, ReadWriteFormat& format) {
  std::vector<std::string> parts = split(text, '=');
  if (parts.size() != 2) return false;
  format.keyField = parts[0];
  format.valueFields = split(parts[1], ',');
  return true;
}

std::vector<pugi::xml_node> sections_of(const Template& tmpl) {
  std::vector<pugi::xml_node> sections;
  for (pugi::xml_node section : tmpl.child("site").child("sections").children("section")) {
    sections.push_back(section);
  }
  return sections;
}

namespace {
// The first match in document order wins. An element without a sectionname compares as empty text,
// so an empty name would match it.
pugi::xml_node find_named(const Template& tmpl, const char* element, const std::string& name) {
  for (pugi::xml_node node : tmpl.child("site").child("sections").children(element)) {
    if (name == node.child("sectionname").text().get()) return node;
  }
  return {};
}
}  // namespace

pugi::xml_node find_section(const Template& tmpl, const std::string& name) {
  return find_named(tmpl, "section", name);
}

pugi::xml_node find_dynamic_section(const Template& tmpl, const std::string& name) {
  return find_named(tmpl, "dynamicsection", name);
}

pugi::xml_node find_field(pugi::xml_node section, const std::string& fieldName) {
  for (pugi::xml_node field : section.child("fields").children("field")) {
    if (fieldName == field.child("fieldname").text().get()) return field;
  }
  return {};
}

// Text that yields no number also gives 0, so a caller cannot tell it from an absent element or a
// real 0.
int16_t number_of(pugi::xml_node node, const char* child) {
  pugi::xml_node element = node.child(child);
  if (!element) return 0;
  return leading_number_as_int16(element.text().get()).value_or(0);
}

std::string text_of(pugi::xml_node node, const char* child) { return node.child(child).text().get(); }

namespace config {

std::unique_ptr<Template> LXMLT(common::HostContext& host, const std::string& file) {
  host.log("LXMLT:enter");
  auto tmpl = std::make_unique<Template>();
  pugi::xml_parse_result result = tmpl->load_file(file.c_str());
  if (!result) {
    // The parser reports a byte offset; the log names the line as the original did.
    size_t line = 1;
    // These two statuses mean the file could not be read, so there is no text to count and the
    // logged line stays 1.
    if (result.status != pugi::status_file_not_found && result.status != pugi::status_io_error) {
      std::ifstream in(file, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The offset is clamped to the text just read, because the file is opened a second time and
      // may be shorter by now.
      size_t end = std::min(text.size(), static_cast<size_t>(std::max<ptrdiff_t>(result.offset, 0)));
      line += static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(end), '\n'));
    }
    host.log(std::string("LXMLT:LErr:") + result.description() + " -  " + std::to_string(line));
    return nullptr;
  }
  host.log("LXMLT:exit:ok");
  return tmpl;
}

void GADEA(PolicyStore& store, const Template& tmpl) {
  store.sectionRights.clear();
  for (pugi::xml_node section : sections_of(tmpl)) {
    std::string name = text_of(section, "sectionname");
    if (name.empty()) continue;
    OrderedMap<std::string> rights;
    rights.insert("Add", std::to_string(number_of(section, "add")));
    rights.insert("Delete", std::to_string(number_of(section, "delete")));
    rights.insert("Edit", std::to_string(number_of(section, "edit")));
    store.sectionRights.insert(name, std::move(rights));
  }
}

void GetTabOrders(PolicyStore& store, const Template& tmpl) {
  store.tabOrders.clear();
  pugi::xml_node orders = tmpl.child("site").child("TabOrders");
  if (!orders) return;
  std::string text = orders.text().get();
  if (text.empty()) return;
  // The closing comma makes the last part empty, so pop_back drops no name: "A,B" becomes "A,B,",
  // splits into A, B and an empty part, and leaves A and B.
  if (text.back() != ',') text.push_back(',');
  std::vector<std::string> parts = split(text, ',');
  parts.pop_back();
  for (const std::string& part : parts) {
    if (!store.tabOrders.insert(part, part)) store.host.log("GetTabOrders:err:" + part + " is listed twice");
  }
}

std::vector<std::string> OrderKeysByTemplate(const std::vector<std::string>& templateKeys,
                                             const std::vector<std::string>& keys) {
  std::vector<std::string> front;
  std::vector<std::string> rest = keys;
  for (const std::string& key : templateKeys) {
    auto it = std::find(rest.begin(), rest.end(), key);
    if (it == rest.end()) continue;
    front.push_back(*it);
    // A moved key leaves the rest, so it is not output twice. Template keys B, X, A with keys A,
    // C, B give B, A, C.
    rest.erase(it);
  }
  front.insert(front.end(), rest.begin(), rest.end());
  return front;
}

}  // namespace config
}  // namespace policy
