// The upgrade run: the previous version's policy files of the fixture
// converted into the new policy file set, by the program itself and, for the
// edge cases, in this process.
#include "importer/upgrade_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <pugixml.hpp>

#include "policy/text_rules.h"
#include "upgrade_fixture.h"

namespace {

namespace fs = std::filesystem;
using importertest::UpgradeTest;

// True when `expected` occur in `lines` in this order (others may lie between).
::testing::AssertionResult in_order(const std::vector<std::string>& lines,
                                    const std::vector<std::string>& expected) {
  // `at` is the index of the next line to find, and one log line moves it on by one at most. With
  // the log A, B, C and A, C expected it goes 1, 1, 2 and the match succeeds. An entry expected
  // twice needs two log lines, and an empty list succeeds on any log.
  size_t at = 0;
  for (const std::string& line : lines)
    if (at < expected.size() && line == expected[at]) ++at;
  if (at == expected.size()) return ::testing::AssertionSuccess();
  std::string all;
  for (const std::string& line : lines) all += "\n  " + line;
  // `at` is still below the size here, so expected[at] is the first entry not found after the ones
  // before it. It may well be in the log, but too early.
  return ::testing::AssertionFailure() << "missing in order: " << expected[at] << "\nlog:" << all;
}

// The flag followed by the 128 numbers from 128 to 255: high_bits("0") is "0,128,129,...,255".
std::string high_bits(const char* flag) {
  std::string list = flag;
  for (int n = 128; n <= 255; ++n) list += "," + std::to_string(n);
  return list;
}

using Keys = std::vector<std::string>;

// Runs the real program on the unchanged fixture and checks the files it leaves, then its log. The
// comparisons of keys() cover a whole file, so an extra key fails as well as a missing one.
TEST_F(UpgradeTest, ProgramConvertsEverySiteWithAnOldFile) {
  fs::create_directories(policies());  // a command-line root counts with its policies folder
  ASSERT_EQ(run_program({"/src=" + old_root().string(), "/dest=" + new_root().string()}), 0);
  const std::string old = old_root().string(), p = policies().string();

  EXPECT_EQ(keys("web1.ini"), (Keys{"Web/Name", "Folders/0", "Folders/1", "rootnextkeys/Folders", "url/1",
                                    "url/2", "Web Applications/FrontpageServerExtensions"}));
  EXPECT_EQ(value("web1.ini", "Web", "Name"), "Site 1");
  EXPECT_EQ(value("web1.ini", "Folders", "0"), "1," + www().string());
  EXPECT_EQ(value("web1.ini", "Folders", "1"), "0," + www().string() + "/c");
  // The next free folder number: Folders/0 and Folders/1 are taken, so 2. The site without folders
  // further down has 0.
  EXPECT_EQ(value("web1.ini", "rootnextkeys", "Folders"), "2");
  // The first part of a url value names the policy file for that address, without its .ini:
  // web1-0.ini for the site's root, web1-1.ini for /_vti_bin.
  EXPECT_EQ(value("web1.ini", "url", "1"), "web1-0,0,/");
  EXPECT_EQ(value("web1.ini", "url", "2"), "web1-1,1,/_vti_bin");
  EXPECT_EQ(value("web1.ini", "Web Applications", "FrontpageServerExtensions"), "1");
  EXPECT_EQ(keys("web1-1.ini"), (Keys{"IfFileExist/Check"}));
  EXPECT_EQ(value("web1-1.ini", "IfFileExist", "Check"), "0");

  // One expected entry of web1-0.ini. `value` is a std::string because high_bits() builds some of
  // the values at run time.
  struct Row {
    const char *section, *key;
    std::string value;
  } rows[] = {
      {"Buffers", "URL", "1,100"},           {"Buffers", "PostQuery", "0,4096"},
      {"Buffers", "Cookie", "1,8192"},       {"Methods", "3", "0,POST"},
      {"Methods", "9", "1,PROPFIND"},        {"Methods", "19", "1,MKWORKSPACE"},
      {"MyMethods", "19", "MKWORKSPACE"},    {"Shellcode", "URL", high_bits("0")},
      {"Shellcode", "Post", high_bits("1")}, {"Keywords", "5", "1,3,<SCRIPT"},
      {"Keywords", "23", "1,15,EVILWORD"},   {"MyKeywords", "23", "EVILWORD"},
      {"Protect", "DTE_URL", "0"},           {"Protect", "DTE_Header", "0"},
      {"dynamickeyword", "0", "1,2,..\\"},   {"dynamickeyword", "1", "1,2,\\.."},
      {"dynamickeyword", "2", "1,2,../"},    {"dynamickeyword", "3", "1,2,/.."},
  };
  // Gathers the names of the rows, so the table serves twice: for the values, and as the full list
  // of keys the file may have.
  Keys expectedKeys;
  for (const Row& row : rows) {
    EXPECT_EQ(value("web1-0.ini", row.section, row.key), row.value) << row.section << "/" << row.key;
    expectedKeys.push_back(std::string(row.section) + "/" + row.key);
  }
  Keys written = keys("web1-0.ini");
  // The table need not follow the order of the file, so both lists are sorted before they are
  // compared. A key that is written twice or is not in the table still makes them differ.
  std::sort(written.begin(), written.end());
  std::sort(expectedKeys.begin(), expectedKeys.end());
  EXPECT_EQ(written, expectedKeys);

  // The new method took 19 and the counter moved on to 20; the new keyword took 23, the counter
  // now being 24. The same numbers are the keys in the Methods, MyMethods, Keywords and MyKeywords
  // rows above.
  EXPECT_EQ(value("AllSections.ini", "All_methods", "19"), "MKWORKSPACE");
  EXPECT_EQ(value("AllSections.ini", "nextkeys", "methods"), "20");
  EXPECT_EQ(value("AllSections.ini", "All_keywords", "23"), "EVILWORD");
  EXPECT_EQ(value("AllSections.ini", "nextkeys", "keywords"), "24");

  // The site whose old sections are empty keeps the global policy.
  EXPECT_EQ(keys("web3.ini"), (Keys{"Web/Name", "rootnextkeys/Folders", "url/1"}));
  EXPECT_EQ(value("web3.ini", "rootnextkeys", "Folders"), "0");
  // With nothing of its own to say, site 3 gets no URL policy file, though web3.ini has its url/1
  // entry. The log still reports CreateURLIni:ok for web3-0.ini, because writing nothing counts as
  // success.
  EXPECT_FALSE(fs::exists(policies() / "web3-0.ini"));
  // Site 2 is not in the metabase. Site 5 is, but it has no old policy file, so neither gets a new
  // one.
  EXPECT_FALSE(fs::exists(policies() / "web2.ini"));
  EXPECT_FALSE(fs::exists(policies() / "web5.ini"));
  EXPECT_FALSE(fs::exists(policies() / "option.ini"));

  // web0.ini holds the global values that a site departs from: PROPFIND is 0 here and 1 in
  // web1-0.ini, and the URL flag of Shellcode is 1 here and 0 there. It belongs to no site and so
  // has no name.
  EXPECT_EQ(value("web0.ini", "IfFileExist", "Check"), "1");
  EXPECT_EQ(value("web0.ini", "Methods", "9"), "0,PROPFIND");
  EXPECT_EQ(value("web0.ini", "Shellcode", "URL"), high_bits("1"));
  EXPECT_EQ(value("web0.ini", "Web", "Name"), "<none>");

  // The order is the point here: sites are read first, then web0.ini and AllSections.ini are
  // built, and only then is each site written, its root file before its URL policy. The old path
  // "a,b" is reported as skipped, which is why web1.ini has just two folders.
  EXPECT_TRUE(
      in_order(program_log(), {"GCN:enter",
                               "GCN:exit:ok",
                               "GetWebSites:enter",
                               "GetWebSites:exit:ok",
                               "CreateWeb:enter",
                               "CreateWeb0:step2",
                               "CreateWeb0:config file:" + new_root().string() + "/veyrguard.settings",
                               "LXMLT:enter",
                               "LXMLT:exit:ok",
                               "BuildWeb0INI:enter",
                               "BuildWeb:exit:ok:",
                               "CreateWeb0:exit:ok",
                               "CreateAllSection:step2",
                               "BuildAllSections:enter:",
                               "BuildAllSections:exit:ok:",
                               "LoadIF:skip:Paths:" + www().string() + "/a,b",
                               "CreateRootIni:enter:" + p + "/web1.ini",
                               "CreateRootIni:ok:" + p + "/web1.ini",
                               "CreateURLIni:" + p + "/web1-0.ini",
                               "CreateURLIni:skip:[Errors] 406file:custom page " + old +
                                   "/Custom406.htm not carried, the new policy serves only its built-in "
                                   "page (type 1):" +
                                   p + "/web1-0.ini",
                               "CreateURLIni:ok:" + p + "/web1-0.ini",
                               "CreateRootIni:enter:" + p + "/web3.ini",
                               "CreateURLIni:ok:" + p + "/web3-0.ini",
                               "PerformUpgrade:exit:ok"}));
}

// The old sections of one site, written over the fixture's 1.ini.
const char* const TRAVERSAL_1100 =
    "[Misc]\r\nProtect against Directory Traversal Exploits in URL=1\r\n"
    "Protect against Directory Traversal Exploits in Headers=1\r\n"
    "Protect against Directory Traversal Exploits in Query String=0\r\n"
    "Protect against Directory Traversal Exploits in Post Data=0\r\n";
// All four switches are off. The case that uses this expects the dynamickeyword entries to be
// written with "0,0," in front, not left out.
const char* const TRAVERSAL_OFF =
    "[Misc]\r\nProtect against Directory Traversal Exploits in URL=0\r\n"
    "Protect against Directory Traversal Exploits in Headers=0\r\n"
    "Protect against Directory Traversal Exploits in Query String=0\r\n"
    "Protect against Directory Traversal Exploits in Post Data=0\r\n";

// The template without the item `key` of `section`: web0.ini then lacks it.
void without_item(const fs::path& settings, const std::string& section, const std::string& key) {
  // Works on the copy of the template that SetUp put in the new root, so the project's own file
  // stays as it is. An item that is not found changes nothing and is not reported.
  pugi::xml_document tmpl;
  ASSERT_TRUE(tmpl.load_file(settings.c_str()));
  for (pugi::xpath_node found : tmpl.select_nodes("//section")) {
    // child_value() gives an empty string when the child is missing, never null, so building a
    // std::string from it is valid for any section.
    if (std::string(found.node().child_value("sectionname")) != section) continue;
    pugi::xml_node items = found.node().child("staticitems");
    for (pugi::xml_node item : items.children("item"))
      if (std::string(item.child_value("key")) == key) {
        // The loop must end right after the removal, since its iterator stands on the node that is
        // now gone. Only the first item with this key is removed from a section.
        items.remove_child(item);
        break;
      }
  }
  ASSERT_TRUE(tmpl.save_file(settings.c_str()));
}

// A template without [nextkeys] whose method catalog is shorter than web0's.
void short_catalog(const fs::path& settings) {
  for (const char* key : {"keywords", "methods"}) without_item(settings, "nextkeys", key);
  // Removes the keys 4 to 18 from the catalog but not from [Methods], which web0.ini gets. The
  // highest catalog key plus one would then be a number web0.ini already uses; the case expects
  // 19, the first one above both.
  for (int key = 4; key <= 18; ++key) without_item(settings, "All_methods", std::to_string(key));
}

struct Check {
  std::string file, section, key, value;  // %OLD% stands for the old install root
};
// One edge case: `setup` alters the finished fixture before the upgrade, `clean` is the result the
// upgrade must return, and `logged` may be empty when the log does not matter.
struct Case {
  const char* name;
  std::function<void(UpgradeTest&)> setup;
  bool clean;
  std::vector<Check> checks;
  std::vector<std::string> logged;  // in this order; %P% stands for the new policies folder
};

// GoogleTest finds this function by the type's namespace and prints the case's name in its
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The table is built before any fixture exists, so paths come in through the argument of `setup`
// or as placeholders. Cases about a file that cannot be deleted or written put a file "x" under
// that very name, such as web0.ini/x. That makes web0.ini a folder with something in it, which can
// be neither removed as a file nor opened for writing.
const Case CASES[] = {
    {"no site",
     [](UpgradeTest& t) { t.write_sites({}); },
     false,
     {{"web0.ini", "IfFileExist", "Check", "<none>"}},
     {"PerformUpgrade:GetWebSites:No Site found or error retrieving site info."}},
    {"no old file of a site",
     [](UpgradeTest& t) { t.write_sites({"5"}); },
     false,
     {{"web0.ini", "IfFileExist", "Check", "<none>"}},
     {"PerformUpgrade:GIFN:No policy file found or error processing policy files."}},
    {"web0.ini cannot be deleted",
     [](UpgradeTest& t) { testsupport::write_text(t.policies() / "web0.ini" / "x", ""); },
     false,
     {{"web1.ini", "url", "1", "<none>"}},
     {"CreateWeb:enter", "CreateWeb0:exit:failed",
      "PerformUpgrade:CreateWeb0:Err:creating/validintg web0.ini"}},
    {"no template",
     [](UpgradeTest& t) { fs::remove(t.new_root() / "veyrguard.settings"); },
     false,
     {{"web1.ini", "url", "1", "<none>"}},
     {"loaddata:config file:failed", "PerformUpgrade:CreateWeb0:Err:creating/validintg web0.ini"}},
    {"AllSections.ini cannot be deleted",
     [](UpgradeTest& t) { testsupport::write_text(t.policies() / "AllSections.ini" / "x", ""); },
     false,
     {{"web1.ini", "url", "1", "<none>"}},
     {"CreateAllSection:exit:failed", "PerformUpgrade:CreateAllSection:failed",
      "PerformUpgrade:exit:failed"}},
    {"three old paths",
     [](UpgradeTest& t) { t.write_old("3.ini", "[Paths]\r\n/p/a=1\r\n/p/b=0\r\n/p/c=1\r\n"); },
     true,
     {{"web3.ini", "Folders", "0", "1,/p/a"},
      {"web3.ini", "Folders", "2", "1,/p/c"},
      {"web3.ini", "rootnextkeys", "Folders", "3"}},
     {}},
    {"a site file's other URL entries stay",
     [](UpgradeTest& t) {
       // The file is there before the run and has to be merged, not replaced: entry 1 is
       // overwritten with the site's root policy, while entry 5, which the upgrade does not write,
       // stays.
       testsupport::write_text(t.policies() / "web3.ini", "[url]\r\n1=x,0,/\r\n5=web3-4,1,/k\r\n");
     },
     true,
     {{"web3.ini", "url", "1", "web3-0,0,/"}, {"web3.ini", "url", "5", "web3-4,1,/k"}},
     {}},
    {"GET off, get on",
     [](UpgradeTest& t) {
       t.write_old("1.ini", "[Methods]\r\nGET=0\r\n");
       // The method is in lower case on purpose. No key 1 is expected for this site, whereas GET=0
       // gives site 1 the entry "0,GET".
       t.write_old("3.ini", "[Methods]\r\nget=1\r\n");
     },
     true,
     {{"web1-0.ini", "Methods", "1", "0,GET"}, {"web3-0.ini", "Methods", "1", "<none>"}},
     {}},
    {"a new method keeps its catalog key for the second site",
     [](UpgradeTest& t) { t.write_old("3.ini", "[Methods]\r\nMKWORKSPACE=0\r\n"); },
     true,
     {{"web3-0.ini", "Methods", "19", "0,MKWORKSPACE"},
      {"web3-0.ini", "MyMethods", "19", "MKWORKSPACE"},
      {"AllSections.ini", "nextkeys", "methods", "20"}},
     {}},
    {"traversal in URL and headers: the filter's mask",
     [](UpgradeTest& t) { t.write_old("3.ini", TRAVERSAL_1100); },
     true,
     {{"web3-0.ini", "Protect", "DTE_QueryString", "0"},
      {"web3-0.ini", "Protect", "DTE_URL", "<none>"},
      {"web3-0.ini", "dynamickeyword", "0", "1,5,..\\"},
      {"web3-0.ini", "dynamickeyword", "3", "1,5,/.."},
      {"web3-0.ini", "dynamickeyword", "4", "<none>"}},
     {}},
    {"traversal all off",
     [](UpgradeTest& t) { t.write_old("3.ini", TRAVERSAL_OFF); },
     true,
     {{"web3-0.ini", "dynamickeyword", "0", "0,0,..\\"}, {"web3-0.ini", "dynamickeyword", "2", "0,0,../"}},
     {}},
    {"encoding abuse in headers",
     [](UpgradeTest& t) {
       // Key 4 comes after the four traversal patterns, which have the keys 0 to 3; the case with
       // traversal in URL and headers therefore expects no key 4.
       t.write_old("3.ini", "[Misc]\r\nProtect against Encoding Abuse Exploits in Headers=1\r\n");
     },
     true,
     {{"web3-0.ini", "Protect", "EAE_Header", "1"}, {"web3-0.ini", "dynamickeyword", "4", "1,7,%U"}},
     {}},
    // The new policy reads no page file: an old page of the site's own is told per site, and
    // only the report flag carries.
    {"error pages",
     [](UpgradeTest& t) {
       // Both pages are the old root's Veyrguard.html, and no skip line is expected for this site.
       // Enable404Log=0 is what remains, as the leading 0 of "0,1,".
       t.write_old("1.ini",
                   "[Files]\r\nErrorFile=%OLD%/Veyrguard.html\r\nEnable404Log=0\r\n"
                   "ErrorFile406=%OLD%/Veyrguard.html\r\n");
       // These pages are the site's own, one below the old root and one elsewhere. The values come
       // out the same as for site 1, but each page has its own skip line.
       t.write_old("3.ini",
                   "[Files]\r\nErrorFile=%OLD%/Missing.htm\r\nEnable404Log=0\r\n"
                   "ErrorFile406=/srv/e/406.htm\r\n");
     },
     true,
     {{"web1-0.ini", "Errors", "404file", "0,1,"},
      {"web1-0.ini", "Errors", "406file", "<none>"},
      {"web3-0.ini", "Errors", "404file", "0,1,"},
      {"web3-0.ini", "Errors", "406file", "<none>"}},
     {"CreateURLIni:ok:%P%web1-0.ini",
      "CreateURLIni:skip:[Errors] 404file:custom page %OLD%/Missing.htm not carried, the new policy serves "
      "only its built-in page (type 1):%P%web3-0.ini",
      "CreateURLIni:skip:[Errors] 406file:custom page /srv/e/406.htm not carried, the new policy serves only "
      "its built-in page (type 1):%P%web3-0.ini",
      "CreateURLIni:ok:%P%web3-0.ini"}},
    {"FrontPage and Outlook Web Access",
     [](UpgradeTest& t) {
       // Outlook Web Access brings two addresses and FrontPage one, so the url keys run from 2 to
       // 4 after the root's 1. Key n names the policy file n-1: 4 belongs to web3-3.
       t.write_old(
           "3.ini",
           "[WebApps]\r\nAllow FrontPage Server Extensions=1\r\nEnable Outlook Web Access 2000=1\r\n");
     },
     true,
     {{"web3.ini", "url", "2", "web3-1,1,/_vti_bin"},
      {"web3.ini", "url", "3", "web3-2,1,/exchange"},
      {"web3.ini", "url", "4", "web3-3,1,/mbx"},
      {"web3.ini", "Web Applications", "OutlookWebAccess", "1"},
      {"web3-3.ini", "IfFileExist", "Check", "0"},
      {"web3-0.ini", "Web Applications", "OutlookWebAccess", "<none>"}},
     {}},
    {"no [nextkeys]: the new key lies above the catalog's and web0's",
     [](UpgradeTest& t) { short_catalog(t.new_root() / "veyrguard.settings"); },
     true,
     {{"AllSections.ini", "All_methods", "19", "MKWORKSPACE"},
      {"AllSections.ini", "nextkeys", "methods", "20"},
      {"web1-0.ini", "Methods", "19", "1,MKWORKSPACE"}},
     {"AddNewMethod:nextkeys:methods missing; MKWORKSPACE takes 19"}},
    {"a global value that is missing leaves the site to inherit",
     [](UpgradeTest& t) {
       // Without the item in the template web0.ini has no 404file either, so the site has no
       // global value to be compared with. The entry is skipped with a log line, and the run still
       // counts as clean.
       without_item(t.new_root() / "veyrguard.settings", "Errors", "404file");
       t.write_old("3.ini", "[Files]\r\nErrorFile=/srv/e/404.htm\r\nEnable404Log=1\r\n");
     },
     true,
     {{"web3-0.ini", "Errors", "404file", "<none>"}},
     {"CreateURLIni:skip:web0.ini has no [Errors] 404file:%P%web3-0.ini", "CreateURLIni:ok:%P%web3-0.ini"}},
    {"a console language with accented letters still gets every high-bit number",
     [](UpgradeTest& t) { t.host.localeId = "40C"; },
     true,
     {{"web0.ini", "Shellcode", "Header", high_bits("1")}},
     {}},
    {"a URL policy that cannot be written",
     [](UpgradeTest& t) { testsupport::write_text(t.policies() / "web1-0.ini" / "x", ""); },
     false,
     {{"web3.ini", "url", "1", "web3-0,0,/"}},
     {"CreateURLIni:exit:failed:%P%web1-0.ini", "CreateNewPolicy:CreateURLIni:err:%P%web1.ini",
      "PerformUpgrade:exit:failed:1 sites"}},
};

// Runs each row of CASES in this process, on a fixture of its own. The log is therefore read from
// `host` and not from Upgrade.log.
class UpgradeEdge : public UpgradeTest, public ::testing::WithParamInterface<Case> {
 protected:
  // %P% includes the closing slash, as ctx.destPolicies does, so the table writes "%P%web1-0.ini"
  // without one between.
  std::string filled(const std::string& text) const {
    return policy::replace_all(policy::replace_all(text, "%OLD%", old_root().string()), "%P%",
                               policies().string() + "/");
  }
};

TEST_P(UpgradeEdge, Converts) {
  const Case& c = GetParam();
  c.setup(*this);
  // A false result does not mean that nothing was written: when web1-0.ini cannot be written, the
  // checks still expect site 3 to be converted. So the checks run for failed upgrades too.
  EXPECT_EQ(upgrade(), c.clean);
  for (const Check& check : c.checks)
    EXPECT_EQ(value(check.file, check.section, check.key), filled(check.value))
        << check.file << " [" << check.section << "] " << check.key;
  std::vector<std::string> logged;
  for (const std::string& line : c.logged) logged.push_back(filled(line));
  EXPECT_TRUE(in_order(host.lines, logged));
}

INSTANTIATE_TEST_SUITE_P(Cases, UpgradeEdge, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // and no name twice. "GET off, get on" becomes "GEToffgeton"; names in
                           // CASES must still differ once spaces and punctuation are dropped.
                           std::string name;
                           // The cast to unsigned char is needed because std::isalnum is undefined
                           // for negative values, which a plain char can have.
                           for (char ch : std::string(param.param.name))
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           return name;
                         });

// Calls AddWebSite directly, without a run. The first site of an id wins: the second is logged as
// an error and changes neither the description nor the path.
TEST_F(UpgradeTest, SecondSiteOfOneIdIsNotAdded) {
  importer::AddWebSite(ctx, "First", "1", "/a");
  importer::AddWebSite(ctx, "Second", "1", "/b");
  EXPECT_EQ(ctx.g.gWebSites->count(), 1u);
  EXPECT_TRUE(host.logged_prefix("AddWebSite:Err:"));
  // The cast is unchecked, so it relies on AddWebSite storing a Dictionary under the id.
  auto record = std::static_pointer_cast<dispatch::Dictionary>(ctx.g.gWebSites->item("1").object());
  EXPECT_EQ(record->item("DESCRIPTION").text(), "First");
  EXPECT_EQ(record->item("PATH").text(), "/a");
}

// Goes further than the "no site" case, which looks at one file: here not even the policies folder
// may appear.
TEST_F(UpgradeTest, NoSiteWritesNothing) {
  write_sites({});
  EXPECT_FALSE(upgrade());
  EXPECT_FALSE(fs::exists(policies()));
}

// A program run that fails says why on standard error, in the words of the
// last line it gave Upgrade.log: without the new root's settings template
// (web0.ini cannot be built), and with no web site at all.
TEST_F(UpgradeTest, FailedProgramRunSaysItsReasonOnStandardError) {
  // The /dest root needs its policies folder to be accepted, so that the run gets as far as the
  // upgrade and fails there.
  fs::create_directories(policies());
  // The arrangements add up, as both runs share one fixture: the template is still gone in the
  // second. That run ends earlier all the same, because the sites are read before web0.ini is
  // built.
  struct Case {
    const char* label;
    std::function<void()> arrange;
  } cases[] = {
      {"no settings template", [&] { fs::remove(new_root() / "veyrguard.settings"); }},
      {"no web site", [&] { write_sites({}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.arrange();
    // Exit code 1 stands for an upgrade that ran and failed.
    ASSERT_EQ(run_program({"/src=" + old_root().string(), "/dest=" + new_root().string()}), 1);
    // The log holds the lines of both runs by the second round, but its last line is from the
    // latest run, as is all of import.err, so the two can be compared.
    const std::vector<std::string> log = program_log();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(
        program_errors().find("vg-import: the upgrade failed: " + log.back() + " (the run is logged in " +
                              (sysroot.path() / "bin" / "Upgrade.log").string() + ")\n"),
        std::string::npos)
        << program_errors();
  }
}

}  // namespace
