// Generation of single policy files from small templates: header lines,
// section selection, packed bit fields, placeholders, actions and companions.
#include "policy/generate_files.h"

#include <gtest/gtest.h>

#include "policy/policy_file_io.h"
#include "store_fixture.h"

namespace {

using policy::WebSite;
using testsupport::read_text;

// Most tests wrap a few sections of XML in a template, let BuildWeb write out.ini for a made-up
// site and compare the whole text, so an extra line or a changed order fails too. The expected
// texts follow the way a file is built: a header chosen by the site name, then each selected
// section with its static items, the lines its actions add, and its companion section. build()
// returns the text and keeps the success flag in built. The remaining tests cover the all-sections
// file, the list of high character numbers and the option file.
class GenerateFilesTest : public policytest::StoreTest {
 protected:
  // Builds a file from `sections` (XML of the sections element's children) for `site`.
  std::string build(const std::string& sections, const std::string& siteName = "7",
                    const std::string& description = "Shop") {
    auto tmpl = template_from("<site><sections>" + sections + "</sections></site>");
    std::filesystem::path file = policies() / "out.ini";
    std::filesystem::remove(file);
    built = policy::webs::BuildWeb(*store, file, WebSite{siteName, description, "", true}, *tmpl);
    return std::filesystem::exists(file) ? read_text(file) : std::string("<none>");
  }
  // Kept apart from the text because a build that writes only headers still counts as a success.
  bool built = false;
};

// The three bit fields are worth 1, 2 and 4, so every combination has its own sum, and n is of
// another type. The item's field t is not described here and is written as it stands.
const char* const MASK_FIELDS =
    "<fields><field><fieldname>a</fieldname><type>BITVAL</type><Bitval>1</Bitval></field>"
    "<field><fieldname>b</fieldname><type>BITVAL</type><Bitval>2</Bitval></field>"
    "<field><fieldname>c</fieldname><type>BITVAL</type><Bitval>4</Bitval></field>"
    "<field><fieldname>n</fieldname><type>NUMBER</type></field></fields>";

// The item always carries all five fields; the format passed in rw alone decides which are
// written, in which order, and which are added up. n is "5x" to show that only the leading digits
// count.
std::string packed(const std::string& a, const std::string& b, const std::string& c, const std::string& rw) {
  return std::string("<section><sectionname>S</sectionname>") + MASK_FIELDS + "<readwriteformat>" + rw +
         "</readwriteformat><staticitems><item><key>k</key><a>" + a + "</a><b>" + b + "</b><c>" + c +
         "</c><n>5x</n><t>text</t></item></staticitems></section>";
}

// The site name is compared with its case: "WEB0" gets the global header, "web0" a site header
// like any other name. An empty description still writes the Name line. Each line break character
// becomes one blank, so \r\n leaves two blanks and a lone \n one.
TEST_F(GenerateFilesTest, HeaderNamesTheGlobalPolicyOrTheSite) {
  EXPECT_EQ(build("", "WEB0"), "[IfFileExist]\r\nCheck=1\r\n");
  EXPECT_EQ(build("", "web0"), "[web]\r\nName=Shop\r\n");
  EXPECT_EQ(build("", "3", ""), "[web]\r\nName=\r\n");
  // A line break in the server comment cannot start a line of its own.
  EXPECT_EQ(build("", "3", "A\r\n[webs]\n9=1"), "[web]\r\nName=A  [webs] 9=1\r\n");
}

TEST_F(GenerateFilesTest, PackedFieldsSumTheirBits) {
  struct Case {
    const char* a;
    const char* b;
    const char* c;
    const char* rw;
    const char* line;
  };
  // With all bits set the sum is 1 + 2 + 4 = 7. An empty text sets bit 1, and "yes" with c set
  // gives 1 + 4 = 5. In the last case b adds 2 and "5x" adds 5, which makes 7, while a and c are
  // not in the format and do not count.
  const Case cases[] = {
      {"0", "0", "0", "key=a+b+c,t", "k=0,text"},   {"1", "1", "1", "key=a+b+c,t", "k=7,text"},
      {"", "0", "0", "key=a+b+c,t", "k=1,text"},     // an empty text counts as set
      {"yes", "0", "1", "key=a+b+c,t", "k=5,text"},  // only "0" clears a bit
      {"0", "1", "0", "key=t,b+n", "k=text,7"},      // other types add their leading number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rw);
    EXPECT_EQ(build(packed(c.a, c.b, c.c, c.rw)),
              std::string("[web]\r\nName=Shop\r\n[S]\r\n") + c.line + "\r\n");
  }
}

TEST_F(GenerateFilesTest, SectionsAreChosenByGlobalAndAllSection) {
  // The position in this list becomes the section's name. S0 without a flag and S1 with 0 go to
  // sites only, S2 with 1 to the global policy only, and S3 with 2 to both. S4 is marked
  // AllSection, which keeps it out of the global file in spite of its 1 and puts it in the catalog
  // file alone.
  const char* const flags[] = {"", "<Global>0</Global>", "<Global>1</Global>", "<Global>2</Global>",
                               "<Global>1</Global><AllSection>1</AllSection>"};
  std::string sections;
  for (size_t n = 0; n < std::size(flags); ++n) {
    // The sections have no items, so the headers by themselves show which ones were chosen.
    sections += "<section><sectionname>S" + std::to_string(n) + "</sectionname>" + flags[n] +
                "<readwriteformat>key=v</readwriteformat></section>";
  }
  EXPECT_EQ(build(sections, "WEB0"), "[IfFileExist]\r\nCheck=1\r\n[S2]\r\n[S3]\r\n");
  EXPECT_EQ(build(sections, "1"), "[web]\r\nName=Shop\r\n[S0]\r\n[S1]\r\n[S3]\r\n");
  auto tmpl = template_from("<site><sections>" + sections + "</sections></site>");
  ASSERT_TRUE(policy::webs::BuildAllSections(*store, *tmpl));
  EXPECT_EQ(read_text(store->allSectionsIni), "[S4]\r\n");
}

TEST_F(GenerateFilesTest, FormatWithoutOneEqualsSignWritesTheHeaderAlone) {
  // The formats have no equals sign, two of them, or no text at all.
  for (const char* rw : {"key", "key=a=b", ""}) {
    SCOPED_TRACE(rw);
    // The section has a static item, an action and a companion, each of which could write
    // something. With an unusable format all three are skipped, the companion's header included.
    std::string section =
        std::string("<section><sectionname>url</sectionname><readwriteformat>") + rw +
        "</readwriteformat><dynamicsection>D</dynamicsection><staticitems><item><key>1</key>"
        "</item></staticitems><dynamicitems><action>GETROOTURL</action></dynamicitems></section>"
        "<dynamicsection><sectionname>D</sectionname><readwriteformat>key=v</readwriteformat>"
        "</dynamicsection>";
    EXPECT_EQ(build(section), "[web]\r\nName=Shop\r\n[url]\r\n");
    // An unusable format is not an error: the build goes on and reports success, unlike the cases
    // in FailuresLeaveNoFile.
    EXPECT_TRUE(built);
  }
}

TEST_F(GenerateFilesTest, PlaceholdersAndActions) {
  // The site has no folder, so the GETVIRTUALFOLDERS case finds none and leaves the bare section
  // header.
  write_metabase({{"7", "Shop", ""}}, {});
  std::string root = store->rootPath.string();
  struct Case {
    const char* name;
    std::string section;
    std::string lines;
  };
  // The root path is filled in at each place it occurs in a value. The next key follows the
  // highest one so far, 4 and then 5, and the section name "folders" is accepted in lower case.
  // The root URL line is made from the site name, 7 giving web7-0, and the unknown action OTHER
  // adds no line.
  const Case cases[] = {
      {"root path",
       "<section><sectionname>R</sectionname><readwriteformat>key=p</readwriteformat><staticitems>"
       "<item><key>0</key><p>1,%%ROOT_PATH%%/x,%%ROOT_PATH%%</p></item></staticitems></section>",
       "[R]\r\n0=1," + root + "/x," + root + "\r\n"},
      {"next key",
       "<section><sectionname>folders</sectionname><readwriteformat>key=p</readwriteformat>"
       "<staticitems><item><key>4</key><p>a</p></item><item><key>%%NEXTKEY%%</key><p>b</p></item>"
       "</staticitems></section>",
       "[folders]\r\n4=a\r\n5=b\r\n"},
      {"root url",
       "<section><sectionname>url</sectionname><readwriteformat>key=n</readwriteformat>"
       "<dynamicitems><action>GETROOTURL</action><action>OTHER</action></dynamicitems></section>",
       "[url]\r\n1=web7-0,0,/\r\n"},
      {"no folder found",
       "<section><sectionname>Folders</sectionname><readwriteformat>key=s,p</readwriteformat>"
       "<dynamicitems><action>GETVIRTUALFOLDERS</action></dynamicitems></section>",
       "[Folders]\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build(c.section), "[web]\r\nName=Shop\r\n" + c.lines);
  }
}

TEST_F(GenerateFilesTest, FolderLinesRunOnAfterTheHighestKey) {
  // The folder has to be on disk, or the walk would not collect it.
  std::filesystem::create_directories(sysroot.path() / "site");
  write_metabase({{"7", "Shop", (sysroot.path() / "site").string()}}, {});
  std::string text = build(
      "<section><sectionname>Folders</sectionname><readwriteformat>key=s,p</readwriteformat><staticitems>"
      "<item><key>3</key><s>1</s><p>/a</p></item><item><key>1</key><s>1</s><p>/b</p></item></staticitems>"
      "<dynamicitems><action>GETVIRTUALFOLDERS</action></dynamicitems></section>");
  // The static keys come as 3 and then 1. The folder line takes 4, one above the highest key and
  // not above the last one written, which would give 2 and in a longer list run into a key in use.
  EXPECT_EQ(text, "[web]\r\nName=Shop\r\n[Folders]\r\n3=1,/a\r\n1=1,/b\r\n4=1," +
                      (sysroot.path() / "site").string() + "\r\n");
}

TEST_F(GenerateFilesTest, FailuresLeaveNoFile) {
  struct Case {
    const char* name;
    const char* section;
  };
  // A static item without one of the format's fields fails the whole build, whereas a companion
  // item like that is only left out. %%NEXTKEY%% needs a folders section and a numeric key before
  // it, so section S and the key x both fail. A key given twice fails where a companion is named.
  // 30000 + 30000 is 60000, above 32767, the most a signed 16-bit number holds.
  const Case cases[] = {
      {"item lacks a field",
       "<section><sectionname>S</sectionname><readwriteformat>key=a,b</readwriteformat>"
       "<staticitems><item><key>1</key><a>x</a></item></staticitems></section>"},
      {"next key without folders",
       "<section><sectionname>S</sectionname><readwriteformat>key=a</readwriteformat>"
       "<staticitems><item><key>%%NEXTKEY%%</key><a>x</a></item></staticitems></section>"},
      {"next key after a name",
       "<section><sectionname>Folders</sectionname><readwriteformat>key=a"
       "</readwriteformat><staticitems><item><key>x</key><a>x</a></item>"
       "<item><key>%%NEXTKEY%%</key><a>x</a></item></staticitems></section>"},
      {"duplicate base line",
       "<section><sectionname>S</sectionname><readwriteformat>key=a</readwriteformat>"
       "<dynamicsection>D</dynamicsection><staticitems><item><key>1</key><a>x</a></item>"
       "<item><key>1</key><a>y</a></item></staticitems></section>"},
      {"sum beyond 16 bits",
       "<section><sectionname>S</sectionname><fields><field><fieldname>a</fieldname>"
       "<type>NUMBER</type></field></fields><readwriteformat>key=a+b</readwriteformat>"
       "<staticitems><item><key>1</key><a>30000</a><b>30000</b></item></staticitems>"
       "</section>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old file must not outlive a failed build either, or its text could be taken for the new
    // policy.
    testsupport::write_text(policies() / "out.ini", "old");
    auto tmpl = template_from(std::string("<site><sections>") + c.section + "</sections></site>");
    EXPECT_FALSE(
        policy::webs::BuildWeb(*store, policies() / "out.ini", WebSite{"7", "Shop", "", true}, *tmpl));
    EXPECT_FALSE(std::filesystem::exists(policies() / "out.ini"));
  }
}

TEST_F(GenerateFilesTest, CompanionSectionFollowsItsBase) {
  // The companion's items refer to these keys by name: X_ON stands for 1 and X_OFF for 0.
  const std::string base =
      "<section><sectionname>P</sectionname><readwriteformat>key=state</readwriteformat>"
      "<dynamicsection>D</dynamicsection><staticitems><item><key>X_ON</key><state>1</state></item>"
      "<item><key>X_OFF</key><state>0</state></item></staticitems></section>";
  const std::string fields =
      "<fields><field><fieldname>a</fieldname><type>BITVAL</type><Bitval>1</Bitval></field>"
      "<field><fieldname>b</fieldname><type>BITVAL</type><Bitval>8</Bitval></field></fields>";
  struct Case {
    const char* name;
    std::string rw;
    std::string items;
    std::string lines;
  };
  // Bits a and b are worth 1 and 8. X_ON in both gives 9; X_ON with X_OFF gives 1. A state placed
  // before the sum follows it: 1 for the sums 9 and 1, 0 for the sum 0, and the item's own "s" is
  // not used. Where the state comes after the sum, or the format has no sum, the word "state" is
  // written as it stands. Item 0 of the last case has no k and is left out, but item 1 is still
  // written.
  const Case cases[] = {
      {"switch names resolved", "key=state,a+b,k",
       "<item><key>0</key><state>s</state><a>X_ON</a><b>X_ON</b><k>../</k></item>"
       "<item><key>1</key><state>s</state><a>X_ON</a><b>X_OFF</b><k>%U</k></item>",
       "0=1,9,../\r\n1=1,1,%U\r\n"},
      {"state then a sum of 0", "key=state,a+b", "<item><key>0</key><a>X_OFF</a><b>0</b></item>",
       "0=0,0\r\n"},
      {"state after the sum stays", "key=a+b,state", "<item><key>0</key><a>1</a><b>0</b></item>",
       "0=1,state\r\n"},
      {"no items", "key=state,a+b", "", ""},
      {"item lacking a field is left out", "key=state,k",
       "<item><key>0</key></item><item><key>1</key><k>x</k></item>", "1=state,x\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string companion = "<dynamicsection><sectionname>D</sectionname>" + fields + "<readwriteformat>" +
                            c.rw + "</readwriteformat><staticitems>" + c.items +
                            "</staticitems></dynamicsection>";
    // A companion ends with an empty line, and without items its header and that line are still
    // written.
    EXPECT_EQ(build(base + companion),
              "[web]\r\nName=Shop\r\n[P]\r\nX_ON=1\r\nX_OFF=0\r\n[D]\r\n" + c.lines + "\r\n");
  }
}

TEST_F(GenerateFilesTest, HighBitListLeavesOutTheLanguagesLetters) {
  struct Case {
    const char* id;
    size_t count;
    int absent;
  };
  // The full list runs from 128 to 255, 128 numbers, so 40C leaves out 24 of them and 407 leaves
  // out 9. The case of the id does not matter. For 409 and an empty id nothing is left out; -1 can
  // never be in the list, so the last check holds for them without a special case.
  const Case cases[] = {{"40C", 104, 233}, {"40c", 104, 233}, {"407", 119, 223}, {"410", 108, 249},
                        {"C0A", 117, 241}, {"409", 128, -1},  {"", 128, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::vector<std::string> numbers = policy::split(policy::webs::HighBitNumbers(c.id), ',');
    EXPECT_EQ(numbers.size(), c.count);
    // Both ends stay in the list for every id tried here, so only numbers between them are left
    // out.
    EXPECT_EQ(numbers.front(), "128");
    EXPECT_EQ(numbers.back(), "255");
    // Compares whole entries after the split, so a number cannot match as part of another one.
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), std::to_string(c.absent)), 0);
  }
}

TEST_F(GenerateFilesTest, OptionFileHoldsTheDefaults) {
  ASSERT_TRUE(policy::webs::CreateOption(*store, store->optionIni));
  // The whole text is compared, so the order of the sections and keys is checked along with the
  // values.
  EXPECT_EQ(
      read_text(store->optionIni),
      "[General]\r\nRefresh=60\r\n[EventTypes]\r\nVHB=1,9\r\nVKW=1,9\r\nVLD=1,9\r\nVFE=1,6\r\nVBS=1,9\r\n"
      "VME=1,9\r\n");
  policy::testing::fail_writes_to(store->optionIni);
  // The file from the first call has to go, or the check below would find it and could not tell
  // whether the failed call left one.
  std::filesystem::remove(store->optionIni);
  EXPECT_FALSE(policy::webs::CreateOption(*store, store->optionIni));
  EXPECT_FALSE(std::filesystem::exists(store->optionIni));
  // The setting is made outside the store and has to be taken back by hand, as an empty path, so
  // that it does not reach later tests.
  policy::testing::fail_writes_to({});
}

}  // namespace
