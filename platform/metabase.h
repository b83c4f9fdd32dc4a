// The web server's configuration store: one XML file "metabase.xml" in the
// system root, a tree of keys (each with a name, a key type and properties).
#pragma once
#include <filesystem>
#include <functional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Where the metabase lives: <system root>/metabase.xml.
std::filesystem::path metabase_file();

// One key of the tree. A lookup that finds nothing returns an empty key, on
// which every read answers the default and every write fails, so chains of
// lookups never need a test in between.
class MetabaseKey {
 public:
  MetabaseKey() = default;
  explicit MetabaseKey(pugi::xml_node node) : node_(node) {}

  explicit operator bool() const { return static_cast<bool>(node_); }
  std::string name() const;
  std::string key_type() const;

  // A key below this one, by a '/'-separated path of key names ("W3SVC/1/Root");
  // names compare without regard to letter case, as the web server's do.
  MetabaseKey find(std::string_view path) const;
  std::vector<MetabaseKey> children() const;
  // Adds a child (or returns the existing one of that name, setting its type).
  MetabaseKey add(const std::string& name, const std::string& keyType);
  // Removes a child and everything below it; false when there is none.
  bool remove(std::string_view name);

  // Property names compare without regard to letter case; a set keeps the
  // spelling the property already has.
  bool has(const std::string& property) const;
  std::string get(const std::string& property, const std::string& fallback = {}) const;
  bool set(const std::string& property, const std::string& value);
  bool erase(const std::string& property);

 private:
  pugi::xml_node node_;
};

class Metabase {
 public:
  Metabase();  // an empty tree: <Metabase><Key Name="LM"/></Metabase>
  Metabase(const Metabase&) = delete;
  Metabase& operator=(const Metabase&) = delete;

  // Replaces the tree by the file's; false with `error` (file and reason,
  // with the byte offset of a parse error) when it cannot be read.
  bool load(const std::filesystem::path& file, std::string& error);
  bool load_text(std::string_view text, std::string& error);
  // Writes the whole tree at once (a reader never sees half of it).
  bool save(const std::filesystem::path& file, std::string& error) const;
  std::string text() const;

  // The key at a path from the top, such as "LM/W3SVC/1/Root"; a leading '/'
  // is allowed. The empty path is the top itself.
  MetabaseKey root() const;
  MetabaseKey find(std::string_view path) const { return root().find(path); }
  // Finds or creates every key along the path; new keys get an empty type.
  MetabaseKey ensure(std::string_view path);

 private:
  pugi::xml_document document_;
};

// One read-modify-write of the metabase file by any process: under the lock
// file "<file>.lock", the file is read afresh, `change` edits the tree, and
// the result replaces the file at once. Writers that each change only their
// own keys and properties therefore never lose each other's changes. False
// with `error` when the file cannot be read or written, or `change` refused
// (with its own `error`); the file is then untouched.
bool update_metabase(const std::filesystem::path& file,
                     const std::function<bool(Metabase& metabase, std::string& error)>& change,
                     std::string& error);

// The comma list of a FilterLoadOrder value, each name trimmed, empty names dropped.
std::vector<std::string> split_load_order(std::string_view value);

}  // namespace platform
