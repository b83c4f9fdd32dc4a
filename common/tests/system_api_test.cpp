// System information and messages: OS names, the computer name, error
// texts and reports, quiet mode, the install-root values and folder trees.
#include "common/system_api.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/registry_helpers.h"
#include "common/testing/fake_host.h"
#include "common/testing/seeded_system.h"
#include "platform/dispatch/create_object.h"
#include "platform/resources/resource_servers.h"
#include "platform/testsupport/temp_sysroot.h"
#include "platform/version.h"

namespace common {
namespace {

// Supplies what the functions under test read from Globals: a host that records log lines and
// boxes, a title, a file system object and the shipped 409 strings. Registry values and folders
// live in the test's own sysroot, so a test starts without a computer name or an export path.
class SystemApiTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override {
    g.gHost = &host;
    g.gAppTitle = "App";
    g.gFSO = std::make_shared<FileSystemObject>();
    // The tables must be installed first, because the next line creates the resource object by its
    // ProgID.
    ASSERT_TRUE(resources::install_shipped_tables());
    g.gResources = dispatch::CreateObject("VGRD_MS_RS409.clsResources");
  }
  void store_computer_name(const std::string& bytes) {
    Registry reg(&host);
    ASSERT_EQ(reg.CreateRegKey(HKEY_LOCAL_MACHINE, COMPUTER_NAME_KEY), ERROR_SUCCESS);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, COMPUTER_NAME_KEY, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // The value is written with the exact byte count through the plain registry call, so a test
    // can store a NUL in the middle or leave out the one at the end.
    RegSetValueExA(key, "ComputerName", 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                   static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
  }

  testing::FakeHost host;
  Globals g;
};

TEST_F(SystemApiTest, GosMapsThePlatformAndVersion) {
  struct Case {
    DWORD platform, major, minor;
    const char* name;
  };
  // For major version 5 the minor number makes no difference, while on platform 1 it separates 4.0
  // from 4.10. A combination outside the table gives an empty name, not the nearest match.
  const Case cases[] = {
      {2, 3, 51, "Windows NT 3.51"},
      {2, 4, 0, "Windows NT 4.0"},
      {2, 5, 0, "Windows 2000"},
      {2, 5, 1, "Windows 2000"},
      {2, 5, 2, "Windows 2000"},
      {2, 6, 0, ""},
      {1, 4, 0, "Windows 95"},
      {1, 4, 10, "Windows 98"},
      {1, 4, 90, ""},
      {0, 3, 1, ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(platform::configure_version(c.platform, c.major, c.minor));
    EXPECT_EQ(GOS(g), c.name) << c.platform << " " << c.major << "." << c.minor;
  }
  EXPECT_TRUE(host.logged("GOS:enter"));
  EXPECT_TRUE(host.logged("GOS:exit:ok"));
}

TEST_F(SystemApiTest, GcnCutsAtTheNulAndGivesEmptyWhenMissing) {
  // The key does not exist yet. That counts as a normal result: the log shows an ordinary exit and
  // no error line.
  EXPECT_EQ(GCN(g), "");
  EXPECT_EQ(host.lines, (std::vector<std::string>{"GCN:enter", "GCN:exit:ok"}));
  // Fourteen bytes: nine of the name, a NUL and four of leftover text that must not reach the
  // caller.
  store_computer_name(std::string("WEBHOST01\0junk", 14));
  EXPECT_EQ(GCN(g), "WEBHOST01");
  ASSERT_TRUE(testing::seed_system("SEEDED"));  // the fixture other tests use
  EXPECT_EQ(GCN(g), "SEEDED");
}

TEST_F(SystemApiTest, ErrorMessagesComeFromTheProjectTable) {
  // Code 0 means there is no error, so there is no text. Known texts end in a line break, while
  // the fallback for an unknown code does not.
  EXPECT_EQ(GetErrorMsg(g, 0), "");
  EXPECT_EQ(GetErrorMsg(g, 5), "Access is denied.\r\n");
  EXPECT_EQ(GetErrorMsg(g, 1060), "The specified service does not exist as an installed service.\r\n");
  EXPECT_EQ(GetErrorMsg(g, 99999), "System Error Code: 99999");
}

TEST_F(SystemApiTest, ReportErrorComposesLogsAndShows) {
  struct Case {
    dispatch::DispatchError error;
    const char* context;
    std::string text;
  };
  // An error holds a number, a description and a Win32 code. The application part appears when the
  // number is not 0 and the system part when the Win32 code is not 0. Parts are joined by a line
  // break, so an empty one leaves no blank line: {9, ..., 5} with "ctx" gives three parts, {0, "",
  // 2} without context gives one.
  const Case cases[] = {
      {{0, "", 2}, "", "Sys Err: The system cannot find the file specified.\r\n"},
      {{5, "Invalid procedure call or argument", 0},
       "SWS:OSCM",
       "SWS:OSCM\r\nApp Err: Invalid procedure call or argument"},
      {{9, "Subscript out of range", 5},
       "ctx",
       "ctx\r\nApp Err: Subscript out of range\r\nSys Err: Access is denied.\r\n"},
      {{9, "Subscript out of range", 0}, "", "App Err: Subscript out of range"},
      {{0, "", 0}, "only context", "only context"},
  };
  for (const Case& c : cases) {
    host.lines.clear();
    host.scripted.clear();
    ReportError(g, c.error, c.context);
    // The whole log is compared: a report spanning several lines is still written as one entry.
    EXPECT_EQ(host.lines, std::vector<std::string>{c.text});
    ASSERT_EQ(host.scripted.shown().size(), 1u);
    EXPECT_EQ(host.scripted.shown()[0].text, c.text);
    // Reports take their title from the string table, whereas ShowMessage and AskYesNo use
    // gAppTitle, "App" in this fixture.
    EXPECT_EQ(host.scripted.shown()[0].title, "Veyrguard Site Security");  // string 200
    EXPECT_EQ(host.scripted.shown()[0].buttons, ui::Buttons::OK);
  }
}

TEST_F(SystemApiTest, QuietModeLogsWithoutBoxesButStillAsks) {
  host.quietMode = true;
  ReportError(g, {0, "", 5}, "ctx");
  ShowMessage(g, "Saved.");
  // Quiet mode suppresses both boxes, and the texts go to the log instead.
  EXPECT_TRUE(host.scripted.shown().empty());
  EXPECT_TRUE(host.logged("Saved."));
  EXPECT_TRUE(host.logged("ctx\r\nSys Err: Access is denied.\r\n"));
  // Answers are queued beforehand and used up in order. Questions ignore quiet mode because the
  // caller needs a reply.
  host.scripted.answer(ui::Answer::Yes);
  host.scripted.answer(ui::Answer::No);
  EXPECT_TRUE(AskYesNo(g, "Go on?"));
  EXPECT_FALSE(AskYesNo(g, "Really?"));
  ASSERT_EQ(host.scripted.shown().size(), 2u);
  EXPECT_EQ(host.scripted.shown()[0].title, "App");
  EXPECT_EQ(host.scripted.shown()[0].buttons, ui::Buttons::YesNo);

  host.quietMode = false;
  ShowMessage(g, "Done.");
  // The list of boxes keeps growing within a test: two questions came before, so the new message
  // is at index 2.
  ASSERT_EQ(host.scripted.shown().size(), 3u);
  EXPECT_EQ(host.scripted.shown()[2].title, "App");
  // An unanswered question fails the test at once, whatever "On Error" wraps it.
  EXPECT_THROW(AskYesNo(g, "Unscripted?"), ui::NoScriptedAnswer);
}

TEST_F(SystemApiTest, CreateAllRKWritesThePathWithoutNul) {
  g.gRootPath = "/opt/Veyrgu\xc3\xa4rd";
  // An empty result means that no write failed.
  EXPECT_EQ(CreateAllRK(g), "");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, INSTALL_ROOT_KEY, 0, KEY_READ, &key), ERROR_SUCCESS);
  char data[64] = {};
  // Goes in as the buffer's capacity and comes back as the number of bytes stored.
  DWORD size = sizeof data;
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueExA(key, "Path", nullptr, &type, reinterpret_cast<BYTE*>(data), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // The string is built from the returned size, so a stored terminating NUL would make it one
  // character longer and fail the comparison.
  EXPECT_EQ(std::string(data, size), g.gRootPath);
  EXPECT_TRUE(host.scripted.shown().empty());
}

TEST_F(SystemApiTest, AFailedPathWriteIsReportedOnceAndTheCallerGoesOn) {
  // The key must exist beforehand so that the failure comes from writing the value and not from
  // creating the key.
  Registry(&host).CreateRegKey(HKEY_LOCAL_MACHINE, INSTALL_ROOT_KEY);
  // A folder where the key's values file belongs: the key opens, the write fails.
  std::filesystem::create_directories(sysroot.path() / "registry" / "HKLM" / "SOFTWARE" / "Norvane" /
                                      "Veyrguard2" / "#values" / "x");
  g.gRootPath = "/opt/vg";
  // The returned text has no line break at its end, unlike the one in the box, so the caller can
  // put it into a message of its own.
  EXPECT_EQ(CreateAllRK(g), "Access is denied.");  // the first failure, for the caller to tell
  ASSERT_EQ(host.scripted.shown().size(), 1u);
  EXPECT_EQ(host.scripted.shown()[0].text, "CreateRK:err:\r\nSys Err: Access is denied.\r\n");
  EXPECT_TRUE(host.logged("CreateRK:err:\r\nSys Err: Access is denied.\r\n"));
}

TEST_F(SystemApiTest, CreateFolderTreeCreatesMissingLevelsTopDown) {
  std::string base = sysroot.path().string();
  // None of the three levels exists, so a, a/b and a/b/c are made in that order; a folder cannot
  // be created before its parent.
  CreateFolderTree(g, base + "/a/b/c//");
  EXPECT_TRUE(std::filesystem::is_directory(base + "/a/b/c"));
  CreateFolderTree(g, base + "/a/b/d//");  // several trailing separators: one folder, made once
  EXPECT_TRUE(std::filesystem::is_directory(base + "/a/b/d"));
  // An existing tree is accepted silently; an error raised here would end the test.
  CreateFolderTree(g, base + "/a/b/c");  // already there
  // A path that does not start at the root is refused. The attempt wrapper catches the error so
  // that its number can be checked.
  EXPECT_EQ(dispatch::attempt([&] { CreateFolderTree(g, "relative"); }).number, dispatch::err::InvalidCall);
}

TEST_F(SystemApiTest, PolicyExportPathRoundTrips) {
  // With nothing saved yet, the path is empty and no error is raised.
  EXPECT_EQ(GetPolicyExportPath(g), "");
  SavePolicyExportPath(g, "/srv/exports");
  EXPECT_EQ(GetPolicyExportPath(g), "/srv/exports");
}

}  // namespace
}  // namespace common
