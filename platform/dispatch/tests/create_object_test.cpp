// Creation by ProgID: every cause of error 429, and errors raised inside
// another library arriving here as values.
#include "platform/dispatch/create_object.h"

#include <gtest/gtest.h>

#include "platform/dispatch/client.h"
#include "platform/registry.h"
#include "platform/testsupport/temp_sysroot.h"

namespace dispatch {
namespace {

// Exercises creation by ProgID from registration through loading to calls on the created object.
// Each test first writes the registry entries it needs, most of them pointing at the plugin
// library VG_TEST_PLUGIN, then creates the object and checks either its members or the returned
// error. Failures are checked by number and by a fragment of the description, because the reason
// is only part of the text.
class CreateObjectTest : public testsupport::SysrootTest {};

TEST_F(CreateObjectTest, CreatesARegisteredClassAndHandsItsData) {
  ASSERT_TRUE(register_class("Test_Lib.Probe", VG_TEST_PLUGIN, "VG_CreateProbe", "/some/table"));
  ObjectRef probe;
  DispatchError e = create_object("Test_Lib.Probe", probe);
  // Stops the test here on failure, since the next lines dereference probe.
  ASSERT_FALSE(e.failed()) << e.description;
  EXPECT_EQ(probe->class_name(), "CProbe");
  EXPECT_EQ(get(probe, "Data"), Variant("/some/table"));
  EXPECT_EQ(get(probe, "progid"), Variant("Test_Lib.Probe"));
  // The empty name reaches the default member, with 3 as its index argument.
  EXPECT_EQ(get(probe, "", {3}), Variant("item 3"));
  // A named Args is needed here: the member writes its result back into the vector, so 21 becomes
  // 42 in place.
  Args byRef{21};
  call(probe, "Twice", byRef);
  EXPECT_EQ(byRef[0], Variant(42));
}

TEST_F(CreateObjectTest, ErrorsFromAnotherLibraryArriveAsValues) {
  ASSERT_TRUE(register_class("Test_Lib.Probe", VG_TEST_PLUGIN, "VG_CreateProbe"));
  // The raising form throws on failure, so probe is not used unset below.
  ObjectRef probe = CreateObject("Test_Lib.Probe");
  Args args;
  Variant result;
  DispatchError e = probe->Invoke("Fail", CallKind::Method, args, result);
  EXPECT_EQ(e.number, 1234);
  EXPECT_NE(e.description.find("probe failed"), std::string::npos);
  e = probe->Invoke("Throw", CallKind::Method, args, result);
  // An exception that is not a RaisedError becomes error 440, and its what() text follows the
  // standard description.
  EXPECT_EQ(e.number, err::AutomationError);
  EXPECT_NE(e.description.find("plain fault"), std::string::npos);
  Args big{99999};
  EXPECT_EQ(probe->Invoke("Convert", CallKind::Method, big, result).number, err::Overflow);
  // The client helpers raise it here as this library's own exception.
  EXPECT_EQ(attempt([&] { call(probe, "fail"); }).number, 1234);
}

TEST_F(CreateObjectTest, EveryFailureIs429WithItsReason) {
  const std::string key = "SOFTWARE\\Classes\\";
  // Written value by value because register_class takes library and factory together and so is no
  // help in leaving one out.
  ASSERT_TRUE(platform::write_registry_string((key + "Only.Library").c_str(), "Library", VG_TEST_PLUGIN));
  ASSERT_TRUE(platform::write_registry_string((key + "Only.Factory").c_str(), "Factory", "VG_CreateProbe"));
  ASSERT_TRUE(register_class("Relative.Path", "libprobe.so", "VG_CreateProbe"));
  ASSERT_TRUE(register_class("Missing.Library", "/nonexistent/libnothing.so", "VG_CreateProbe"));
  ASSERT_TRUE(register_class("Missing.Symbol", VG_TEST_PLUGIN, "VG_NoSuchFactory"));
  ASSERT_TRUE(register_class("Factory.Fails", VG_TEST_PLUGIN, "VG_CreateFails"));
  ASSERT_TRUE(register_class("Factory.Nothing", VG_TEST_PLUGIN, "VG_CreateNothing"));
  ASSERT_TRUE(register_class("Factory.Throws", VG_TEST_PLUGIN, "VG_CreateThrows"));
  // Pairs a ProgID with a fragment its error text must contain, so that a failure at the wrong
  // stage is noticed although the number is 429 throughout.
  const std::pair<const char*, const char*> cases[] = {
      {"Not.Registered", "no Library"},     {"Only.Library", "no Factory"},
      {"Only.Factory", "no Library"},       {"Relative.Path", "not absolute"},
      {"Missing.Library", "libnothing.so"}, {"Missing.Symbol", "VG_NoSuchFactory"},
      {"Factory.Fails", "no table"},        {"Factory.Nothing", "no object"},
      {"Factory.Throws", "exception"},
  };
  for (const auto& [progId, reason] : cases) {
    // Fresh for each case, so an object left by an earlier one cannot affect the check that
    // failure leaves it empty.
    ObjectRef object;
    DispatchError e = create_object(progId, object);
    EXPECT_EQ(e.number, 429) << progId;
    EXPECT_NE(e.description.find(progId), std::string::npos) << e.description;
    EXPECT_NE(e.description.find(reason), std::string::npos) << e.description;
    EXPECT_FALSE(object);
  }
}

TEST_F(CreateObjectTest, MalformedProgIdsFailBeforeTheRegistryIsRead) {
  // Registered under the raw name: a lookup would find it, the syntax check must not let it.
  const char* const bad[] = {"",
                             ".",
                             "a..b",
                             ".a",
                             "a.",
                             "VGRD_MS_RS../x",
                             "VGRD_MS_RS/x.clsResources",
                             "VGRD_MS_RS\\x.clsResources",
                             "a b",
                             "a.b\n",
                             "\xc3\xa9.x"};
  // The list covers empty names, misplaced dots, path separators, a blank, a trailing newline and
  // non-ASCII bytes; the text must blame the syntax, not a missing registration.
  for (const char* progId : bad) {
    EXPECT_FALSE(valid_prog_id(progId)) << progId;
    ObjectRef object;
    DispatchError e = create_object(progId, object);
    EXPECT_EQ(e.number, 429) << progId;
    EXPECT_NE(e.description.find("not a valid ProgID"), std::string::npos) << e.description;
  }
  // A backslash separates registry keys, so these values sit in subkey b of a, just where an
  // unchecked ProgID "a\b" would lead. Both values are present, which leaves the syntax as the
  // reason for the 429.
  ASSERT_TRUE(platform::write_registry_string("SOFTWARE\\Classes\\a\\b", "Library", VG_TEST_PLUGIN));
  ASSERT_TRUE(platform::write_registry_string("SOFTWARE\\Classes\\a\\b", "Factory", "VG_CreateProbe"));
  ObjectRef object;
  EXPECT_EQ(create_object("a\\b", object).number, 429);
  EXPECT_FALSE(object);
  // The counterpart to the rejected names: underscores, digits and a single dot between two names
  // pass.
  EXPECT_TRUE(valid_prog_id("VGRD_MS_RS409.clsResources"));
}

}  // namespace
}  // namespace dispatch
