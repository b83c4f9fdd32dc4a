// The widget base through late binding: name, fonts and child controls.
#include "platform/ui/widget.h"

#include <gtest/gtest.h>

#include "platform/dispatch/client.h"

namespace ui {
namespace {

using dispatch::Variant;

// A widget with a second font, registered by name in its constructor, so that late-bound calls can
// reach a member the base class lacks.
class TabControl : public Widget {
 public:
  TabControl() : Widget("ActiveTabs") { font_member("FontSelectedTab", selectedTabFont); }
  Font selectedTabFont;
};

TEST(Widget, FontsAreReachedByNameAndByObject) {
  auto form = std::make_shared<Widget>("Form");
  // add_control hands back the base type; the cast gives access to selectedTabFont, so the test
  // can compare the field with what was written by name.
  auto tabs = std::static_pointer_cast<TabControl>(form->add_control(std::make_shared<TabControl>()));
  tabs->name = "tabSectionTabs";
  dispatch::put(form, "FontName", "Tahoma");
  // Lower case on purpose: member names match whatever their case.
  dispatch::put(form, "fontsize", 9);
  EXPECT_EQ(form->font.Name, "Tahoma");
  EXPECT_EQ(form->font.Size, 9);

  // The object is a live view of the widget's font. Writing Name and Size through it changes
  // selectedTabFont itself.
  auto selected = dispatch::object_of(dispatch::get(tabs, "FontSelectedTab"));
  dispatch::put(selected, "Name", "Arial");
  dispatch::put(selected, "Size", 10.5);
  EXPECT_EQ(tabs->selectedTabFont.Name, "Arial");
  EXPECT_EQ(tabs->selectedTabFont.Size, 10.5);
  // Assigning a font object copies it.
  dispatch::put(tabs, "Font", dispatch::get(form, "Font"));
  EXPECT_EQ(tabs->font.Name, "Tahoma");
  // A widget without the member answers 438, which font helpers skip.
  EXPECT_EQ(dispatch::attempt([&] { dispatch::get(form, "FontSelectedTab"); }).number, 438);
}

TEST(Widget, ControlsEnumerateAndIndex) {
  auto form = std::make_shared<Widget>("Form");
  form->add_control(std::make_shared<Widget>("CommandButton"))->name = "cmdOK";
  form->add_control(std::make_shared<Widget>("TextBox"))->name = "txtText";
  auto controls = dispatch::object_of(dispatch::get(form, "Controls"));
  EXPECT_EQ(dispatch::get(controls, "Count"), Variant(2));
  auto items = dispatch::enumerate(controls);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(dispatch::get(dispatch::object_of(items[1]), "Name"), Variant("txtText"));
  // The empty member name calls the default member, which takes a control's name in any case as
  // well as a number.
  EXPECT_EQ(dispatch::get(dispatch::object_of(dispatch::get(controls, "", {"CMDOK"})), "Name"),
            Variant("cmdOK"));
  // Only two controls exist, so index 5 fails with error 9 instead of giving an empty result.
  EXPECT_EQ(dispatch::attempt([&] { dispatch::get(controls, "Item", {5}); }).number, 9);
}

TEST(Widget, AFontObjectKeepsItsWidgetAlive) {
  dispatch::ObjectRef font;
  {
    auto label = std::make_shared<Widget>("Label");
    // label is the only other owner and ends with this block, so the font object itself has to
    // keep the widget alive for the writes below.
    font = dispatch::object_of(dispatch::get(label, "Font"));
  }
  dispatch::put(font, "Name", "Courier");  // no use after free under the sanitizer
  EXPECT_EQ(dispatch::get(font, "Name"), Variant("Courier"));
}

}  // namespace
}  // namespace ui
