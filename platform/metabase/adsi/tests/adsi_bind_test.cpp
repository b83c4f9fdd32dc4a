// Binding to directory objects and reading them: paths and their errors,
// the identity members, properties with their types and defaults, children.
#include <gtest/gtest.h>

#include "platform/metabase/adsi/tests/adsi_fixture.h"

namespace {

using adsi_test::AdsiTest;
using dispatch::Variant;

// Binds each path afresh and compares the error number, where 0 stands for success. The object
// must be set exactly when the number is 0, so a refused path may not leave an object behind.
TEST_F(AdsiTest, PathsAndTheirErrors) {
  struct Case {
    std::string path;
    int32_t error;
  };
  // The file has "W3SVC", so the first three rows also show that letter case is ignored, in the
  // scheme too. Empty segments are refused here, although MetabaseSnapshot::find would skip them.
  // A well-formed path whose key is absent, such as site 9, gets E_PATH_NOT_FOUND instead.
  const Case cases[] = {
      {"IIS://localhost/W3Svc", 0},
      {"IIS://WEBHOST01/W3Svc/Filters", 0},
      {"iis://webhost01/w3svc/1/root", 0},
      {"IIS://localhost", 0},
      {"IIS://otherhost/W3Svc", adsi::E_BAD_NETPATH},
      {"IIS://localhost/W3Svc/", adsi::E_BAD_PATHNAME},
      {"IIS://localhost//W3Svc", adsi::E_BAD_PATHNAME},
      {"IIS://localhost/W3Svc/./1", adsi::E_BAD_PATHNAME},
      {"IIS://localhost/W3Svc/1/..", adsi::E_BAD_PATHNAME},
      {"IIS://localhost/W3Svc/a\\b", adsi::E_BAD_PATHNAME},
      {"IIS://", adsi::E_BAD_PATHNAME},
      {"LDAP://localhost/W3Svc", adsi::E_BAD_PATHNAME},
      {"IIS://localhost/W3Svc/Filters/Veyrguard2", adsi::E_PATH_NOT_FOUND},
      {"IIS://localhost/W3Svc/9/Root", adsi::E_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so an object bound for one row cannot satisfy the check of the
    // next.
    dispatch::ObjectRef object;
    EXPECT_EQ(adsi::GetObject(c.path, object).number, c.error) << c.path;
    EXPECT_EQ(object != nullptr, c.error == 0) << c.path;
  }
}

TEST_F(AdsiTest, FileErrorsAreWin32Hresults) {
  dispatch::ObjectRef object;
  // The text stops inside a tag, so the file can be read but not parsed. That gives 13, while the
  // missing file below gives 2, which is ERROR_FILE_NOT_FOUND.
  testsupport::write_text(sysroot.path() / "metabase.xml", "<Metabase><Key Name=\"LM\"");
  EXPECT_EQ(adsi::GetObject("IIS://localhost/W3Svc", object).number, adsi::hresult_from_win32(13));
  std::filesystem::remove(sysroot.path() / "metabase.xml");
  EXPECT_EQ(adsi::GetObject("IIS://localhost/W3Svc", object).number, adsi::hresult_from_win32(2));
}

TEST_F(AdsiTest, IdentityMembers) {
  // Bound in the wrong letter case on purpose: the members must give the names as the file spells
  // them, "W3SVC" and "Root".
  dispatch::ObjectRef root = bind("IIS://localhost/w3svc/1/ROOT");
  EXPECT_EQ(dispatch::get(root, "Name").text(), "Root");
  EXPECT_EQ(dispatch::get(root, "Class").text(), "IIsWebVirtualDir");
  EXPECT_EQ(dispatch::get(root, "ADsPath").text(), "IIS://localhost/W3SVC/1/Root");
  EXPECT_EQ(dispatch::get(root, "Parent").text(), "IIS://localhost/W3SVC/1");
  EXPECT_EQ(dispatch::get(root, "KeyType").text(), "IIsWebVirtualDir");
}

TEST_F(AdsiTest, PropertiesTypesAndDefaults) {
  dispatch::ObjectRef filters = bind("IIS://localhost/W3Svc/Filters");
  // The same value is read in two ways, through the Get method and as a property, the second time
  // in lower case.
  EXPECT_EQ(dispatch::call(filters, "Get", {"FilterLoadOrder"}).text(), "sspifilt");
  EXPECT_EQ(dispatch::get(filters, "filterloadorder").text(), "sspifilt") << "a property by its name";
  dispatch::ObjectRef filter = bind("IIS://localhost/W3Svc/Filters/sspifilt");
  // The file holds the text "1"; the property's type turns it into an integer.
  Variant state = dispatch::get(filter, "FilterState");
  EXPECT_EQ(state.kind(), Variant::Kind::Integer);
  EXPECT_EQ(state.integer(), 1);

  // Site 2 has nothing but its name and key type in the fixture, so the empty comment cannot come
  // from the file.
  dispatch::ObjectRef site2 = bind("IIS://localhost/W3Svc/2");
  EXPECT_EQ(dispatch::get(site2, "ServerComment").text(), "") << "a default";
  dispatch::ObjectRef server = bind("IIS://localhost/W3Svc");
  Variant result;
  dispatch::Args args;
  // The W3SVC key has no FilterLoadOrder of its own, yet reading it succeeds.
  EXPECT_EQ(server->Invoke("FilterLoadOrder", dispatch::CallKind::Get, args, result).number, 0);
  // Unlike ServerComment, these report an error when unset and do not fall back to a default.
  for (const char* unset : {"Path", "FilterPath", "NotifyOrderHigh"}) {
    dispatch::Args none;
    EXPECT_EQ(site2->Invoke(unset, dispatch::CallKind::Get, none, result).number, adsi::E_PROPERTY_NOT_FOUND)
        << unset;
  }
  dispatch::Args path{"Path"};
  EXPECT_EQ(site2->Invoke("Get", dispatch::CallKind::Method, path, result).number,
            adsi::E_PROPERTY_NOT_FOUND);
}

TEST_F(AdsiTest, ChildrenInFileOrder) {
  std::vector<std::string> names;
  // "Filters" comes before "1", so the order is the file's and not a sorted one. Only direct
  // children are listed: sspifilt and Root lie one level deeper.
  for (const Variant& child : dispatch::enumerate(bind("IIS://localhost/W3Svc")))
    names.push_back(dispatch::get(dispatch::object_of(child), "Name").text());
  EXPECT_EQ(names, (std::vector<std::string>{"Filters", "1", "2"}));
  std::vector<Variant> leaves = dispatch::enumerate(bind("IIS://localhost/W3Svc/1/Root"));
  EXPECT_TRUE(leaves.empty());
}

// Needs no system root, as only the text is parsed. Computer and segments keep the letter case
// they were given.
TEST(AdsiPath, ParsesComputerAndSegments) {
  adsi::AdsPath parsed;
  ASSERT_EQ(adsi::parse_path("IIS://Host/W3Svc/1/Root", parsed), 0);
  EXPECT_EQ(parsed.computer, "Host");
  EXPECT_EQ(parsed.segments, (std::vector<std::string>{"W3Svc", "1", "Root"}));
  // The same AdsPath is used again, so the second parse must clear the three segments left by the
  // first.
  ASSERT_EQ(adsi::parse_path("IIS://Host", parsed), 0);
  EXPECT_TRUE(parsed.segments.empty());
}

}  // namespace
