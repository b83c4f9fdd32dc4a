// The metabase file: nested <Key Name=".." KeyType=".."> elements whose other
// attributes are the key's properties, under one <Metabase> element.
#include "platform/metabase.h"

#include <strings.h>

#include <cstring>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/sysroot.h"

namespace platform {
namespace {

// Keeps named keys in one pugixml document and finds, edits, parses and writes them. A MetabaseKey
// is a light handle to a node inside the Metabase's document, so an edit through one handle shows
// in other handles to that node and in the next text() or save(). Paths are cut by one helper,
// which find uses to walk down and ensure uses to walk down and create. A handle works only while
// its Metabase lives, its node is not removed and no later load succeeds.
constexpr const char* KEY_ELEMENT = "Key";
constexpr const char* NAME_ATTRIBUTE = "Name";
constexpr const char* TYPE_ATTRIBUTE = "KeyType";

// The view need not end in a null, so its length bounds the comparison; testing lengths first
// keeps "Root" from matching "Root2".
bool same_name(std::string_view a, const char* b) {
  return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// Looks at direct children only, and the first match in file order wins when two keys share a
// name. An empty node has no children, so it gives an empty node back.
pugi::xml_node child_key(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_node child : node.children(KEY_ELEMENT)) {
    if (same_name(name, child.attribute(NAME_ATTRIBUTE).value())) return child;
  }
  return {};
}

// Property names compare without regard to letter case, as the web server's do.
pugi::xml_attribute find_attribute(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_attribute attribute : node.attributes()) {
    if (same_name(name, attribute.name())) return attribute;
  }
  return {};
}

// Name and KeyType are the key's identity, not properties a caller may rewrite.
bool is_reserved(const std::string& property) {
  return same_name(property, NAME_ATTRIBUTE) || same_name(property, TYPE_ATTRIBUTE);
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Calls visit for each non-empty piece until it returns false: "/LM//W3SVC/" visits "LM" and
// "W3SVC".
template <typename Visit>
void for_each_segment(std::string_view path, Visit visit) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start && !visit(path.substr(start, end - start))) return;
    // Stepping past the end stops the loop: for "LM/1" start goes 0, 3, 5, and 5 is beyond the
    // size of 4.
    start = end + 1;
  }
}

}  // namespace

std::filesystem::path metabase_file() { return system_root() / "metabase.xml"; }

std::string MetabaseKey::name() const { return node_.attribute(NAME_ATTRIBUTE).value(); }
std::string MetabaseKey::key_type() const { return node_.attribute(TYPE_ATTRIBUTE).value(); }

MetabaseKey MetabaseKey::find(std::string_view path) const {
  pugi::xml_node node = node_;
  // The first missing segment leaves node empty and stops the walk, so the result is an empty key.
  // An empty path visits nothing and returns this key.
  for_each_segment(path, [&](std::string_view segment) {
    node = child_key(node, segment);
    return static_cast<bool>(node);
  });
  return MetabaseKey(node);
}

std::vector<MetabaseKey> MetabaseKey::children() const {
  std::vector<MetabaseKey> keys;
  for (pugi::xml_node child : node_.children(KEY_ELEMENT)) keys.emplace_back(child);
  return keys;
}

MetabaseKey MetabaseKey::add(const std::string& name, const std::string& keyType) {
  // A '/' in a name would make the key unreachable, because find splits paths there.
  if (!node_ || name.empty() || name.find('/') != std::string::npos) return {};
  pugi::xml_node child = child_key(node_, name);
  if (!child) {
    child = node_.append_child(KEY_ELEMENT);
    child.append_attribute(NAME_ATTRIBUTE) = name.c_str();
  }
  pugi::xml_attribute type = child.attribute(TYPE_ATTRIBUTE);
  // Placing the type right after the name keeps these two together ahead of properties added
  // later.
  if (!type) type = child.insert_attribute_after(TYPE_ATTRIBUTE, child.attribute(NAME_ATTRIBUTE));
  // An empty keyType never wipes a type the key already has.
  if (!keyType.empty() || std::string_view(type.value()).empty()) type = keyType.c_str();
  return MetabaseKey(child);
}

bool MetabaseKey::remove(std::string_view name) {
  pugi::xml_node child = child_key(node_, name);
  return child && node_.remove_child(child);
}

bool MetabaseKey::has(const std::string& property) const {
  return !is_reserved(property) && static_cast<bool>(find_attribute(node_, property));
}

std::string MetabaseKey::get(const std::string& property, const std::string& fallback) const {
  // A property stored as "" counts as present, so it reads as "" and not as the fallback.
  if (!has(property)) return fallback;
  return find_attribute(node_, property).value();
}

bool MetabaseKey::set(const std::string& property, const std::string& value) {
  if (!node_ || property.empty() || is_reserved(property)) return false;
  pugi::xml_attribute attribute = find_attribute(node_, property);
  // Appending only when no spelling matches avoids two attributes that differ just in case.
  if (!attribute) attribute = node_.append_attribute(property.c_str());
  return attribute.set_value(value.c_str());
}

bool MetabaseKey::erase(const std::string& property) {
  // For an absent property the lookup gives an empty attribute, which pugixml refuses to remove,
  // so the result is false.
  return !is_reserved(property) && node_.remove_attribute(find_attribute(node_, property));
}

Metabase::Metabase() {
  pugi::xml_node top = document_.append_child("Metabase");
  pugi::xml_node lm = top.append_child(KEY_ELEMENT);
  lm.append_attribute(NAME_ATTRIBUTE) = "LM";
}

bool Metabase::load(const std::filesystem::path& file, std::string& error) {
  std::string text;
  if (!read_whole_file(file, text)) {
    error = file.string() + ": cannot be read";
    return false;
  }
  if (!load_text(text, error)) {
    error = file.string() + ": " + error;
    return false;
  }
  return true;
}

bool Metabase::load_text(std::string_view text, std::string& error) {
  // Parsing goes into a separate document, so a failed load leaves the current tree and its
  // handles as they were.
  pugi::xml_document parsed;
  pugi::xml_parse_result result = parsed.load_buffer(text.data(), text.size());
  if (!result) {
    error = std::string(result.description()) + " at byte " + std::to_string(result.offset);
    return false;
  }
  // Unlike key names, this element name must match in exact case.
  if (std::string_view(parsed.document_element().name()) != "Metabase") {
    error = "the top element is not <Metabase>";
    return false;
  }
  // Copies the parsed tree into the member, since parsed is destroyed on return; handles into the
  // former tree are invalid from here.
  document_.reset(parsed);
  return true;
}

std::string Metabase::text() const {
  std::ostringstream out;
  document_.save(out, "  ");
  return out.str();
}

bool Metabase::save(const std::filesystem::path& file, std::string& error) const {
  if (!write_file_atomically(file, text())) {
    error = file.string() + ": cannot be written";
    return false;
  }
  return true;
}

MetabaseKey Metabase::root() const { return MetabaseKey(document_.document_element()); }

MetabaseKey Metabase::ensure(std::string_view path) {
  MetabaseKey key = root();
  for_each_segment(path, [&](std::string_view segment) {
    // Each step looks one level down: with LM present, "LM/W3SVC/1" reuses LM and adds the other
    // two if they are missing. A failed add ends the walk with an empty key.
    MetabaseKey next = key.find(segment);
    key = next ? next : key.add(std::string(segment), "");
    return static_cast<bool>(key);
  });
  return key;
}

std::vector<std::string> split_load_order(std::string_view value) {
  std::vector<std::string> names;
  size_t start = 0;
  // An empty value still makes one pass, but its empty name is dropped, so the list is empty; "a,
  // ,b" gives "a" and "b".
  while (start <= value.size()) {
    size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view name = trim(value.substr(start, end - start));
    if (!name.empty()) names.emplace_back(name);
    start = end + 1;
  }
  return names;
}

}  // namespace platform
