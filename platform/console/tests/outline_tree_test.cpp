// The outline tree: exact keys, parents, removal, expansion and the point <-> node mapping.
#include "platform/console/outline_tree.h"

#include <gtest/gtest.h>

namespace {

console::OutlineNode node(const char* key, const char* parent = "") {
  console::OutlineNode n;
  n.key = key;
  n.relative = parent;
  n.text = key;
  return n;
}

TEST(OutlineTree, KeysCompareExactlyAndParentsMustExist) {
  console::OutlineTree tree;
  std::string error;
  struct {
    const char* key;
    const char* parent;
    bool added;
  } adds[] = {{"root", "", true},   {"a", "root", true},  {"A", "root", true},  // case makes two nodes
              {"a", "root", false}, {"x", "none", false}, {"b", "a", true},    {"c", "", true}};
  for (const auto& a : adds) {
    EXPECT_EQ(tree.add(node(a.key, a.parent), error), a.added) << a.key;
  }
  EXPECT_EQ(tree.size(), 5u);
  EXPECT_EQ(tree.roots(), (std::vector<std::string>{"root", "c"}));
  EXPECT_EQ(tree.find("root")->children, (std::vector<std::string>{"a", "A"}));
  EXPECT_TRUE(tree.select("b"));
  EXPECT_FALSE(tree.select("B"));
  EXPECT_TRUE(tree.remove("a"));  // with its child, the selected node
  EXPECT_EQ(tree.find("b"), nullptr);
  EXPECT_EQ(tree.selected(), "");
  EXPECT_EQ(tree.find("root")->children, (std::vector<std::string>{"A"}));
  EXPECT_FALSE(tree.remove("a"));
  // The nodes after the removed ones are still found by their keys, and the key is free again.
  ASSERT_NE(tree.find("c"), nullptr);
  EXPECT_EQ(tree.find("c")->key, "c");
  EXPECT_EQ(tree.find("A")->key, "A");
  EXPECT_TRUE(tree.add(node("a", "c"), error));
  EXPECT_EQ(tree.find("a")->relative, "c");
  EXPECT_EQ(tree.find("c")->children, (std::vector<std::string>{"a"}));
}

TEST(OutlineTree, PointsMapToShownNodes) {
  console::OutlineTree tree;
  std::string error;
  for (auto n : {node("pc"), node("s1", "pc"), node("s2", "pc"), node("f", "s2")}) tree.add(n, error);
  int x = 0, y = 0;
  EXPECT_TRUE(tree.point_of("pc", x, y));
  EXPECT_FALSE(tree.point_of("s1", x, y));  // collapsed parent: not shown
  tree.expand_all();
  ASSERT_EQ(tree.visible_rows().size(), 4u);
  for (const char* key : {"pc", "s1", "s2", "f"}) {
    ASSERT_TRUE(tree.point_of(key, x, y)) << key;
    EXPECT_EQ(tree.hit(x, y), key);
  }
  EXPECT_EQ(tree.hit(10, 4 * console::OutlineTree::kRowHeight + 1), "");
  EXPECT_EQ(tree.hit(-1, 10), "");
  EXPECT_EQ(tree.hit(10, 3 * console::OutlineTree::kRowHeight + 1), "");  // left of the indented node
}

}  // namespace
