// vg-console's script mode hosting the control by its ProgID: load, select
// site 1, expand it, and the dumped state compared with the expected one
// (system root and port written as $SYSROOT and $PORT, DEL escaped; the
// debug log left out).
#include <nlohmann/json.hpp>

#include "sitemanager/tests/sites_fixture.h"

namespace sites {
namespace {

class ConsoleScriptTest : public testing::SitesTest {
 protected:
  static std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    return text;
  }
};

TEST_F(ConsoleScriptTest, LoadSelectAndExpandDumpTheExpectedState) {
  std::filesystem::create_directories(sysroot.path() / "elsewhere");
  std::filesystem::path script = sysroot.path() / "sites.script";
  std::filesystem::path dump = sysroot.path() / "state.json";
  testsupport::write_text(
      script, "expand DetectedComputerName\nselect Web1\nexpand Web1\ndump " + dump.string() + "\n");
  int status = run_console_script(script, 120);
  ASSERT_EQ(status, 0) << testsupport::read_text(sysroot.path() / "console.out");
  nlohmann::json state = nlohmann::json::parse(testsupport::read_text(dump));
  state.erase("log");
  std::string text = replaced(state.dump(2), sysroot.path().string(), "$SYSROOT");
  text = replaced(text, ":" + std::to_string(port), ":$PORT");
  text = replaced(text, std::string(1, DEL), "\\u007f");  // JSON's own escape, readable in the file
  std::string expected =
      testsupport::read_text(std::filesystem::path(VG_SITES_TESTDATA) / "load_select_expand.json");
  EXPECT_EQ(text + "\n", expected) << text;
}

}  // namespace
}  // namespace sites
