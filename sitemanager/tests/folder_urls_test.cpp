// Folder nodes and their URL policies through vg-console on the demo root:
// a folder finds its entry written with or without the final "/", an edit
// there keeps that one entry, a folder beside an entry ("/docs.bak" beside
// "/docs") hangs below the site, and the rows a node sets itself are drawn
// as its own.
#include "sitemanager/tests/demo_root_fixture.h"

namespace sites {
namespace {

using testing::DemoRootTest;

class FolderUrlsTest : public DemoRootTest {};

TEST_F(FolderUrlsTest, ScriptsFolderShowsTheDemosScriptsEntryAsItsOwn) {
  ASSERT_EQ(run_console(show("scripts") +
                        "tab Buffers\ndump buffers\ntab Methods\ndump methods\ntab Keywords\ndump keywords\n"
                        "tab Errors\ndump errors\n"),
            0)
      << console_output();
  nlohmann::json buffers = dump("buffers");
  nlohmann::json query = row_holding(buffers, "512");
  ASSERT_FALSE(query.is_null()) << grid_of(buffers)["rows"].dump();
  EXPECT_EQ(query.value("style", ""), "Owner");
  // A limit the folder does not set stays the inherited one, drawn so.
  nlohmann::json url = row_holding(buffers, "1024");
  ASSERT_FALSE(url.is_null());
  EXPECT_NE(url.value("style", ""), "Owner");

  nlohmann::json head = row_holding(dump("methods"), "HEAD");
  ASSERT_FALSE(head.is_null());
  EXPECT_EQ(head["cells"][1], "0") << head.dump();  // switched off here
  nlohmann::json own = row_holding(dump("keywords"), "<%");
  ASSERT_FALSE(own.is_null());
  EXPECT_EQ(own.value("style", ""), "Owner");
  nlohmann::json redirect = row_holding(dump("errors"), "/blocked.htm");
  ASSERT_FALSE(redirect.is_null());
  EXPECT_EQ(redirect.value("style", ""), "Owner");
}

TEST_F(FolderUrlsTest, AnEditInAFolderKeepsItsOneEntryWrittenEitherWay) {
  struct Case {
    const char* label;
    const char* entry;  // the folder's [url] entry as the file holds it
  };
  const Case cases[] = {{"written with the final /", "/scripts/"},
                        {"written as the outline names it", "/scripts"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(WritePrivateProfileStringA("url", "2", (std::string("web1-1,1,") + c.entry).c_str(),
                                           (policies() / "web1.ini").c_str()));
    ASSERT_EQ(run_console(show("scripts") + "tab Buffers\ndump before\n"), 0) << console_output();
    nlohmann::json query = row_holding(dump("before"), "512");
    ASSERT_FALSE(query.is_null()) << grid_of(dump("before"))["rows"].dump();
    ASSERT_EQ(run_console(show("scripts") + "tab Buffers\nrow " + query["row"].dump() +
                          "\ncol 4\ntype 256\ncommit\nselect Web1\n"),
              0)
        << console_output();
    EXPECT_EQ(ini_keys("web1.ini", "url"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(ini("web1.ini", "url", "2"), std::string("web1-1,1,") + c.entry);
    EXPECT_EQ(ini("web1-1.ini", "Buffers", "Query"), "1,256");
    EXPECT_FALSE(std::filesystem::exists(policies() / "web1-2.ini"));
    ASSERT_TRUE(WritePrivateProfileStringA("Buffers", "Query", "1,512", (policies() / "web1-1.ini").c_str()));
  }
}

// "/docs" governs its folder and what lies below it, never "/docs.bak": a
// policy made there hangs below the site's "/", and the folder shows what
// the site sets.
TEST_F(FolderUrlsTest, FolderBesideAnEntryHangsBelowTheSite) {
  for (const char* folder : {"docs", "docs.bak"}) std::filesystem::create_directories(wwwroot() / folder);
  ASSERT_TRUE(WritePrivateProfileStringA("url", "3", "web1-2,1,/docs", (policies() / "web1.ini").c_str()));
  testsupport::write_text(policies() / "web1-2.ini", "[Buffers]\r\nQuery=1,100\r\n");
  ASSERT_EQ(run_console(show("docs.bak") + "tab Buffers\ndump shown\n"), 0) << console_output();
  nlohmann::json shown = dump("shown");
  EXPECT_TRUE(row_holding(shown, "100").is_null());
  nlohmann::json query = row_holding(shown, "2048");
  ASSERT_FALSE(query.is_null()) << grid_of(shown)["rows"].dump();
  ASSERT_EQ(run_console(show("docs.bak") + "tab Buffers\nrow " + query["row"].dump() +
                        "\ncol 4\ntype 300\ncommit\nselect Web1\n"),
            0)
      << console_output();
  std::map<std::string, std::string> entries;  // path -> key
  std::map<std::string, std::string> parents;  // path -> parent key
  for (const std::string& key : ini_keys("web1.ini", "url")) {
    std::vector<std::string> fields = policy::split(ini("web1.ini", "url", key), ',');
    ASSERT_EQ(fields.size(), 3u);
    entries[fields[2]] = key;
    parents[fields[2]] = fields[1];
  }
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(parents["/docs.bak"], entries["/"]);
  EXPECT_EQ(parents["/docs"], entries["/"]);
  EXPECT_EQ(parents["/scripts/"], entries["/"]);
}

}  // namespace
}  // namespace sites
