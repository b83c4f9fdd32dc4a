// Bytes that are not UTF-8 in what the site policy manager reads, through vg-console on the
// demo root with the filter in webhost: a keyword, a variable, a site folder, a URL policy's
// prefix with its folder, and a site's name in the metabase, each holding one shape of such
// bytes. The console keeps answering, shows each as windows-1252 marked with its bytes, an
// Apply of other rows leaves those bytes as they were, and the filter refuses the same
// requests before and after.
#include "platform/console/page_text.h"
#include "platform/testsupport/foreign_bytes.h"
#include "sitemanager/tests/demo_root_fixture.h"

namespace sites {
namespace {

using testing::DemoRootTest;
using testsupport::mark_of;

// Every byte as %XX, as a browser sends bytes it cannot spell.
std::string escaped(const std::string& text) {
  static const char* const HEX = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) out += std::string("%") + HEX[c >> 4] + HEX[c & 15];
  return out;
}

class ForeignBytesTest : public DemoRootTest {
 protected:
  // Lays the shape's bytes into every place of the demo's files as they came; the lines as laid.
  std::vector<std::pair<std::filesystem::path, std::string>> lay(const testsupport::ForeignShape& s) {
    for (const auto& [name, text] : pristine) testsupport::write_text(policies() / name, text);
    const std::string folder = "caf" + s.bytes;
    std::filesystem::create_directories(wwwroot() / folder);
    testsupport::write_text(policies() / "web1-2.ini", "[Buffers]\r\nQuery=1,256\r\n");
    const std::vector<std::pair<std::filesystem::path, std::string>> lines = {
        {policies() / "web0.ini", "40=1,3,CAF" + s.bytes + "X"},
        {policies() / "AllSections.ini", "40=CAF" + s.bytes + "X"},
        {policies() / "web0.ini", "EMAIL=mail" + s.bytes + "@example.org"},
        {policies() / "web1.ini", "3=web1-2,1,/" + folder + "/"},
        {policies() / "web1.ini", "7=1," + (wwwroot() / folder).string()},
    };
    for (const auto& [file, line] : lines) {
      std::string text = testsupport::read_text(file);
      const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
      const std::string section = (file.filename() == "AllSections.ini" ? "[All_keywords]"
                                   : line.starts_with("40=")            ? "[Keywords]"
                                   : line.starts_with("EMAIL")          ? "[Variables]"
                                   : line.starts_with("3=")             ? "[url]"
                                                                        : "[Folders]") +
                                  eol;
      if (text.find(section) == std::string::npos) text += section;
      text.insert(text.find(section) + section.size(), line + eol);
      testsupport::write_text(file, text);
    }
    platform::Metabase metabase;
    std::string error;
    EXPECT_TRUE(metabase.load(platform::metabase_file(), error)) << error;
    metabase.find("LM/W3SVC/2").set("ServerComment", "Shop" + s.bytes);
    EXPECT_TRUE(metabase.save(platform::metabase_file(), error)) << error;
    return lines;
  }

  // True when a line of `text` holds the value of `line` (a save keeps the URL list in order of
  // its prefixes, renumbering it).
  static bool holds_value(const std::string& text, const std::string& line) {
    const std::string value = line.substr(line.find('='));
    return text.find(value + "\n") != std::string::npos || text.find(value + "\r\n") != std::string::npos;
  }

  std::map<std::string, std::string> pristine;
};

TEST_F(ForeignBytesTest, EveryShapeIsShownMarkedKeptByApplyAndEnforcedAlike) {
  pristine = policy_files();
  int round = 0;
  for (const auto& s : testsupport::foreign_shapes()) {
    SCOPED_TRACE(s.label);
    ++round;
    const auto lines = lay(s);
    const std::string folderKey = "Web1" + std::string(1, KEY_SEPARATOR) + "caf" + s.bytes;
    // The folder is named once as a page names it: by what it shows.
    const std::string shownKey = "Web1" + std::string(1, KEY_SEPARATOR) + "caf" + s.shown;
    ASSERT_EQ(
        run_console("expand DetectedComputerName\nselect allwebs\ntab Keywords\ndump keywords\n"
                    "tab Variables\ndump variables\nselect Web1\nexpand Web1\ntab Folders\ndump folders\n"
                    "select \"" +
                    shownKey + "\"\ntab Buffers\ndump folder\n"),
        0)
        << console_output();
    EXPECT_EQ(mark_of(dump("keywords"), "CAF" + s.shown + "X"), s.hex);
    EXPECT_EQ(mark_of(dump("keywords"), "Shop" + s.shown + " (2)"), s.hex);  // the site's name in the outline
    EXPECT_EQ(mark_of(dump("variables"), "mail" + s.shown + "@example.org"), s.hex);
    EXPECT_EQ(mark_of(dump("folders"), (wwwroot() / ("caf" + s.shown)).string()), s.hex);
    const nlohmann::json folder = dump("folder");
    EXPECT_EQ(mark_of(folder, "caf" + s.shown), s.hex);  // the folder's node
    EXPECT_EQ(folder["outline"]["selected"], console::page_text(folderKey));
    // The URL policy of that prefix is the folder's own.
    const nlohmann::json query = row_holding(folder, "256");
    ASSERT_FALSE(query.is_null()) << grid_of(folder)["rows"].dump();
    EXPECT_EQ(query.value("style", ""), "Owner");

    // The filter as the files stand now.
    if (webhost.running()) {
      webhost.stop();
      std::string error;
      ASSERT_TRUE(webhost.start(sysroot.path(), error)) << error;
      ASSERT_EQ(status_when(port, "/?q=<script>", 406), 406);
    } else {
      ASSERT_TRUE(start_filter()) << webhost.output();
    }
    const std::string target = "/?q=CAF" + escaped(s.bytes) + "X";
    const int before = request(port, "GET", target).status;
    if (s.bytes == "\xC9") {
      EXPECT_EQ(before, 406);
    }
    const std::string catalogued = testsupport::read_text(policies() / "AllSections.ini");
    // Other rows change: a keyword added globally, a folder added to the site.
    const std::string added = "ADDED" + std::to_string(round) + "WORD";
    ASSERT_EQ(
        run_console("expand DetectedComputerName\nselect allwebs\ntab Keywords\ntool ID_VGRD_AddNewItem\n"
                    "type " +
                    added +
                    "\ncommit\ntool ID_VGRD_ApplyChanges\nselect Web1\ntab Folders\ntool "
                    "ID_VGRD_AddNewItem\ntype \"" +
                    (wwwroot() / "docs").string() + "\"\ncommit\ntool ID_VGRD_ApplyChanges\n"),
        0)
        << console_output();
    EXPECT_EQ(status_when(port, "/?q=" + added, 406), 406);  // the filter has the applied policy
    for (const auto& [file, line] : lines)
      EXPECT_TRUE(holds_value(testsupport::read_text(file), line))
          << file << " lost " << console::page_text(line) << " in:\n"
          << console::page_text(testsupport::read_text(file));
    EXPECT_NE(testsupport::read_text(policies() / "web1.ini").find("/docs"), std::string::npos);
    // The catalogue keeps the keyword's entry under its key, byte for byte.
    const std::string catalogue = testsupport::read_text(policies() / "AllSections.ini");
    int entries = 0;
    for (const std::string& entry : policy::split(catalogued, '\n'))
      if (entry.find("=CAF" + s.bytes + "X") != std::string::npos) {
        ++entries;
        EXPECT_NE(catalogue.find(entry), std::string::npos) << console::page_text(entry);
      }
    EXPECT_EQ(entries, 1) << console::page_text(catalogued);
    EXPECT_EQ(request(port, "GET", target).status, before);
  }
}

// The same root in Chromium: the page draws the marks, and Apply and typing from the page keep
// and change the bytes as the script does (sites_foreign_bytes_test.mjs).
TEST_F(ForeignBytesTest, PageDrawsTheMarksAndKeepsTheBytes) {
  pristine = policy_files();
  lay(testsupport::foreign_shapes().front());
  const std::filesystem::path script =
      std::filesystem::path(VG_SITES_PAGE_TEST).parent_path() / "sites_foreign_bytes_test.mjs";
  const std::filesystem::path out = sysroot.path() / "browser.out";
  const std::string command = std::string("VG_BROWSER_DIR='") + VG_BROWSER_DIR + "' timeout 170 node '" +
                              script.string() + "' '" + VG_CONSOLE_PROGRAM + "' '" + sysroot.path().string() +
                              "' '" + install().string() + "' > '" + out.string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << testsupport::read_text(out);
}

}  // namespace
}  // namespace sites
