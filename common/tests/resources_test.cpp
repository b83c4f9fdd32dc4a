// Language and OEM resources: the console's language with its fallback,
// the font from strings 102/103, the template's tag texts and the fonts
// applied to widgets.
#include "common/resources.h"

#include <gtest/gtest.h>

#include "common/testing/fake_host.h"
#include "platform/dispatch/client.h"
#include "platform/resources/resource_servers.h"
#include "platform/testsupport/temp_sysroot.h"
#include "platform/ui/widget.h"

namespace common {
namespace {

// Each test builds its language tables as files under the sysroot and registers them before
// calling LLR, which picks one by the host's localeId and fills g. The host is declared before g,
// so g, which keeps a pointer to it, is destroyed first.
class ResourcesTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override { g.gHost = &host; }
  // Registers a language server for `locale` with the given table.
  void language(const std::string& locale, const std::string& table) {
    // The file is named after the locale, so a second call for the same locale overwrites the
    // first table and registers it again; the font size test relies on this. A failed ASSERT here
    // leaves only this helper, not the calling test.
    std::string path = (sysroot.path() / (locale + ".strings")).string();
    testsupport::write_text(path, table);
    ASSERT_TRUE(resources::register_resource_server(ResourceProgId(LANGUAGE_PREFIX, locale), path));
  }

  testing::FakeHost host;
  Globals g;
};

TEST_F(ResourcesTest, TheConsolesLanguageIsUsedAndMissingFallsBackTo409) {
  // The literal is split after \xa9 because a hex escape takes in every hex digit that follows:
  // joined up, the c of "curit" would become part of the escape.
  language("40C",
           "102=Arial\n103=9\n200=S\xc3\xa9"
           "curit\xc3\xa9\n");
  language("409", "102=Tahoma\n103=8\n200=Security\n");
  host.localeId = "40C";
  EXPECT_TRUE(LLR(g));
  EXPECT_EQ(g.gLocalID, "40C");
  EXPECT_EQ(g.gFontName, "Arial");
  EXPECT_EQ(g.gFontSize, 9);
  EXPECT_EQ(GetResourceString(g, 200),
            "S\xc3\xa9"
            "curit\xc3\xa9");
  EXPECT_TRUE(host.logged("LLR:CO:VGRD_MS_RS40C.clsResources"));

  // A fresh Globals keeps the first load's values from satisfying these checks. No table is
  // registered for 407, so the locale and the font must both come from 409.
  Globals other;
  other.gHost = &host;
  host.localeId = "407";
  EXPECT_TRUE(LLR(other));
  EXPECT_EQ(other.gLocalID, "409");
  EXPECT_EQ(other.gFontName, "Tahoma");
  EXPECT_TRUE(host.logged("LDR:enter"));
  EXPECT_TRUE(host.scripted.shown().empty());  // no message for the fallback
}

TEST_F(ResourcesTest, AMalformedLocaleFallsBackTo409) {
  language("409", "200=Security\n");
  // An id with path characters ends like a language without a table: LLR still succeeds, on 409.
  host.localeId = "../../x";
  EXPECT_TRUE(LLR(g));
  EXPECT_EQ(g.gLocalID, "409");
}

TEST_F(ResourcesTest, FontSizeRoundsHalfToEvenAndReadsOddTextAsZero) {
  // Ties go to the even neighbour, so 9.5 gives 10 but 8.5 gives 8. Text without a leading number
  // gives 0, and "12pt" keeps its leading 12. 99999 and -40000 lie outside the int16_t range of
  // -32768 to 32767 and give 0 instead of a wrapped value.
  const std::pair<const char*, int16_t> cases[] = {
      {"9.5", 10}, {"8.5", 8}, {"large", 0}, {"12pt", 12}, {"99999", 0}, {"-40000", 0},
  };
  for (const auto& [text, size] : cases) {
    language("409", std::string("102=Tahoma\n103=") + text + "\n");
    // The log is emptied each round so that the absence of "LDR:enter" below speaks for this load
    // alone.
    host.lines.clear();
    Globals fresh;
    fresh.gHost = &host;
    EXPECT_TRUE(LLR(fresh)) << text;
    EXPECT_EQ(fresh.gFontSize, size) << text;
    EXPECT_FALSE(host.logged("LDR:enter")) << text;  // the console's own language served
  }
}

TEST_F(ResourcesTest, Without409TheManagerShowsWhyAndFails) {
  // Neither 40C nor 409 has a table here, so the fallback fails too. The application title is
  // still set, because the message box needs one when no string can be read.
  host.localeId = "40C";
  EXPECT_FALSE(LLR(g));
  EXPECT_EQ(g.gAppTitle, "Site Security");
  EXPECT_EQ(g.gLocalID, "409");
  // An ASSERT, since the next lines index the first box and must not run when there is none.
  ASSERT_EQ(host.scripted.shown().size(), 1u);
  EXPECT_EQ(host.scripted.shown()[0].text, "Cannot locate language resource file.");
  EXPECT_EQ(host.scripted.shown()[0].title, "Site Security");
  EXPECT_TRUE(host.logged("LLR:err:Cannot locate language resource file."));
  // Looking up a string with no table loaded gives empty text instead of raising an error.
  EXPECT_EQ(GetResourceString(g, 200), "");
}

TEST_F(ResourcesTest, OemServerIsOptional) {
  // A missing OEM server is an ordinary outcome: false, one log line and an empty gOEMResources.
  EXPECT_FALSE(LoadORes(g));
  EXPECT_TRUE(host.logged("LoadORes:None"));
  EXPECT_FALSE(g.gOEMResources);
  testsupport::write_text(sysroot.path() / "resources" / "VGRD_OEM_RS.clsOEMResources.strings", "1=Brand\n");
  // No path is passed this time, so the table has to lie in the sysroot's resources folder under
  // the server's own name.
  ASSERT_TRUE(resources::register_resource_server(OEM_PROG_ID));
  EXPECT_TRUE(LoadORes(g));
  EXPECT_TRUE(g.gOEMResources);
}

// The sections cover the awkward cases: one tag under two names, a section with no tag and an
// empty help file, a repeated name with another tag and help file, an empty title tag, and 3010
// used both as a title tag and as a key's tagid.
constexpr const char* TEMPLATE = R"(<site><sections>
  <section><sectionname>Methods</sectionname><sectiontag>3001</sectiontag><helpfile>methods.htm</helpfile>
    <fields><field><titletag>3010</titletag></field><field><titletag></titletag></field></fields>
    <staticitems><item><key tagid="3010">GET</key></item><item><key tagid="3020">POST</key></item></staticitems>
  </section>
  <section><sectionname>Keywords</sectionname><sectiontag>3001</sectiontag></section>
  <section><sectionname>Folders</sectionname><helpfile></helpfile></section>
  <section><sectionname>Methods</sectionname><sectiontag>3002</sectiontag><helpfile>other.htm</helpfile></section>
</sections></site>)";

TEST_F(ResourcesTest, InitresourceResolvesEveryTagOnce) {
  language("409", "3001=Request methods\n3002=Second\n3010=Verb\n3020=Post verb\n");
  // The language must be loaded before initresource, which turns the template's tags into captions
  // by looking them up in that table.
  ASSERT_TRUE(LLR(g));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(TEMPLATE));
  // The repeated "Methods" section is logged as an error but does not make the call fail. Its
  // first caption and help file stay, while its tag 3002 still gets an entry among the section
  // titles.
  EXPECT_TRUE(initresource(g, doc));
  // A repeated tag captions both sections; a section without a tag is captioned by its name.
  EXPECT_EQ(g.gTabTitles->item("Methods"), dispatch::Variant("Request methods"));
  EXPECT_EQ(g.gTabTitles->item("Keywords"), dispatch::Variant("Request methods"));
  EXPECT_EQ(g.gTabTitles->item("Folders"), dispatch::Variant("Folders"));
  EXPECT_EQ(g.gTabTitles->count(), 3u);
  EXPECT_TRUE(host.logged_prefix("initresource:err:"));  // the repeated section name
  // A title tag and a static key's tag with one number share one entry.
  EXPECT_EQ(g.gSectionTitles->keys(), (std::vector<dispatch::Variant>{"3001", "3002", "3010", "3020"}));
  EXPECT_EQ(GetSectionTitle(g, "3010"), "Verb");
  EXPECT_EQ(GetSectionTitle(g, "4444"), "");
  // Four sections leave one help entry: "Keywords" has no help file, that of "Folders" is empty,
  // and the second "Methods" does not replace the first.
  EXPECT_EQ(g.gHelpFiles->keys(), (std::vector<dispatch::Variant>{"Methods"}));
  EXPECT_EQ(g.gHelpFiles->item("Methods"), dispatch::Variant("methods.htm"));
  EXPECT_TRUE(host.logged("initresource:exit:ok"));
}

class TabControl : public ui::Widget {
 public:
  // The extra font is published by name, which is how the font code reaches it beside the widget's
  // ordinary font.
  TabControl() : Widget("ActiveTabs") { font_member("FontSelectedTab", selected); }
  ui::Font selected;
};

class Grid : public ui::Widget {
 public:
  // The same arrangement under a different member name, so the font code has to try both names on
  // the controls it visits.
  Grid() : Widget("GridEX") { font_member("ColumnHeaderFont", header); }
  ui::Font header;
};

// An object without any font member.
class Plain : public dispatch::TableObject {
 public:
  // The published Name is what identifies this object in the error line expected at the end of the
  // font test.
  Plain() : TableObject("Timer") { field("Name", name); }
  std::string name = "tmr";
};

TEST_F(ResourcesTest, FontsReachEveryControlThatHasThem) {
  g.gFontName = "Arial";
  g.gFontSize = 11;
  auto control = std::make_shared<ui::Widget>("ManageSites");
  auto tabs = std::make_shared<TabControl>();
  tabs->name = "tabSectionTabs";
  auto grid = std::make_shared<Grid>();
  grid->name = "grid";
  auto label = std::make_shared<ui::Widget>("Label");
  label->name = "lblStatus";
  control->add_control(tabs);
  control->add_control(grid);
  control->add_control(label);

  // The object fetched here is the control's own font, not a copy: what SetFontAttr writes to it
  // shows up in control->font. It is then handed on for the child controls.
  auto ownFont = dispatch::object_of(dispatch::get(control, "Font"));
  SetFontAttr(g, ownFont);
  EXPECT_EQ(control->font.Name, "Arial");
  SetControlFonts(g, dispatch::object_of(dispatch::get(control, "Controls")), ownFont);
  EXPECT_EQ(tabs->font.Name, "Arial");
  EXPECT_EQ(tabs->selected.Name, "Arial");
  EXPECT_EQ(tabs->selected.Size, 11);
  EXPECT_EQ(grid->header.Name, "Arial");
  EXPECT_EQ(label->font.Size, 11);

  // A dialog and its controls; a control without font members is skipped.
  auto dialog = std::make_shared<ui::Widget>("frmEdit");
  auto button = std::make_shared<ui::Widget>("CommandButton");
  dialog->add_control(button);
  SetDefaultFont(g, dialog);
  SetFormFonts(g, dialog, dialog);
  EXPECT_EQ(button->font.Name, "Arial");
  EXPECT_EQ(button->font.Size, 11);
  // Neither pass logged anything, although the label and the button lack the tab and grid fonts: a
  // missing optional font member is not an error.
  EXPECT_TRUE(host.lines.empty());

  auto plain = std::make_shared<Plain>();
  // Here the font itself is missing. The error is caught inside SetDefaultFont and logged with the
  // object's name, so the caller goes on.
  SetDefaultFont(g, plain);
  EXPECT_TRUE(host.logged_prefix("SetDefaultFont:err:tmr:Object doesn't support this property or method"));
}

}  // namespace
}  // namespace common
