// The settings template: loading it, the per-section rights, the tab order,
// key ordering by static items, and the lookups every reader shares.
#pragma once
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "policy/policy_store.h"

namespace policy {

using Template = pugi::xml_document;

// The "readwriteformat" of a section: the key field, "=", then value fields,
// each a name or a group of names joined by "+".
struct ReadWriteFormat {
  std::string keyField;
  std::vector<std::string> valueFields;
};
// False unless the text splits at "=" into exactly two parts.
bool parse_read_write_format(const std::string& text, ReadWriteFormat& format);

// Sections and dynamic sections found by comparing their "sectionname" text,
// so a name holding a quote cannot break a query. Empty handles when absent.
pugi::xml_node find_section(const Template& tmpl, const std::string& name);
pugi::xml_node find_dynamic_section(const Template& tmpl, const std::string& name);
pugi::xml_node find_field(pugi::xml_node section, const std::string& fieldName);
std::vector<pugi::xml_node> sections_of(const Template& tmpl);
// A child element's text read as a number, 0 when the element is absent.
int16_t number_of(pugi::xml_node node, const char* child);
std::string text_of(pugi::xml_node node, const char* child);

namespace config {

// The template document, or null after logging why it could not be loaded.
std::unique_ptr<Template> LXMLT(common::HostContext& host, const std::string& file);
// Fills the section rights table: the first section of a name wins.
void GADEA(PolicyStore& store, const Template& tmpl);
// Fills the tab order from "site/TabOrders".
void GetTabOrders(PolicyStore& store, const Template& tmpl);
// The key list with the template's static keys first, in template order.
std::vector<std::string> OrderKeysByTemplate(const std::vector<std::string>& templateKeys,
                                             const std::vector<std::string>& keys);

}  // namespace config
}  // namespace policy
