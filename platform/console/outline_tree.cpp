// The console's outline tree.
#include "platform/console/outline_tree.h"

#include <algorithm>

#include "platform/console/page_text.h"

namespace console {

// The pointer goes into nodes_, so a later add or remove can leave it dangling; use it before the
// tree changes.
OutlineNode* OutlineTree::find(const std::string& key) {
  auto at = index_.find(key);
  return at == index_.end() ? nullptr : &nodes_[at->second];
}

const OutlineNode* OutlineTree::find(const std::string& key) const {
  return const_cast<OutlineTree*>(this)->find(key);
}

// An exact key wins, so a node whose key really is the shown text is preferred to one that merely
// looks like it. Otherwise the first match in nodes_ order is taken.
std::string OutlineTree::stored_key(const std::string& named) const {
  if (find(named)) return named;
  for (const auto& node : nodes_)
    if (shown_as(node.key, named)) return node.key;
  return named;
}

bool OutlineTree::add(OutlineNode node, std::string& error) {
  if (find(node.key)) {
    error = "a node with the key \"" + node.key + "\" is already in the outline";
    return false;
  }
  if (!node.relative.empty()) {
    OutlineNode* parent = find(node.relative);
    if (!parent) {
      error = "no node with the key \"" + node.relative + "\" to add \"" + node.key + "\" under";
      return false;
    }
    // The parent gets the key, not a pointer, and gets it before push_back below can move the
    // nodes.
    parent->children.push_back(node.key);
  } else {
    roots_.push_back(node.key);
  }
  // Children are listed only by their own add, so a list that came with the node is dropped.
  node.children.clear();
  index_.emplace(node.key, nodes_.size());
  nodes_.push_back(std::move(node));
  return true;
}

bool OutlineTree::remove(const std::string& key) {
  OutlineNode* node = find(key);
  if (!node) return false;
  std::vector<std::string> doomed{key};
  // The list grows while it is walked, which gathers the whole subtree without recursion.
  for (size_t i = 0; i < doomed.size(); ++i)
    if (const OutlineNode* n = find(doomed[i]))
      doomed.insert(doomed.end(), n->children.begin(), n->children.end());
  // The parent's list is edited first, while index_ still matches nodes_; the erasing below shifts
  // places, and index_ is rebuilt only after it.
  auto& siblings = node->relative.empty() ? roots_ : find(node->relative)->children;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), key), siblings.end());
  for (const auto& k : doomed) {
    if (k == selected_) selected_.clear();
    nodes_.erase(
        std::remove_if(nodes_.begin(), nodes_.end(), [&](const OutlineNode& n) { return n.key == k; }),
        nodes_.end());
  }
  index_.clear();
  for (size_t i = 0; i < nodes_.size(); ++i) index_.emplace(nodes_[i].key, i);
  return true;
}

bool OutlineTree::select(const std::string& key) {
  if (!find(key)) return false;
  selected_ = key;
  return true;
}

void OutlineTree::expand_all() {
  for (auto& n : nodes_)
    if (!n.children.empty()) n.expanded = true;
}

void OutlineTree::collect(const std::string& key, int depth, std::vector<OutlineRow>& rows) const {
  const OutlineNode* n = find(key);
  if (!n) return;
  rows.push_back({n, depth});
  if (n->expanded)
    for (const auto& child : n->children) collect(child, depth + 1, rows);
}

std::vector<OutlineRow> OutlineTree::visible_rows() const {
  std::vector<OutlineRow> rows;
  for (const auto& r : roots_) collect(r, 0, rows);
  return rows;
}

bool OutlineTree::point_of(const std::string& key, int& x, int& y) const {
  auto rows = visible_rows();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].node->key == key) {
      // A node at depth 1 in row 2 gives x = 285 + 285 + 60 = 630 and y = 510 + 127 = 637; hit
      // divides 637 by 255 and finds row 2 again.
      x = rows[i].depth * kIndent + kIndent + 60;  // on the node's text, past its picture
      y = static_cast<int>(i) * kRowHeight + kRowHeight / 2;
      return true;
    }
  return false;
}

std::string OutlineTree::hit(int x, int y) const {
  // Division rounds towards zero, so without this a y of -1 would land on row 0.
  if (x < 0 || y < 0) return "";
  auto rows = visible_rows();
  size_t index = static_cast<size_t>(y / kRowHeight);
  if (index >= rows.size() || x < rows[index].depth * kIndent) return "";
  return rows[index].node->key;
}

}  // namespace console
