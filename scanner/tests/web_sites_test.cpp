// The scanner library's CWebSites: Add sets description and number only, keys are
// optional, Item is reached by name (there is no default member) and NewEnum lists all.
#include "scanner/web_sites.h"

#include <gtest/gtest.h>

#include "platform/dispatch/client.h"

namespace {

TEST(ScannerWebSites, AddItemCountRemoveAndEnumerate) {
  auto sites = std::make_shared<scanner::CWebSites>();
  dispatch::ObjectRef first =
      dispatch::object_of(dispatch::call(sites, "Add", {"Default Web Site", "1", "1"}));
  dispatch::call(sites, "Add", {"Shop", "3", ""});
  EXPECT_EQ(dispatch::CStr(dispatch::get(first, "Description")), "Default Web Site");
  EXPECT_EQ(dispatch::CStr(dispatch::get(first, "path")), "");
  EXPECT_FALSE(dispatch::CBool(dispatch::get(first, "Secure")));
  EXPECT_EQ(dispatch::CLng(dispatch::get(sites, "Count")), 2);
  EXPECT_EQ(dispatch::object_of(dispatch::get(sites, "Item", {"1"})), first);
  EXPECT_EQ(dispatch::CStr(dispatch::get(dispatch::object_of(dispatch::get(sites, "Item", {2})), "Name")),
            "3");
  EXPECT_EQ(dispatch::get(sites, "NewEnum").items().size(), 2u);
  dispatch::Args none;
  dispatch::Variant result;
  EXPECT_EQ(sites->Invoke("", dispatch::CallKind::Get, none, result).number, dispatch::err::NoSuchMember);
  EXPECT_EQ(dispatch::attempt([&] {
              dispatch::call(sites, "Add", {"Again", "1", "1"});
            }).number,
            dispatch::err::DuplicateKey);
  dispatch::call(sites, "Remove", {"1"});
  EXPECT_EQ(dispatch::CLng(dispatch::get(sites, "Count")), 1);
}

}  // namespace
