// Resource servers created by ProgID: the shipped table, a table named by
// the class's Data, and the failures that keep a server from being created.
#include <gtest/gtest.h>

#include "platform/dispatch/client.h"
#include "platform/dispatch/create_object.h"
#include "platform/resources/resource_servers.h"
#include "platform/testsupport/temp_sysroot.h"

namespace resources {
namespace {

using dispatch::Variant;

// Takes resource servers from registration through creation by ProgID to GetResourceString calls,
// with tables placed under the fixture's sysroot. Registering a class does not check its table:
// the classes with a faulty or absent table register successfully, and the error, 429 with file
// and line, appears only when an object is created.
class ResourceServerTest : public testsupport::SysrootTest {};

TEST_F(ResourceServerTest, TheShippedLanguageServerAnswersByNumber) {
  ASSERT_TRUE(install_shipped_tables());
  dispatch::ObjectRef server = dispatch::CreateObject("VGRD_MS_RS409.clsResources");
  EXPECT_EQ(server->class_name(), "clsResources");
  // Kept in a variable so that the argument can be checked after the call: the lookup must leave
  // it unchanged.
  dispatch::Args number{200};
  EXPECT_EQ(dispatch::call(server, "GetResourceString", number), Variant("Veyrguard Site Security"));
  EXPECT_EQ(number[0], Variant(200));
  // The lower-case name must reach the same method.
  EXPECT_EQ(dispatch::call(server, "getresourcestring", {102}), Variant("MS Sans Serif"));
  EXPECT_EQ(dispatch::call(server, "GetResourceString", {987654}), Variant(""));
  dispatch::ObjectRef oem;
  EXPECT_EQ(dispatch::create_object("VGRD_OEM_RS.clsOEMResources", oem).number, 429);  // not shipped
}

TEST_F(ResourceServerTest, DataNamesTheTableAndAFaultyTableKeepsTheServerFromBeingCreated) {
  // The literal is split because a hex escape takes in every hex digit that follows, and the c of
  // "curit" is one.
  testsupport::write_text(sysroot.path() / "fr.strings",
                          "200=S\xc3\xa9"
                          "curit\xc3\xa9\n");
  testsupport::write_text(sysroot.path() / "bad.strings", "200=ok\n\n200=again\n");
  ASSERT_TRUE(
      register_resource_server("VGRD_MS_RS40C.clsResources", (sysroot.path() / "fr.strings").string()));
  ASSERT_TRUE(
      register_resource_server("VGRD_MS_RS407.clsResources", (sysroot.path() / "bad.strings").string()));
  // Without a data path the factory falls back to <sysroot>/resources/<ProgID>.strings, the file
  // name expected in the last error.
  ASSERT_TRUE(register_resource_server("VGRD_OEM_RS.clsOEMResources"));  // no table under the root

  EXPECT_EQ(dispatch::call(dispatch::CreateObject("VGRD_MS_RS40C.clsResources"), "GetResourceString", {200}),
            Variant("S\xc3\xa9"
                    "curit\xc3\xa9"));
  dispatch::ObjectRef server;
  dispatch::DispatchError e = dispatch::create_object("VGRD_MS_RS407.clsResources", server);
  EXPECT_EQ(e.number, 429);
  EXPECT_NE(e.description.find("bad.strings:3: number 200 repeated"), std::string::npos) << e.description;
  e = dispatch::create_object("VGRD_OEM_RS.clsOEMResources", server);
  EXPECT_EQ(e.number, 429);
  EXPECT_NE(e.description.find("VGRD_OEM_RS.clsOEMResources.strings:0: cannot be read"), std::string::npos)
      << e.description;
}

}  // namespace
}  // namespace resources
