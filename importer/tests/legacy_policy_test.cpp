// Reading the previous version's policy files: each old file of the table
// is read and its ImportedPolicy compared, as JSON, with what it must give.
#include "importer/legacy_policy.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/testing/fake_host.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

using json = nlohmann::ordered_json;

// The policy as JSON; the NUL between a folder's flag and path shows as "|".
json dump(dispatch::Dictionary& policy) {
  // This object type keeps insertion order and compares by it, so a test checks the order LoadIF
  // adds entries in as well as which ones it gives.
  json out = json::object();
  for (const auto& [name, item] : policy.entries()) {
    json entries = json::object();
    for (const auto& [key, value] : importer::section(policy, name.text()).entries()) {
      std::string text = value.text();
      for (char& c : text)
        if (c == '\0') c = '|';
      entries[key.text()] = text;
    }
    out[name.text()] = entries;
  }
  return out;
}

// host stands before g because g holds its address: members are destroyed in reverse, so the host
// outlives the globals that log to it.
class LoadIFTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override { g.gHost = &host; }
  // Writes to one fixed path and fills a new dictionary on each call, so a later case replaces the
  // earlier file and inherits no entries.
  json load(const std::string& text, bool& ok) {
    std::string path = (sysroot.path() / "old" / "1.ini").string();
    testsupport::write_text(path, text);
    dispatch::Dictionary policy;
    ok = importer::LoadIF(g, path, policy);
    return dump(policy);
  }
  common::testing::FakeHost host;
  common::Globals g;
};

// All eight sections must be there even when nothing was read, in this order.
const json EMPTY = json::parse(R"({"Buffers":{},"Methods":{},"ShellCode":{},"Keywords":{},
  "Web Applications":{},"Protect":{},"Error":{},"Folders":{}})");

// INI keys compare without case, so of two keys that differ only in case
// the first is read, the second is told as skipped, and the file as a whole
// still converts.
TEST_F(LoadIFTest, OldFilesAndWhatTheyGive) {
  // Some values to trace: cmd.exe=1 has no second field and gets 15, x=0,2 keeps its 2, and abc or
  // 70000 drops the keyword. The key is the name in upper case, while the value ends with the name
  // as written. A skipped folder uses up no number: with /b,c dropped, /d becomes entry 2. Buffers
  // come in LoadIF's own order, not the file's: TransferCoding is last although Transfer-Coding
  // stands third.
  struct Case {
    const char* name;
    std::string file;
    const char* section;  // the entry compared; the others must be empty
    const char* expected;
    // The whole log of the case, in order: duplicates are told after entries refused for their
    // name or value.
    std::vector<std::string> skips;
  } cases[] = {
      {"buffers",
       "[Buffers]\nURL=1,100,200\nQuerey=1,4096\nTransfer-Coding=x\nQueryVariableLength=0,5,6\nCookie=1\n",
       "Buffers",
       R"({"URL":"1,100","Query":"1,4096","QueryVariable":"0,5","Cookie":"1,","TransferCoding":"0,"})",
       {}},
      {"methods",
       "[Methods]\nGET=1\nTRACE=1\ntrace=1\nget=0\nPROPFIND=0\nA,B=1\nx=\n",
       "Methods",
       R"({"GET":"1,GET","PROPFIND":"0,PROPFIND","X":"0,x"})",
       {"LoadIF:skip:Methods:A,B", "LoadIF:skip:Methods:trace", "LoadIF:skip:Methods:get"}},
      {"shellcode",
       "[ShellCode]\nHigh Bit Shellcode Protection in URL=1\nHigh Bit Shellcode Protection in Post Data=x\n",
       "ShellCode",
       R"({"URL":"1","Post":"0"})",
       {}},
      {"keywords",
       "[Keywords]\ncmd.exe=1\nCMD.EXE=0,2\nx=0,2\nbad=1,abc\nbig=1,70000\nWINNT=1\nwinnt=1\na,b=1\nsp=1, 3 "
       "\n",
       "Keywords",
       R"({"CMD.EXE":"1,15,cmd.exe","X":"0,2,x","SP":"1,3,sp"})",
       {"LoadIF:skip:Keywords:bad", "LoadIF:skip:Keywords:big", "LoadIF:skip:Keywords:a,b",
        "LoadIF:skip:Keywords:CMD.EXE", "LoadIF:skip:Keywords:winnt"}},
      {"web applications",
       "[WebApps]\nAllow FrontPage Server Extensions=1\n",
       "Web Applications",
       R"({"FrontpageServerExtensions":"1"})",
       {}},
      {"protect",
       "[Misc]\nProtect against Directory Traversal Exploits in URL=1\n"
       "Protect against Encoding Abuse Exploits in Post Data=0\n",
       "Protect",
       R"({"DTE_URL":"1","EAE_PostData":"0"})",
       {}},
      {"errors",
       "[Files]\nEnable404Log=1\nErrorFile=/old/Veyrguard.html\nErrorFile406=/old/blocked.htm\n",
       "Error",
       R"({"404file":"1,1,/old/Veyrguard.html","406file":"1,1,/old/blocked.htm"})",
       {}},
      {"a 404 page without its flag is not imported", "[Files]\nErrorFile=/e.htm\n", "Error", "{}", {}},
      {"folders",
       "[Paths]\n/a=1\n/b,c=1\n/d=0\n/A=0\n",
       "Folders",
       R"({"1":"1|/a","2":"0|/d"})",
       {"LoadIF:skip:Paths:/b,c", "LoadIF:skip:Paths:/A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.lines.clear();
    bool ok = false;
    json got = load(c.file, ok);
    EXPECT_TRUE(ok);
    // Replacing a key that is already there keeps its place, so the sections stay in the order of
    // EMPTY.
    json expected = EMPTY;
    expected[c.section] = json::parse(c.expected);
    EXPECT_EQ(got, expected) << got.dump();
    EXPECT_EQ(host.lines, c.skips);
  }
}

// A missing file reads like an empty one: LoadIF returns true and still adds the sections.
TEST_F(LoadIFTest, MissingFileGivesEmptyEntries) {
  dispatch::Dictionary policy;
  EXPECT_TRUE(importer::LoadIF(g, (sysroot.path() / "none.ini").string(), policy));
  EXPECT_EQ(dump(policy), EMPTY);
}

// The 200 names alone take 3490 characters; the last one is checked too, so a list cut short or
// within a name shows.
TEST_F(LoadIFTest, LongKeyListsAreReadWhole) {
  std::string file = "[Keywords]\n";
  for (int i = 0; i < 200; ++i) file += "keyword-number-" + std::to_string(i) + "=1\n";
  bool ok = false;
  json got = load(file, ok);
  EXPECT_EQ(got["Keywords"].size(), 200u);
  EXPECT_EQ(got["Keywords"]["KEYWORD-NUMBER-199"], "1,15,keyword-number-199");
}

}  // namespace
