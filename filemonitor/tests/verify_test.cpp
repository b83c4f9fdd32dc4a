// The validation rules over a table of entry lists and candidates: message
// shown, log line, result and the rule names traced.
#include "filemonitor/verify.h"

#include "common/resources.h"
#include "filemonitor/tests/fmon_fixture.h"

namespace fmon {
namespace {

// Drives Verifier over a real folder tree with made-up drive types, and checks both its answer and
// what it shows and logs. The table test turns each row into a fresh FmonState with its own entry
// lists, runs VerifyPath on the candidate, and compares the result with the message box and the
// log. A separate test covers VerifyStorable, which needs no existing files. Presenter and log
// belong to the fixture and outlive a row, so they are emptied before each check.
struct Entry {
  std::string path;
  bool enabled = true;
  bool recursive = false;
};

// The defaults describe a new, plain folder candidate with no row being edited. expected is the
// message number of the rule that must refuse it, and traced names a log line that must appear,
// whether the candidate passes or not.
struct Case {
  const char* name;
  std::vector<Entry> dirs;
  std::vector<Entry> files;
  std::string candidate;
  bool isFolder = true;
  bool editRecursive = false;
  int16_t dirEditIndex = -1;
  std::string reportFolder = "@/logs/monitor";
  int32_t expected = 0;  // 0: passes
  const char* traced = nullptr;
};

class VerifyTest : public testing::FmonTest {
 protected:
  // Puts the temporary root in place of the first "@", so "@/data" becomes an absolute path. Text
  // without the sign, such as "data" or "/", stays as it is, which the relative path and root rows
  // rely on.
  std::string at(const std::string& text) {
    std::string out = text;
    if (size_t p = out.find('@'); p != std::string::npos) out.replace(p, 1, sysroot.path().string());
    return out;
  }
};

TEST_F(VerifyTest, RulesTable) {
  // The tree must really exist, since VerifyPath asks the file system first. "database" is there
  // to share its first letters with "data" without lying below it.
  for (const char* name : {"data/sub", "database", "logs/monitor/old", "usb/stick"}) folder(name);
  file("data/a.txt");
  file("data/sub/a.txt");
  // Type 2 is the one IsLocalFixedDrive accepts. The usb folder gets type 1 although it lies below
  // the accepted root, so "@/usb/stick" is refused with 1006.
  testsupport::write_text(
      sysroot.path() / "platform" / "drives.ini",
      "[Drives]\n" + sysroot.path().string() + "=2\n" + sysroot.path().string() + "/usb=1\n");
  // VerifyPath stops at the first broken rule, so a row must satisfy the rules that run before the
  // one it aims at: "@/usb/stick" exists, otherwise 1007 would hide 1006. For "@/logs" with the
  // recursive flag, the first report folder rule finds nothing, then the second finds
  // "@/logs/monitor" below the candidate and gives 1001.
  const Case cases[] = {
      {"missing folder", {}, {}, "@/nothing", true, false, -1, "@/logs/monitor", 1007, nullptr},
      {"relative path", {}, {}, "data", true, false, -1, "@/logs/monitor", 1007, nullptr},
      {"a file is no folder", {}, {}, "@/data/a.txt", true, false, -1, "@/logs/monitor", 1007, nullptr},
      {"removable drive", {}, {}, "@/usb/stick", true, false, -1, "@/logs/monitor", 1006, nullptr},
      {"duplicate of a disabled entry, case ignored",
       {{"@/DATA", false}},
       {},
       "@/data",
       true,
       false,
       -1,
       "@/logs/monitor",
       1003,
       "ViolationDuplicatesExistingPath"},
      {"its own row is no duplicate",
       {{"@/data", true}},
       {},
       "@/data",
       true,
       false,
       1,
       "@/logs/monitor",
       0,
       nullptr},
      {"duplicate of a file entry",
       {},
       {{"@/data/a.txt"}, {"@/data/a.txt"}},
       "@/data/a.txt",
       false,
       false,
       -1,
       "@/logs/monitor",
       1003,
       nullptr},
      {"parent of the report folder",
       {},
       {},
       "@/logs",
       true,
       false,
       -1,
       "@/logs/monitor",
       1001,
       "IsInFolder"},
      {"parent of the report folder, recursive",
       {},
       {},
       "@/logs",
       true,
       true,
       -1,
       "@/logs/monitor",
       1001,
       "ViolationIncludesQMVReportFileRecursive"},
      {"inside the report folder",
       {},
       {},
       "@/logs/monitor/old",
       true,
       false,
       -1,
       "@/logs/monitor",
       1001,
       "IsInFolderOrSubFolder"},
      {"no report folder: its check is skipped", {}, {}, "@/data", true, true, -1, "", 0, nullptr},
      {"file directly in a watched folder",
       {{"@/data"}},
       {},
       "@/data/a.txt",
       false,
       false,
       -1,
       "@/logs/monitor",
       1002,
       "ViolationFileInMonitoredDir"},
      {"file below a plain watched folder",
       {{"@/data"}},
       {},
       "@/data/sub/a.txt",
       false,
       false,
       -1,
       "@/logs/monitor",
       0,
       nullptr},
      {"a name that only begins like a recursive folder",
       {{"@/data", true, true}},
       {},
       "@/database",
       true,
       false,
       -1,
       "@/logs/monitor",
       0,
       "ViolationSubdirOfRecursiveDir"},
      {"below a recursive folder",
       {{"@/data", true, true}},
       {},
       "@/data/sub",
       true,
       false,
       -1,
       "@/logs/monitor",
       1004,
       nullptr},
      {"below the root watched recursively",
       {{"/", true, true}},
       {},
       "@/data",
       true,
       false,
       -1,
       "@/logs/monitor",
       1004,
       nullptr},
      {"entry with a trailing slash holds its children",
       {{"@/data/", true, true}},
       {},
       "@/data/sub",
       true,
       false,
       -1,
       "@/logs/monitor",
       1004,
       nullptr},
      {"disabled entries take no part",
       {{"@/data", false, true}},
       {{"@/data/a.txt", false}},
       "@/data/sub",
       true,
       true,
       -1,
       "@/logs/monitor",
       0,
       nullptr},
      {"recursive candidate over a watched folder",
       {{"@/data/sub"}},
       {},
       "@/data",
       true,
       true,
       -1,
       "@/logs/monitor",
       1005,
       "ViolationSuperdirOfExistingDir"},
      {"plain candidate over a watched folder",
       {{"@/data/sub"}},
       {},
       "@/data",
       true,
       false,
       -1,
       "@/logs/monitor",
       0,
       nullptr},
      {"plain candidate directly over a watched file",
       {},
       {{"@/data/a.txt"}},
       "@/data",
       true,
       false,
       -1,
       "@/logs/monitor",
       1005,
       "ViolationSuperdirOfExistingFile"},
  };
  dispatch::ObjectRef resources;
  ASSERT_FALSE(common::CreateResourceServer("VGRD_QMV_RS", "409", resources));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state for each row also resets the flag that limits the missing report folder notice
    // to one log line.
    FmonState s;
    s.console = consoleObject;
    s.resources = resources;
    s.Dirs = std::make_unique<CEventDataColl>();
    s.Files = std::make_unique<CFileDataColl>();
    for (const Entry& e : c.dirs) {
      auto entry = s.Dirs->Add();
      entry->path = at(e.path);
      entry->ItemEnabled = e.enabled;
      entry->CheckRecursive = e.recursive;
    }
    for (const Entry& e : c.files) {
      auto entry = s.Files->Add();
      entry->path = at(e.path);
      entry->ItemEnabled = e.enabled;
    }
    // Positions count from 1, so -1 matches no row and the candidate is treated as new. The row
    // that sets 1 edits the first folder entry.
    s.DirEditIndex = c.dirEditIndex;
    s.FileEditIndex = -1;
    s.EditRecursive = c.editRecursive;
    s.ReportLogFolder = at(c.reportFolder);
    // Leftovers from the row before would break the count of one message and could satisfy the
    // traced check by accident.
    presenter.clear();
    clear_log();
    std::string candidate = at(c.candidate);
    bool passed = Verifier(s).VerifyPath(candidate, c.isFolder);
    auto lines = debug_lines();
    if (c.expected == 0) {
      EXPECT_TRUE(passed);
      EXPECT_TRUE(presenter.shown().empty());
    } else {
      EXPECT_FALSE(passed);
      // Exactly one message proves that checking ended at the first broken rule. ASSERT is needed
      // because the next line reads element 0.
      ASSERT_EQ(presenter.shown().size(), 1u);
      EXPECT_EQ(presenter.shown()[0].text, common::GetResourceString(resources, c.expected));
      ASSERT_FALSE(lines.empty());
      // The refusal is logged after all rule names, so it has to be the last line. It carries the
      // path with the root filled in.
      EXPECT_EQ(lines.back(), std::string(rule_debug_text(c.expected)) + " - " + candidate);
    }
    if (c.traced) {
      // Compares whole lines and shows only that the rule ran, not that it refused: the
      // "@/database" row passes and still expects ViolationSubdirOfRecursiveDir in the log.
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.traced), lines.end()) << c.traced;
    }
  }
}

// Files stays unset here, so the checks also cover a list that does not exist.
TEST_F(VerifyTest, UnstorablePathsAndSameSectionTwins) {
  FmonState s;
  s.console = consoleObject;
  s.Dirs = std::make_unique<CEventDataColl>();
  auto existing = s.Dirs->Add();
  existing->path = "/data";
  s.DirEditIndex = -1;
  // One path for each way a key can fail to read back: empty, holding "=" or a line break, looking
  // like a section or a comment, and a blank at either end.
  for (const char* path : {"", "/a=b", "/a\r\nb", "[Dirs]", ";x", " /lead", "/trail "}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(Verifier(s).VerifyStorable(path, true, true));
  }
  EXPECT_FALSE(Verifier(s).VerifyStorable("/DATA", true, false));  // both disabled: one key
  EXPECT_TRUE(Verifier(s).VerifyStorable("/DATA", true, true));    // another section
  EXPECT_TRUE(Verifier(s).VerifyStorable("/DATA", false, false));  // the file list
  // The same call was refused above; now position 1 is the row being edited, so the only equal
  // entry no longer counts.
  s.DirEditIndex = 1;
  EXPECT_TRUE(Verifier(s).VerifyStorable("/DATA", true, false));  // its own row
  EXPECT_TRUE(logged(std::string(rule_debug_text(MSG_NOT_STORABLE)) + " - /a=b"));
}

}  // namespace
}  // namespace fmon
