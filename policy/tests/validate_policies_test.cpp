// Start-up validation through the real filter: the file set generated from
// the shipped template is loaded by the filter and enforced on requests.
#include "policy/validate_policies.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "filter/entry_points.h"
#include "filter/policy_loader.h"
#include "filter/policy_model.h"
#include "filter/thread_registry.h"
#include "platform/metabase.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/webhost/driver.h"
#include "platform/webhost/metabase_sites.h"
#include "policy/generate_files.h"
#include "policy/policy_file_io.h"
#include "policy/web_sites.h"
#include "store_fixture.h"

namespace {

using testsupport::read_text;
using testsupport::write_text;

// Plays whole starts of the site policy manager against a metabase written in SetUp and judges
// them by files, log lines and answers to requests. start() builds a new store, reads the sites
// and validates the policy files; status() then drives one request through the filter. Between the
// two a test calls LoadPolicies(), since requests are judged by the loaded policies and not by the
// files. The fixture's host outlives each store, so its log lines and captions add up over several
// starts.
class ValidatePoliciesTest : public policytest::StoreTest {
 protected:
  void SetUp() override {
    // LoadPolicies() finds the policy folder through this value, so it has to be in place before a
    // test loads anything.
    ASSERT_TRUE(platform::write_registry_string("SOFTWARE\\Norvane\\Veyrguard2", "Path", install().string()));
    write_text(wwwroot() / "index.htm", "home");
    write_text(sysroot.path() / "outside" / "page.htm", "outside");
    write_text(install() / "Help" / "page.htm", "help");
    write_text(sysroot.path() / "added" / "page.htm", "added");
    write_metabase({{"1", "Main site", wwwroot().string()}, {"2", "Second site", wwwroot().string()}}, dirs);
    // The filter is made from functions linked into this program, so it works on the policy root
    // that the tests load here.
    filter = webhost::LoadedFilter::from_functions("veyrguard", nullptr, FilterGetVersion, FilterProc);
  }
  void TearDown() override {
    // The simulated write failure is set outside the fixture object and would carry over into the
    // next test.
    policy::testing::fail_writes_to({});
    terminate_thread_ll();
    free_policy_root(publish_policy_root(nullptr));
  }

  std::filesystem::path wwwroot() const { return sysroot.path() / "wwwroot"; }

  // One start of the site policy manager: sites, then validation.
  bool start(const policy::Template& tmpl, std::function<std::string(int)> texts = {}) {
    // A new store holds nothing from the start before, so whatever a second start knows comes from
    // the metabase and the files.
    store = std::make_unique<policy::PolicyStore>(host, install(), "localhost");
    // The hook is called while validation runs, which lets a test change the disk in the middle of
    // a start.
    if (texts) store->resourceString = texts;
    EXPECT_TRUE(policy::webs::GetWebSites(*store));
    return policy::webs::ValidatePolicies(*store, tmpl);
  }

  int status(uint32_t siteId, const std::string& request) {
    // Read again for each request, so a metabase rewritten during the test takes effect at once.
    platform::Metabase metabase;
    std::string error;
    EXPECT_TRUE(metabase.load(platform::metabase_file(), error)) << error;
    std::vector<webhost::SiteConfig> sites;
    EXPECT_TRUE(webhost::read_sites(metabase, sites, error)) << error;
    for (const auto& site : sites) {
      if (site.instanceId == siteId)
        return webhost::drive_request(site, {filter.get()}, request).status_code();
    }
    // An unknown site gives 0, which is no HTTP status and so fails every comparison made here.
    return 0;
  }
  static std::string get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n";
  }

  // The second folder lies inside the install root, which the policy has to restrict; the first
  // lies outside both the site's root folder and the install root.
  std::vector<policytest::MetabaseDir> dirs = {
      {"1/Root", "outside", "IIsWebVirtualDir", (sysroot.path() / "outside").string()},
      {"1/Root", "vghelp", "IIsWebVirtualDir", (sysroot.path() / "Install" / "Help").string()},
  };
  std::unique_ptr<webhost::LoadedFilter> filter;
};

TEST_F(ValidatePoliciesTest, GeneratedFileSetIsEnforcedByTheFilter) {
  // Written before the start, so option.ini already exists and has to be completed without losing
  // the line for site 2.
  write_text(policies() / "option.ini", "[unsecured webs]\r\n2=1\r\n");
  ASSERT_TRUE(start(shipped_template()));
  LoadPolicies();
  ASSERT_NE(currentPolicyRoot.load(), nullptr);

  EXPECT_EQ(status(1, get("/index.htm")), 200);
  EXPECT_EQ(status(1, get("/index.htm?q=<script>")), 406);
  EXPECT_EQ(status(1, "PUT /index.htm HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n"), 406);
  // The install root is spelled with capitals: its folder is restricted all the same.
  EXPECT_EQ(status(1, get("/vghelp/page.htm")), 406);
  EXPECT_EQ(status(1, get("/outside/page.htm")), 200);
  EXPECT_EQ(status(2, get("/index.htm?q=<script>")), 200);  // unsecured: not filtered

  EXPECT_EQ(platform::profile_keys(policies() / "option.ini", "webs"), std::vector<std::string>{"1"});
  std::string site = policy_text("web1.ini");
  // In the site file a folder line is key=state,path. The site's root folder stands at key 0 with
  // state 1, allowed, and the help folder below the install root gets state 0.
  EXPECT_NE(site.find("\r\n1=web1-0,0,/\r\n"), std::string::npos) << site;
  EXPECT_NE(site.find("\r\n0=1," + wwwroot().string() + "\r\n"), std::string::npos) << site;
  EXPECT_NE(site.find("=0," + (install() / "Help").string() + "\r\n"), std::string::npos) << site;
  EXPECT_EQ(site.rfind("[web]\r\nName=Main site\r\n", 0), 0u) << site;
}

TEST_F(ValidatePoliciesTest, SecondStartChangesOnlyWhatIISChanged) {
  ASSERT_TRUE(start(shipped_template()));
  const char* files[] = {"option.ini", "web0.ini", "AllSections.ini", "web1.ini", "web2.ini"};
  std::vector<std::string> before;
  for (const char* file : files) before.push_back(policy_text(file));
  ASSERT_TRUE(start(shipped_template()));
  for (size_t i = 0; i < std::size(files); ++i) EXPECT_EQ(policy_text(files[i]), before[i]) << files[i];

  // A new virtual directory: one new key after the highest.
  std::filesystem::path web1 = policies() / "web1.ini";
  // Key 40 leaves a wide gap and names a folder no site uses. The new folder still gets 41, and
  // the odd line stays: three folders from the first start, plus 40 and 41, make five keys.
  ASSERT_TRUE(platform::profile_write(web1, "Folders", "40", "0,/nowhere"));
  dirs.push_back({"1/Root", "added", "IIsWebVirtualDir", (sysroot.path() / "added").string()});
  write_metabase({{"1", "Main site", wwwroot().string()}, {"2", "Second site", wwwroot().string()}}, dirs);
  ASSERT_TRUE(start(shipped_template()));
  EXPECT_EQ(platform::profile_read(web1, "Folders", "41", ""), "1," + (sysroot.path() / "added").string());
  EXPECT_EQ(platform::profile_keys(web1, "Folders").size(), 5u);
}

TEST_F(ValidatePoliciesTest, FolderSetToZeroStaysZeroBehindADuplicateLine) {
  ASSERT_TRUE(start(shipped_template()));
  std::filesystem::path web1 = policies() / "web1.ini";
  std::string outside = (sysroot.path() / "outside").string();
  std::string text = read_text(web1);
  // The administrator disallowed the outside folder; a stray duplicate stands above it.
  size_t at = text.find("1," + outside);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 1, "0");
  // The stray line goes directly under the header, ahead of the generated ones, and repeats the
  // site's root folder under key 9.
  text = std::regex_replace(text, std::regex("\\[Folders\\]\r\n"),
                            "[Folders]\r\n9=1," + wwwroot().string() + "\r\n");
  write_text(web1, text);
  ASSERT_TRUE(start(shipped_template()));
  // Byte equality shows that the start neither added a folder again nor turned the 0 back into 1.
  EXPECT_EQ(read_text(web1), text);
  LoadPolicies();
  EXPECT_EQ(status(1, get("/outside/page.htm")), 406);
  EXPECT_EQ(status(1, get("/index.htm")), 200);
}

TEST_F(ValidatePoliciesTest, FailedSiteFileLeavesNoFileAndTheSiteList) {
  policy::testing::fail_writes_to(policies() / "web2.ini");
  // One site file that cannot be written does not make the start fail. Site 2 also stays in the
  // [webs] list.
  EXPECT_TRUE(start(shipped_template()));
  EXPECT_FALSE(std::filesystem::exists(policies() / "web2.ini"));
  EXPECT_NE(policy_text("web1.ini").find("1=web1-0,0,/"), std::string::npos);
  EXPECT_EQ(platform::profile_keys(policies() / "option.ini", "webs"), (std::vector<std::string>{"1", "2"}));
  for (const auto& entry : std::filesystem::directory_iterator(policies())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

// The new site files are gathered and written together at the end: each the
// very bytes the one-by-one writer gives, and the filter enforces them.
TEST_F(ValidatePoliciesTest, SiteFilesWrittenTogetherAreTheFilesWrittenOneByOne) {
  write_text(policies() / "option.ini", "[unsecured webs]\r\n4=1\r\n");
  const std::string added = (sysroot.path() / "added").string();
  dirs.push_back({"3/Root", "outside", "IIsWebVirtualDir", (sysroot.path() / "outside").string()});
  write_metabase({{"1", "Main site", wwwroot().string()},
                  {"2", "Second site", wwwroot().string()},
                  {"3", "Third site", added},
                  {"4", "Fourth site", wwwroot().string()},
                  {"12", "Twelfth site", added}},
                 dirs);
  ASSERT_TRUE(start(shipped_template()));
  std::map<std::string, std::string> together;
  // The bytes are kept in memory because the loop at the end deletes these files and builds them
  // again.
  for (const auto& entry : store->webSites) {
    const std::string file = "web" + entry.first + ".ini";
    together[entry.first] = policy_text(file);
    EXPECT_TRUE(host.logged("Validate Policies:create:ok:" + file)) << file;
  }
  ASSERT_EQ(together.size(), 5u);

  LoadPolicies();
  ASSERT_NE(currentPolicyRoot.load(), nullptr);
  EXPECT_EQ(status(1, get("/index.htm")), 200);
  EXPECT_EQ(status(1, get("/index.htm?q=<script>")), 406);
  EXPECT_EQ(status(1, get("/vghelp/page.htm")), 406);
  EXPECT_EQ(status(3, get("/page.htm")), 200);
  EXPECT_EQ(status(3, get("/outside/page.htm")), 200);
  EXPECT_EQ(status(3, get("/page.htm?q=<script>")), 406);
  EXPECT_EQ(status(4, get("/index.htm?q=<script>")), 200);  // unsecured
  EXPECT_EQ(status(12, "PUT /page.htm HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n"), 406);

  // Each site built again by the writer of one whole file at a time.
  for (const auto& entry : store->webSites) {
    std::filesystem::path file = policies() / ("web" + entry.first + ".ini");
    // The file has to go first, so that BuildWeb writes a whole new one. It uses the same store
    // and template, which leaves the way of writing as the only difference.
    ASSERT_TRUE(std::filesystem::remove(file));
    ASSERT_TRUE(policy::webs::BuildWeb(*store, file, entry.second, shipped_template()));
    EXPECT_EQ(read_text(file), together[entry.first]) << file;
  }
}

// A site file the commit cannot write is named in the log; the others are
// written, and the next start creates it.
TEST_F(ValidatePoliciesTest, ASiteFileThatCannotBeWrittenIsNamedAndTheOthersAreWritten) {
  const std::filesystem::path web1 = policies() / "web1.ini";
  int creating = 0;
  // While the second site is built, the first one's file is gathered, not yet written.
  auto texts = [&](int number) {
    // Text 2014 is asked for once per site file to be created, so its second request marks the
    // beginning of the second site. A folder with something in it then occupies the name web1.ini,
    // and a file cannot be renamed over it.
    if (number == 2014 && ++creating == 2) std::filesystem::create_directories(web1 / "in-the-way");
    return std::string();
  };
  // The start still succeeds: a failed site file shows in the log and not in the result.
  EXPECT_TRUE(start(shipped_template(), texts));
  EXPECT_TRUE(host.logged("Validate Policies:create:failed:web1.ini"));
  EXPECT_FALSE(host.logged("Validate Policies:create:ok:web1.ini"));
  EXPECT_TRUE(host.logged("Validate Policies:create:ok:web2.ini"));
  EXPECT_EQ(policy_text("web2.ini").rfind("[web]\r\nName=Second site\r\n", 0), 0u);
  EXPECT_EQ(platform::profile_keys(policies() / "option.ini", "webs"), (std::vector<std::string>{"1", "2"}));
  for (const auto& entry : std::filesystem::directory_iterator(policies())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }

  // Takes the blocking folder with its contents, so the name is free for the next start.
  std::filesystem::remove_all(web1);
  // From here on the log holds lines of the second start alone.
  host.lines.clear();
  ASSERT_TRUE(start(shipped_template()));
  EXPECT_TRUE(host.logged("Validate Policies:create:ok:web1.ini"));
  EXPECT_EQ(policy_text("web1.ini").rfind("[web]\r\nName=Main site\r\n", 0), 0u);
}

// A site file another writer makes after the check and before the commit is
// left as that writer made it.
TEST_F(ValidatePoliciesTest, ASiteFileMadeMeanwhileByAnotherWriterStays) {
  const std::string theirs = "[web]\r\nName=Imported\r\n[URL]\r\n1=web1-0,0,/\r\n";
  int creating = 0;
  auto texts = [&](int number) {
    // By the second request web1.ini has been found absent and its contents are gathered, so this
    // file appears just before the commit. Its name line, Imported, tells it from the generated
    // one.
    if (number == 2014 && ++creating == 2) write_text(policies() / "web1.ini", theirs);
    return std::string();
  };
  ASSERT_TRUE(start(shipped_template(), texts));
  EXPECT_EQ(policy_text("web1.ini"), theirs);
  EXPECT_EQ(policy_text("web2.ini").rfind("[web]\r\nName=Second site\r\n", 0), 0u);
}

TEST_F(ValidatePoliciesTest, TemplateItemLackingAFieldBuildsNoSiteFile) {
  ASSERT_TRUE(start(shipped_template()));
  std::string web0 = policy_text("web0.ini");
  std::string catalog = policy_text("AllSections.ini");
  // Only the site files are removed. The global files stay, so the next start has nothing but
  // sites to create.
  std::filesystem::remove(policies() / "web1.ini");
  std::filesystem::remove(policies() / "web2.ini");
  std::string xml = read_text(VG_POLICY_TEMPLATE);
  size_t folders = xml.find("<sectionname>Folders</sectionname>");
  ASSERT_NE(folders, std::string::npos);
  size_t actions = xml.find("<dynamicitems>", folders);
  // The added item has a key and a state but no further field. It stands in the Folders section,
  // which is built for each site, so both site files fail.
  xml.insert(actions, "<staticitems><item><key>7</key><state>1</state></item></staticitems>");
  auto broken = template_from(xml);
  // The start reports success although neither site file was built, and the global files keep
  // their bytes.
  EXPECT_TRUE(start(*broken));
  EXPECT_FALSE(std::filesystem::exists(policies() / "web1.ini"));
  EXPECT_FALSE(std::filesystem::exists(policies() / "web2.ini"));
  EXPECT_EQ(policy_text("web0.ini"), web0);
  EXPECT_EQ(policy_text("AllSections.ini"), catalog);
  EXPECT_EQ(platform::profile_keys(policies() / "option.ini", "webs"), (std::vector<std::string>{"1", "2"}));
}

TEST_F(ValidatePoliciesTest, FailedGlobalFilesStopBeforeAnySite) {
  for (const char* file : {"option.ini", "web0.ini", "AllSections.ini"}) {
    SCOPED_TRACE(file);
    // Each round begins with an empty folder, so the file under test has to be created and its
    // write failure is met.
    std::filesystem::remove_all(policies());
    std::filesystem::create_directories(policies());
    policy::testing::fail_writes_to(policies() / file);
    EXPECT_FALSE(start(shipped_template()));
    EXPECT_FALSE(std::filesystem::exists(policies() / file));
    EXPECT_FALSE(std::filesystem::exists(policies() / "web1.ini"));
    // An empty [webs] list shows that the start stopped before the sites were entered, whichever
    // of the three files failed.
    EXPECT_TRUE(platform::profile_keys(policies() / "option.ini", "webs").empty());
  }
}

TEST_F(ValidatePoliciesTest, StatusCaptionsNameWhatIsGenerated) {
  std::map<int, std::string> texts = {{2013, "Global..."}, {2014, "Create "}, {2015, "Check "}};
  // A number without a text yields an empty string, because the map lookup adds one.
  auto text = [&](int number) { return texts[number]; };
  ASSERT_TRUE(start(shipped_template(), text));
  ASSERT_TRUE(start(shipped_template(), text));
  // The captions of both starts stand in one list. The first start creates the global files and
  // two sites; the second finds them all, so it shows no global caption and only checks the sites.
  EXPECT_EQ(host.statuses, (std::vector<std::string>{"Global...", "Create Main site", "Create Second site",
                                                     "Check Main site", "Check Second site"}));
  for (const std::string& line : host.lines) {
    if (line.find("Validate Policies") != std::string::npos) {
      // The prefix has to open the line and be followed directly by a colon, the form the other
      // tests look for in the log.
      EXPECT_EQ(line.rfind("Validate Policies:", 0), 0u);
    }
  }
}

}  // namespace
