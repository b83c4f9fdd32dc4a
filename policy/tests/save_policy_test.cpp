// Saving a node's changes: what the filter enforces afterwards, where each
// row lands, and a model test of random edit sequences.
#include "policy/save_policy.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "filter/entry_points.h"
#include "filter/policy_loader.h"
#include "filter/policy_model.h"
#include "filter/thread_registry.h"
#include "platform/metabase.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/webhost/driver.h"
#include "platform/webhost/metabase_sites.h"
#include "policy/catalog.h"
#include "policy/generate_files.h"
#include "policy/ini_document.h"
#include "policy/load_policy.h"
#include "policy/policy_file_io.h"
#include "policy/record_changes.h"
#include "policy/validate_policies.h"
#include "policy/web_sites.h"
#include "store_fixture.h"

namespace {

using policy::Row;
using policy::config::ChangeOp;
using testsupport::read_text;
using testsupport::write_text;

class SavePolicyTest : public policytest::StoreTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::write_registry_string("SOFTWARE\\Norvane\\Veyrguard2", "Path", install().string()));
    write_text(wwwroot() / "index.htm", "home");
    write_text(wwwroot() / "scripts" / "run.htm", "run");
    write_metabase({{"1", "Main", wwwroot().string()}, {"2", "Second", wwwroot().string()}}, {});
    ASSERT_TRUE(policy::webs::GetWebSites(*store));
    ASSERT_TRUE(policy::webs::ValidatePolicies(*store, shipped_template()));
    ASSERT_TRUE(policy::webs::LDData(*store));
    filter = webhost::LoadedFilter::from_functions("veyrguard", nullptr, FilterGetVersion, FilterProc);
  }
  void TearDown() override {
    terminate_thread_ll();
    free_policy_root(publish_policy_root(nullptr));
  }
  std::filesystem::path wwwroot() const { return sysroot.path() / "wwwroot"; }

  void show(const std::string& webId, const std::string& url, const std::string& section) {
    ASSERT_TRUE(policy::config::LoadSites(*store, shipped_template(), webId, url));
    store->currentUrl = url;
    store->currentSection = section;
  }
  Row shown(const std::string& section, const std::string& key) {
    const policy::SectionRows* rows = store->siteData.find(section);
    const Row* row = rows != nullptr ? rows->find(key) : nullptr;
    return row != nullptr ? *row : Row{"<none>", {}};
  }
  void save(const std::string& webId, const std::string& url) {
    policy::SaveResult result = policy::config::SaveCurrentSettings(*store, shipped_template(), webId, url);
    ASSERT_TRUE(result.ok) << result.failedFile;
  }
  int status(const std::string& request) {
    LoadPolicies();
    webhost::SiteConfig site;
    site.instanceId = 1;
    site.directories = {{"/", wwwroot().string()}};
    return webhost::drive_request(site, {filter.get()}, request).status_code();
  }
  static std::string get(const std::string& target, const std::string& headers = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: a\r\n" + headers + "\r\n";
  }

  std::unique_ptr<webhost::LoadedFilter> filter;
};

TEST_F(SavePolicyTest, KeywordAddedAtANewUrlIsEnforcedThereAndGoesWithItsFile) {
  show("1", "/scripts", "Keywords");
  std::string key = policy::webs::WriteNewItem(*store, "keywords", true, "", "EVIL");
  ASSERT_EQ(key, "23");
  Row evil{key, {"1", "EVIL", "0", "1", "0", "0"}};
  policy::config::AddAttributes(*store, key, evil);
  policy::config::UpdateChanges(*store, "Keywords", ChangeOp::add, key, "EVIL");
  save("1", "/scripts");
  EXPECT_EQ(status(get("/scripts/run.htm?q=evil")), 406);
  EXPECT_EQ(status(get("/index.htm?q=evil")), 200);
  std::string site = read_text(policies() / "web1.ini");
  EXPECT_NE(site.find("2=web1-1,1,/scripts\r\n"), std::string::npos) << site;
  EXPECT_EQ(read_text(policies() / "web1-1.ini"), "[MyKeywords]\r\n23=EVIL\r\n[Keywords]\r\n23=1,2,EVIL\r\n");

  show("1", "/scripts", "Keywords");
  EXPECT_EQ(shown("Keywords", key), evil);
  policy::config::UpdateChanges(*store, "Keywords", ChangeOp::remove, key, "EVIL");
  save("1", "/scripts");
  EXPECT_EQ(status(get("/scripts/run.htm?q=evil")), 200);
  EXPECT_FALSE(std::filesystem::exists(policies() / "web1-1.ini"));
  EXPECT_EQ(read_text(policies() / "web1.ini").find("/scripts"), std::string::npos);
}

TEST_F(SavePolicyTest, SwitchClearedAtTheSiteClearsOnlyItsBit) {
  EXPECT_EQ(status(get("/index.htm", "Referer: http://a/../x\r\n")), 406);
  show("1", "/", "Protect");
  Row header = shown("Protect", "DTE_Header");
  ASSERT_EQ(header.values[0], "1");
  header.values[0] = "0";
  policy::config::AddAttributes(*store, header.key, header);
  save("1", "/");
  EXPECT_EQ(status(get("/index.htm", "Referer: http://a/../x\r\n")), 200);
  EXPECT_EQ(status(get("/index.htm?q=../x")), 406);
  policy::IniDocument own = policy::IniDocument::parse(read_text(policies() / "web1-0.ini"));
  EXPECT_EQ(own.value("dynamickeyword", "2"), "1,3,../");  // URL and query string stay
  EXPECT_FALSE(own.value("dynamickeyword", "4"));          // the encoding line is inherited unchanged

  // Clearing the URL bit below turns no other bit on.
  write_text(wwwroot() / "docs" / "a.htm", "a");
  show("1", "/docs", "Protect");
  Row url = shown("Protect", "DTE_URL");
  url.values[0] = "0";
  policy::config::AddAttributes(*store, url.key, url);
  save("1", "/docs");
  std::string docs = read_text(policies() / "web1-1.ini");
  EXPECT_NE(docs.find("2=1,2,../"), std::string::npos) << docs;
  EXPECT_EQ(status(get("/docs/a.htm?q=../x")), 406);
}

TEST_F(SavePolicyTest, SiteSwitchLeavesTheGlobalPolicyAndOtherSitesAlone) {
  std::string web0 = read_text(policies() / "web0.ini");
  std::string web2 = read_text(policies() / "web2.ini");
  std::vector<std::string> handed;
  store->updateFileExist = [&](const std::string& preset, const std::filesystem::path&, const Row&,
                               const std::string& webId) { handed.push_back(preset + ":" + webId); };
  show("1", "/", "Web Applications");
  Row fpse = shown("Web Applications", "FrontpageServerExtensions");
  fpse.values[0] = "1";
  policy::config::AddAttributes(*store, fpse.key, fpse);
  save("1", "/");
  EXPECT_EQ(read_text(policies() / "web0.ini"), web0);
  EXPECT_EQ(read_text(policies() / "web2.ini"), web2);
  EXPECT_EQ(policy::IniDocument::parse(read_text(policies() / "web1.ini"))
                .value("Web Applications", "FrontpageServerExtensions"),
            "1");
  EXPECT_EQ(handed, std::vector<std::string>{"FPSE:1"});
  show("1", "/", "Web Applications");
  EXPECT_EQ(shown("Web Applications", "FrontpageServerExtensions").values[0], "1");
}

TEST_F(SavePolicyTest, ToggledShellcodeStateKeepsEveryByteList) {
  std::filesystem::path web0 = policies() / "web0.ini";
  ASSERT_TRUE(platform::profile_write(web0, "Shellcode", "URL",
                                      ("1," + policy::webs::HighBitNumbers("40C")).c_str()));
  std::string controls;
  for (int n = 1; n <= 31; ++n) controls += "," + std::to_string(n);
  ASSERT_TRUE(platform::profile_write(web0, "Shellcode", "Query", ("1" + controls + ",127").c_str()));
  auto tables = [&] {
    LoadPolicies();
    const UrlPolicy& policy = currentPolicyRoot.load()->webs[1]->entries[0];
    return std::vector<uint8_t>(&policy.highBitFlags[0][0],
                                &policy.highBitFlags[0][0] + sizeof policy.highBitFlags);
  };
  std::vector<uint8_t> before = tables();
  const std::string original = policy::IniDocument::parse(read_text(web0)).text();
  for (const char* key : {"URL", "Query"}) {
    for (bool rebuilt : {false, true}) {
      SCOPED_TRACE(std::string(key) + (rebuilt ? " rebuilt from the columns" : ""));
      for (const char* state : {"0", "1"}) {
        show("0", "GLOBAL", "Shellcode");
        Row row = shown("Shellcode", key);
        if (rebuilt) row = Row{row.key, std::vector<std::string>(row.values.begin(), row.values.end())};
        row.values[0] = state;
        policy::config::AddAttributes(*store, row.key, row);
        save("0", "GLOBAL");
      }
      EXPECT_EQ(policy::IniDocument::parse(read_text(web0)).text(), original);
    }
  }
  EXPECT_EQ(tables(), before);
}

TEST_F(SavePolicyTest, RowsLandInTheFileThatMustHoldThem) {
  std::filesystem::path root = policies() / "web1-0.ini";
  show("1", "/", "Methods");
  Row put = shown("Methods", "5");
  put.values[0] = "1";
  policy::config::AddAttributes(*store, put.key, put);
  save("1", "/");
  EXPECT_EQ(read_text(root), "[Methods]\r\n5=1,PUT\r\n");
  // Back to what the global policy says: the own copy goes, and the empty
  // root file with it, while the root entry stays.
  show("1", "/", "Methods");
  put.values[0] = "0";
  policy::config::AddAttributes(*store, put.key, put);
  save("1", "/");
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_NE(read_text(policies() / "web1.ini").find("1=web1-0,0,/"), std::string::npos);

  // A folder added below a URL goes to the site file, and is deleted there.
  show("1", "/scripts", "Folders");
  store->currentWebId = "1";
  std::string key = policy::config::GetNRKey(*store, "Folders");
  Row folder{key, {"1", "/srv/extra"}};
  policy::config::AddAttributes(*store, key, folder);
  policy::config::UpdateChanges(*store, "Folders", ChangeOp::add, key, folder.values[1]);
  save("1", "/scripts");
  EXPECT_EQ(policy::IniDocument::parse(read_text(policies() / "web1.ini")).value("Folders", key),
            "1,/srv/extra");
  EXPECT_FALSE(std::filesystem::exists(policies() / "web1-1.ini"));
  show("1", "/", "Folders");
  EXPECT_EQ(shown("Folders", key), folder);
  policy::config::UpdateChanges(*store, "Folders", ChangeOp::remove, key, folder.values[1]);
  save("1", "/");
  EXPECT_FALSE(policy::IniDocument::parse(read_text(policies() / "web1.ini")).value("Folders", key));
}

TEST_F(SavePolicyTest, NothingPendingWritesNothing) {
  show("0", "GLOBAL", "Methods");
  policy::config::UpdateChanges(*store, "Methods", ChangeOp::add, "40", "X");  // an addition alone
  std::string web0 = read_text(policies() / "web0.ini");
  save("0", "GLOBAL");
  EXPECT_EQ(read_text(policies() / "web0.ini"), web0);
}

TEST_F(SavePolicyTest, FailedWriteIsReportedWithItsFile) {
  show("0", "GLOBAL", "Methods");
  Row put = shown("Methods", "5");
  put.values[0] = "1";
  policy::config::AddAttributes(*store, put.key, put);
  policy::testing::fail_writes_to(policies() / "web0.ini");
  policy::SaveResult result = policy::config::SaveCurrentSettings(*store, shipped_template(), "0", "GLOBAL");
  policy::testing::fail_writes_to({});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failedFile, (policies() / "web0.ini").string());
}

// Random edits of the global Methods list, saved and loaded again, give the
// grid's rows, with no method under two keys.
TEST_F(SavePolicyTest, RandomEditSequencesSaveWhatTheGridShows) {
  std::mt19937 random(5);
  int nextName = 0;
  int nextKey = 100;
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    show("0", "GLOBAL", "Methods");
    std::vector<Row> grid;
    for (const auto& [key, row] : *store->siteData.find("Methods")) grid.push_back(row);
    for (int step = 0; step < 8; ++step) {
      int op = static_cast<int>(random() % 4);
      if (op == 0 || grid.empty()) {
        std::string key = std::to_string(nextKey++);
        Row row{key, {"1", "M" + std::to_string(nextName++)}};
        policy::config::AddAttributes(*store, key, row);
        policy::config::UpdateChanges(*store, "Methods", ChangeOp::add, key, row.values[1]);
        grid.push_back(row);
        continue;
      }
      Row& row = grid[random() % grid.size()];
      if (op == 1) {
        row.values[0] = row.values[0] == "1" ? "0" : "1";
        policy::config::AddAttributes(*store, row.key, row);
      } else if (op == 2) {
        policy::Modification record{row.key, std::to_string(nextKey++), row.values[1],
                                    "M" + std::to_string(nextName++)};
        row.key = record.newKey;
        row.values[1] = record.newValue;
        policy::config::AddAttributes(*store, row.key, row);
        policy::config::UpdateChanges(*store, "Methods", ChangeOp::modify, record.oldKey, record.newValue,
                                      record);
      } else {
        policy::config::UpdateChanges(*store, "Methods", ChangeOp::remove, row.key, row.values[1]);
        grid.erase(grid.begin() + (&row - grid.data()));
      }
    }
    save("0", "GLOBAL");
    show("0", "GLOBAL", "Methods");
    std::map<std::string, Row> expected;
    for (const Row& row : grid) expected[row.key] = row;
    std::map<std::string, Row> loaded;
    std::set<std::string> methods;
    for (const auto& [key, row] : *store->siteData.find("Methods")) {
      loaded[key] = row;
      EXPECT_TRUE(methods.insert(row.values[1]).second) << row.values[1] << " under two keys";
    }
    ASSERT_EQ(loaded, expected);
  }
}

}  // namespace
