// The scripting Dictionary: order, keys by kind, errors, dispatch members,
// and variables that create themselves or raise 91.
#include "platform/dispatch/dictionary.h"

#include <gtest/gtest.h>

#include "platform/dispatch/client.h"

namespace dispatch {
namespace {

TEST(Dictionary, KeepsInsertionOrderAndTellsKeysByKind) {
  Dictionary d;
  d.add("b", 1);
  d.add("a", 2);
  d.add(1, "number one");
  d.set("b", 3);  // replaced in place
  EXPECT_EQ(d.keys(), (std::vector<Variant>{"b", "a", 1}));
  EXPECT_EQ(d.items(), (std::vector<Variant>{3, 2, "number one"}));
  EXPECT_FALSE(d.exists("1"));  // text "1" is not the number 1
  EXPECT_TRUE(d.exists(1.0));
  EXPECT_FALSE(d.exists("A"));  // binary compare by default
  EXPECT_TRUE(d.item("zz").is_empty());
  EXPECT_EQ(d.count(), 3u);  // a native read adds nothing
  d.remove("a");
  EXPECT_EQ(d.keys(), (std::vector<Variant>{"b", 1}));
  EXPECT_EQ(attempt([&] { d.add("b", 0); }).number, err::DuplicateKey);
  EXPECT_EQ(attempt([&] { d.remove("a"); }).number, err::ElementNotFound);
}

TEST(Dictionary, TextCompareModeMatchesWithoutCase) {
  auto d = std::make_shared<Dictionary>();
  put(d, "CompareMode", 1);
  call(d, "Add", {"Policies", "x"});
  EXPECT_EQ(call(d, "Exists", {"POLICIES"}), Variant(true));
  EXPECT_EQ(attempt([&] { put(d, "CompareMode", 0); }).number, err::InvalidCall);  // not empty any more
}

TEST(Dictionary, DispatchMembersBehaveAsTheRuntimes) {
  auto d = std::make_shared<Dictionary>();
  call(d, "Add", {"k", "v"});
  EXPECT_EQ(get(d, "", {"k"}), Variant("v"));         // Item is the default member
  EXPECT_EQ(get(d, "Item", {"missing"}), Variant());  // ... and a read adds the key
  EXPECT_EQ(get(d, "Count"), Variant(2));
  put(d, "Item", "w", {"k"});
  EXPECT_EQ(enumerate(d), (std::vector<Variant>{"k", "missing"}));
  EXPECT_EQ(get(d, "Items").items(), (std::vector<Variant>{"w", Variant()}));
  call(d, "RemoveAll");
  EXPECT_EQ(get(d, "Count"), Variant(0));
}

TEST(DictionaryRef, SelfCreatingOnesStartEmptyOthersRaise91) {
  DictionaryRef selfCreating(true);
  EXPECT_EQ(selfCreating->count(), 0u);
  EXPECT_FALSE(selfCreating.is_nothing());
  DictionaryRef plain;
  EXPECT_TRUE(plain.is_nothing());
  EXPECT_EQ(attempt([&] { plain->count(); }).number, err::ObjectNotSet);
  plain.renew().add("x", 1);
  EXPECT_EQ(plain->count(), 1u);
  plain.renew();
  EXPECT_EQ(plain->count(), 0u);
}

}  // namespace
}  // namespace dispatch
