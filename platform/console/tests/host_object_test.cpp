// The console object's core: debug log entries, configuration values,
// recorded writes and calls, outline nodes.
#include "platform/console/host_object.h"

#include <gtest/gtest.h>

#include "platform/console/debug_log.h"
#include "platform/dispatch/client.h"
#include "platform/testsupport/temp_sysroot.h"

namespace console {
namespace {

using dispatch::Variant;

// Checks what the console's core object writes to its debug log, reads from its configuration and
// records of a control's calls. Each test builds a ConsoleHost from a HostConfig, drives it by
// member name and compares the log file, the values read back or the recorded lists. The fixture
// supplies a sysroot, so the log and console.ini belong to the test.
class HostObjectTest : public testsupport::SysrootTest {};

TEST_F(HostObjectTest, WriteDebugInfoAppendsOneEscapedEntryPerCall) {
  auto host = std::make_shared<ConsoleHost>(HostConfig{});
  dispatch::call(host, "WriteDebugInfo", {"init1:enter"});
  dispatch::call(host, "writedebuginfo", {"two\r\nlines \\ and a slash"});
  dispatch::call(host, "WriteDebugInfo", {""});
  // Carriage return, line feed and backslash are each escaped, which keeps an entry on one line
  // and lets it be read back unambiguously. The empty entry still gets its line, hence the two
  // line breaks at the end.
  EXPECT_EQ(testsupport::read_text(debug_log_path()), "init1:enter\ntwo\\r\\nlines \\\\ and a slash\n\n");
}

TEST_F(HostObjectTest, ConfigurationValuesComeFromConsoleIniAndTheCaller) {
  testsupport::write_text(sysroot.path() / "console" / "console.ini",
                          "[FolderNames]\r\nRoot=/opt/veyrguard/\r\ndocpath=docs\r\n");
  // The slash at the end of Root and the carriage returns of the file must both be gone from the
  // values. The fields set below are the caller's part.
  HostConfig config = read_host_config();
  EXPECT_EQ(config.root, "/opt/veyrguard");
  config.quiet = true;
  config.localId = "40C";
  config.updateRequest = true;
  config.consoleFileName = "/usr/bin/vg-console";
  auto host = std::make_shared<ConsoleHost>(config);
  EXPECT_EQ(dispatch::get(host, "QuietMode"), Variant(true));
  EXPECT_EQ(dispatch::get(host, "LocalID"), Variant("40C"));
  EXPECT_EQ(dispatch::get(host, "UpdateRequest"), Variant(true));
  EXPECT_EQ(dispatch::get(host, "ConsoleFileName"), Variant("/usr/bin/vg-console"));
  auto names = dispatch::object_of(dispatch::get(host, "FolderNames"));
  EXPECT_EQ(dispatch::get(names, "Item", {"Root"}), Variant("/opt/veyrguard"));
  EXPECT_EQ(dispatch::get(names, "Item", {"docpath"}), Variant("docs"));
  EXPECT_EQ(dispatch::get(names, "Item", {"policypath"}), Variant("Policies"));
}

TEST_F(HostObjectTest, PropertyWritesCallsAndNodesAreRecordedInOrder) {
  auto host = std::make_shared<ConsoleHost>(HostConfig{});
  dispatch::put(host, "ProductName", "Veyrguard");
  dispatch::put(host, "fontsize", 9);
  dispatch::call(host, "UseOutline", {1});
  auto node = std::make_shared<dispatch::Dictionary>();
  node->add("KEY", "allwebs");
  dispatch::call(dispatch::object_of(dispatch::get(host, "Outline")), "AddNode", {0, node});
  // Property writes and method calls share one list in call order. AddNode went to the outline
  // object, so it is not a fourth entry here but is kept in the outline's own record.
  ASSERT_EQ(host->calls().size(), 3u);
  EXPECT_EQ(host->calls()[0].member, "ProductName");
  EXPECT_EQ(host->calls()[1].args, dispatch::Args{9});
  EXPECT_EQ(host->calls()[2].member, "UseOutline");
  // Written as "fontsize" and found as "FontSize": the lookup ignores case.
  EXPECT_EQ(host->written("FontSize"), Variant(9));
  EXPECT_EQ(dispatch::get(host, "ProductName"), Variant("Veyrguard"));
  ASSERT_EQ(host->outline()->added.size(), 1u);
  // Compares pointers, so the record must hold the very dictionary passed in and not a copy.
  EXPECT_EQ(host->outline()->added[0].node, node);
  // A member the console lacks is 438 to the control.
  EXPECT_EQ(dispatch::attempt([&] { dispatch::call(host, "ShowHelp"); }).number, 438);
}

}  // namespace
}  // namespace console
