// The console's outline tree as the host keeps it: nodes by key (exact, case included),
// parents, order, pictures, expansion and the selected node, and the geometry that maps a
// point to a node and back (for right clicks and Outline.HitTest).
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace console {

struct OutlineNode {
  std::string key;
  std::string relative;  // the parent's key; "" for a root
  std::string text;
  std::string tag;
  int image = 0;
  int selected_image = 0;
  std::vector<std::string> children;
  bool expanded = false;
};

struct OutlineRow {
  const OutlineNode* node;
  int depth;
};

class OutlineTree {
 public:
  static constexpr int kRowHeight = 255;  // twips
  static constexpr int kIndent = 285;     // twips per level

  // False with a reason for a key already present or a parent that is absent.
  bool add(OutlineNode node, std::string& error);
  // Removes the node with its descendants; false when absent. A removed selection clears.
  bool remove(const std::string& key);
  OutlineNode* find(const std::string& key);
  const OutlineNode* find(const std::string& key) const;
  // The key of the node a page names: `named` itself, else the key that pages show as `named`
  // (a key whose bytes are not UTF-8); `named` when none is.
  std::string stored_key(const std::string& named) const;
  const std::vector<std::string>& roots() const { return roots_; }
  size_t size() const { return nodes_.size(); }

  const std::string& selected() const { return selected_; }
  bool select(const std::string& key);  // false when absent
  void expand_all();

  // The rows shown now: roots and the children of expanded nodes, depth first.
  std::vector<OutlineRow> visible_rows() const;
  // A point inside the node's row (expanding nothing); false when it is not shown.
  bool point_of(const std::string& key, int& x, int& y) const;
  // The key of the node shown at a point, "" for none.
  std::string hit(int x, int y) const;

 private:
  void collect(const std::string& key, int depth, std::vector<OutlineRow>& rows) const;
  std::vector<OutlineNode> nodes_;
  // Each node's place in nodes_ by key: a site policy manager adds a node per
  // site, and finding the parent of each by a walk made its start quadratic.
  std::unordered_map<std::string, size_t> index_;
  std::vector<std::string> roots_;
  std::string selected_;
};

}  // namespace console
