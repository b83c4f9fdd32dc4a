// The web site and web item classes and their keyed collections.
#include "common/web_classes.h"

#include <gtest/gtest.h>

#include "platform/dispatch/client.h"

namespace common {
namespace {

using dispatch::Variant;

TEST(WebClasses, NewObjectsStartEmptyAndNamesIgnoreCase) {
  auto site = std::make_shared<CWebSite>();
  EXPECT_EQ(dispatch::get(site, "Secure"), Variant(false));
  EXPECT_EQ(dispatch::get(site, "Name"), Variant(""));
  dispatch::put(site, "path", "/srv/www");  // the scanner's spelling
  EXPECT_EQ(site->Path, "/srv/www");
  auto item = std::make_shared<CWebItem>();
  EXPECT_EQ(dispatch::get(item, "Image"), Variant(int16_t{0}));
  // 70000 does not fit a 16-bit integer, whose largest value is 32767; the write is refused
  // instead of being cut down.
  EXPECT_EQ(dispatch::attempt([&] { dispatch::put(item, "Image", 70000); }).number, dispatch::err::Overflow);
}

TEST(WebClasses, SitesByKeyOrPositionAndDuplicateKeysRefused) {
  auto sites = std::make_shared<CWebSites>();
  dispatch::call(sites, "Add", {"Default Web Site", "1", "/srv/www", "1"});
  sites->Add("No key", "2", "/srv/two", "");
  EXPECT_EQ(sites->Count(), 2);
  // The argument's type decides the lookup: text is a key, a number is a position.
  EXPECT_EQ(sites->Item("1")->Description, "Default Web Site");
  EXPECT_EQ(sites->Item(2)->Name, "2");  // reachable by position only
  // "2" is the second site's Name, but that site was added without a key, so the text finds
  // nothing.
  EXPECT_EQ(dispatch::attempt([&] { sites->Item("2"); }).number, dispatch::err::InvalidCall);
  // Positions run from 1 to Count, so with two sites both 3 and 0 are out of range.
  EXPECT_EQ(dispatch::attempt([&] { sites->Item(3); }).number, dispatch::err::SubscriptOutOfRange);
  EXPECT_EQ(dispatch::attempt([&] { sites->Item(0); }).number, dispatch::err::SubscriptOutOfRange);
  EXPECT_EQ(dispatch::attempt([&] { sites->Add("Again", "1", "/x", "1"); }).number,
            dispatch::err::DuplicateKey);
  EXPECT_EQ(sites->Count(), 2);                                       // nothing added
  auto first = dispatch::object_of(dispatch::get(sites, "", {"1"}));  // Item is the default member
  EXPECT_EQ(dispatch::get(first, "Path"), Variant("/srv/www"));
  EXPECT_EQ(dispatch::enumerate(sites).size(), 2u);
  sites->Remove("1");
  // Removing the first site moves the other one from position 2 to position 1.
  EXPECT_EQ(sites->Item(1)->Name, "2");
}

TEST(WebClasses, ItemsHaveNoCollectionKeyAndRemoveAllEmpties) {
  auto items = std::make_shared<CWebitems>();
  items->RemoveAll();  // empty: nothing happens
  EXPECT_EQ(items->Count(), 0);
  EXPECT_EQ(dispatch::call(items, "AddItem", {"scripts", "/srv/www/scripts", "Web1", "Web1\x7fscripts", 4}),
            Variant(true));
  items->AddItem("img", "/srv/www/img", "Web1", "Web1\x7fimg", 2);
  // The text is stored in the item's Key field only. The collection does not know it, so looking
  // it up fails although such an item exists.
  EXPECT_EQ(dispatch::attempt([&] { items->Item("Web1\x7fscripts"); }).number, dispatch::err::InvalidCall);
  EXPECT_EQ(items->Item(1)->Key, "Web1\x7fscripts");
  EXPECT_EQ(items->Item(2)->Image, 2);
  EXPECT_EQ(items->Item(2)->ParentKey, "Web1");
  // This time through dispatch, with two items present, to show that the published method empties
  // the collection as well.
  dispatch::call(items, "RemoveAll");
  EXPECT_EQ(items->Count(), 0);
}

}  // namespace
}  // namespace common
