// Folders of a site: restricted paths, the folders a site file lists, the
// metabase walks, the physical folder of a directory, and node expansion.
#include "policy/folders.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "store_fixture.h"

namespace {

using policytest::MetabaseDir;
using testsupport::write_text;

// The tests describe folders in policy files or in a metabase, run one of the folder functions and
// compare the tables it leaves in the store. dir() makes real folders, site() and write_metabase()
// describe them, and mb() names the metabase node where a walk or lookup begins. Walks put their
// finds in newFolders, which collected() turns into "state,path" texts and which is cleared
// between walks. The restricted and existing tables are results in the loading tests but input to
// the walks.
class FoldersTest : public policytest::StoreTest {
 protected:
  // Creates the folder as well as naming it, because the walks keep only folders that are on disk.
  // Calling it again with the same name is harmless, so expectations use it to spell a path.
  std::string dir(const std::string& name) {
    std::filesystem::path path = sysroot.path() / name;
    std::filesystem::create_directories(path);
    return path.string();
  }
  // Site 1 rooted at "root", with `dirs` below.
  void site(std::vector<MetabaseDir> dirs) { write_metabase({{"1", "Main", dir("root")}}, dirs); }
  std::string mb(const std::string& below) { return store->metabasePath + "/1/" + below; }
  std::vector<std::string> collected() {
    std::vector<std::string> out;
    for (const auto& [index, folder] : store->newFolders) out.push_back(folder.state + "," + folder.path);
    return out;
  }
};

TEST_F(FoldersTest, StateAndPathEntriesAreReadByPosition) {
  struct Case {
    const char* name;
    const char* format;
    const char* section;
    std::vector<std::string> table;  // path=state in order
  };
  // The format decides which part is the state, so the word "state" inside /state/x misleads
  // nothing. Lines with too few or too many parts are dropped and reading goes on. /A repeats /a
  // without regard to case, so the first state 0 stays and /c is still read. A packed state is
  // tested against bit value 1: 2 lacks that bit and gives 0, 1 gives 1.
  const Case cases[] = {
      {"plain", "key=state,path", "0=1,/a\r\n1=0,/b\r\n", {"/a=1", "/b=0"}},
      {"path holding state", "key=path,state", "0=/state/x,1\r\n", {"/state/x=1"}},
      {"one part names no path", "key=state,path", "0=1\r\n1=1,/b\r\n", {"/b=1"}},
      {"too many parts", "key=state,path", "0=1,/a,b\r\n1=1,/b\r\n", {"/b=1"}},
      {"duplicates keep the first and read on",
       "key=state,path",
       "0=0,/a\r\n1=1,/A\r\n2=1,/c\r\n",
       {"/a=0", "/c=1"}},
      {"packed state", "key=state+x,path", "0=2,/a\r\n1=1,/b\r\n", {"/a=0", "/b=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both loaders take their format from this one section description, even the one that reads
    // [Folders] from the site's file.
    auto tmpl =
        template_from(std::string("<site><sections><section><sectionname>Restricted Paths</sectionname>"
                                  "<fields><field><fieldname>state</fieldname><type>BITVAL</type>"
                                  "<Bitval>1</Bitval></field></fields><readwriteformat>") +
                      c.format + "</readwriteformat></section></sections></site>");
    write_text(store->web0Ini, std::string("[Restricted Paths]\r\n") + c.section);
    write_text(policies() / "web1.ini", std::string("[Folders]\r\n") + c.section);
    store->currentWebIni = policies() / "web1.ini";
    policy::webs::LoadRestricted(*store, *tmpl);
    policy::webs::LoadExistingVitual(*store, *tmpl);
    // The tables are not cleared between cases, so an exact match also shows that each load
    // replaces what the last one left.
    for (const auto* table : {&store->restrictedPaths, &store->existingFolders}) {
      std::vector<std::string> entries;
      for (const auto& [path, state] : *table) entries.push_back(path + "=" + state);
      EXPECT_EQ(entries, c.table);
    }
  }
}

TEST_F(FoldersTest, WithoutTheRestrictedPathsSectionTablesStayAsTheyWere) {
  store->existingFolders.insert("/kept", "1");
  store->restrictedPaths.insert("/kept", "1");
  write_text(store->web0Ini, "[Restricted Paths]\r\n0=1,/a\r\n");
  // The file has a readable line, but without the section's description there is no format to read
  // it by, so both loaders must leave before they touch their tables.
  auto tmpl = template_from("<site><sections/></site>");
  policy::webs::LoadRestricted(*store, *tmpl);
  policy::webs::LoadExistingVitual(*store, *tmpl);
  EXPECT_TRUE(store->existingFolders.contains("/kept"));
  EXPECT_TRUE(store->restrictedPaths.contains("/kept"));
}

TEST_F(FoldersTest, RestrictedPathsMatchAnywhereWithoutCase) {
  store->restrictedPaths.insert("/Install", "1");
  store->restrictedPaths.insert("/off", "0");
  struct Case {
    const char* path;
    bool restricted;
  };
  // The restricted text may stand anywhere in the path, as in /srv/INSTALL. /off is listed with
  // state 0, and such an entry restricts nothing.
  const Case cases[] = {{"/Install/help", true},
                        {"/install/help", true},
                        {"/srv/INSTALL", true},
                        {"/off/x", false},
                        {"/other", false}};
  for (const Case& c : cases)
    EXPECT_EQ(policy::webs::IsRestrictedPath(*store, c.path), c.restricted) << c.path;
}

TEST_F(FoldersTest, WalksCollectExistingFoldersOnce) {
  std::string a = dir("a");
  std::string b = dir("b");
  std::string comma = dir("x,y");
  site({{"1/Root", "va", "IIsWebVirtualDir", a},
        {"1/Root", "va2", "IIsWebVirtualDir", a},  // the same folder twice
        {"1/Root", "gone", "IIsWebVirtualDir", sysroot.path().string() + "/gone"},
        {"1/Root/va", "sub", "IIsWebVirtualDir", b},
        {"1/Root", "c", "IIsWebVirtualDir", comma},
        {"1/Root", "fs", "IIsFilters", a}});
  // A restricted folder is still collected, but with state 0 instead of 1.
  store->restrictedPaths.insert(b, "1");
  store->existingFolders.insert(dir("root"), "1");
  store->existingFolders.insert(a, "0");

  // Only b is new here. The root folder and a are in existingFolders, where a's state 0 makes no
  // difference; "gone" is not on disk; the comma in "x,y" would split a "state,path" line into too
  // many parts; and IIsFilters is no folder type. b is found although it lies one level further
  // down.
  policy::webs::GNVF(*store, mb("Root"), true);
  EXPECT_EQ(collected(), std::vector<std::string>{"0," + b});

  store->newFolders.clear();
  // This walk does not look at existingFolders, so the root's folder and a come back too, a only
  // once although two virtual directories point to it.
  policy::webs::GetVirtual(*store, mb("Root"), true);
  EXPECT_EQ(collected(), (std::vector<std::string>{"1," + dir("root"), "1," + a, "0," + b}));

  store->newFolders.clear();
  policy::webs::GNVF(*store, mb("Root/va"), false);
  EXPECT_EQ(collected(), std::vector<std::string>{"0," + b});
  // The walks let the host handle its messages on the way, so a long walk does not hold up the
  // user interface.
  EXPECT_GT(host.pumps, 0);
}

TEST_F(FoldersTest, PhysicalFolderOfADirectory) {
  std::string v = dir("v");
  dir("v/d");
  dir("vr");
  site({{"1/Root", "v", "IIsWebVirtualDir", v},
        {"1/Root/v", "d", "IIsWebDirectory", ""},
        {"1/Root/v", "missing", "IIsWebDirectory", ""},
        {"1/Root/v/missing", "deeper", "IIsWebDirectory", ""},
        {"1/Root", "reg", "IIsWebDirectory", ""}});
  // Only the text before the first comma of a virtual-root value is the folder; ",,1" must not end
  // up in the path.
  ASSERT_TRUE(platform::write_registry_string(policy::webs::VIRTUAL_ROOTS_KEY, "/reg", dir("vr") + ",,1"));
  ASSERT_TRUE(platform::write_registry_string(policy::webs::VIRTUAL_ROOTS_KEY, "/v/missing", "/nowhere,,1"));
  struct Case {
    std::string below;
    std::string path;
  };
  // A directory without a path of its own takes its parent's folder plus its name, so Root/v/d
  // becomes v + "/d". For "missing" the result is given although no such folder is on disk, but
  // one level below it the answer is empty. A node the metabase does not have gives an empty text
  // as well.
  const Case cases[] = {
      {"Root/v", v},
      {"Root/v/d", v + "/d"},
      {"Root/reg", dir("vr")},             // not below a folder: the virtual-root value
      {"Root/v/missing", v + "/missing"},  // the value names no folder: the climbed path
      {"Root/v/missing/deeper", ""},
      {"Root/nothing", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(policy::webs::GP(*store, mb(c.below)), c.path) << c.below;
  // A root without a folder ends the climb.
  write_metabase({{"1", "Main"}}, {{"1/Root", "d", "IIsWebDirectory", ""}});
  // The result must be empty and not "/d", which would point at the top of the disk.
  EXPECT_EQ(policy::webs::GP(*store, mb("Root/d")), "");
  EXPECT_EQ(policy::webs::GP(*store, mb("Root")), "");
}

TEST_F(FoldersTest, ExpandedNodeListsFoldersAndVirtualDirectories) {
  std::string v = dir("root/v");
  dir("root/d");
  site({{"1/Root", "v", "IIsWebVirtualDir", v},
        {"1/Root", "d", "IIsWebDirectory", ""},
        {"1/Root", "remote", "IIsWebVirtualDir", "/nowhere"},
        {"1/Root", "nodir", "IIsWebDirectory", ""}});
  // Stands for an item listed earlier. HandlePath meets "v" again and must keep this path, key and
  // image.
  store->metabaseItems.insert("v", policy::WebItem{"v", "/first", "k", 1, "p"});
  policy::webs::HandlePath(*store, mb("Root"), "", "Web1");
  std::vector<std::string> items;
  for (const auto& [name, item] : store->metabaseItems) {
    items.push_back(item.itemName + "|" + item.path + "|" + item.key + "|" + std::to_string(item.image));
  }
  // "nodir" is left out because root/nodir is not on disk, while the virtual directory "remote" is
  // listed although its folder does not exist here. A key is the parent's key, the character 0x7f
  // and the name. The literal is split after \x7f because the d that follows is a hex digit and
  // would be read as part of the escape; the r of "remote" is not, so that one needs no split.
  EXPECT_EQ(items, (std::vector<std::string>{"v|/first|k|1",
                                             "d|" + dir("root") +
                                                 "/d|Web1\x7f"
                                                 "d|1004",
                                             "remote|/nowhere|Web1\x7fremote|1004"}));
}

}  // namespace
