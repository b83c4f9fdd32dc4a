// The base of every headless widget model (forms, grids, tab controls ...):
// a dispatch object with `Name`, `Font` (an object with `Name` and `Size`),
// the shortcuts `FontName` and `FontSize`, and `Controls` (its child widgets
// as a collection: `Count`, `Item(index or name)`, `_NewEnum`).
//
//   class Grid : public ui::Widget {
//    public:
//     Grid() : Widget("GridEX") { font_member("ColumnHeaderFont", columnHeaderFont); }
//     ui::Font columnHeaderFont;
//   };
//   auto form = std::make_shared<ui::Widget>("Form");
//   form->add_control(std::make_shared<Grid>())->name = "grid";
//
// Widgets are held by shared_ptr, so that a `Font` object handed out keeps
// its widget alive.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/member_table.h"

namespace ui {

// Font sizes stay numbers: there are no real fonts here.
struct Font {
  std::string Name = "MS Sans Serif";
  double Size = 8.25;
};

// A font as a dispatch object ("StdFont": `Name`, `Size`), viewing a Font
// that lives elsewhere (usually in a widget) or its own.
class FontObject : public dispatch::TableObject {
 public:
  explicit FontObject(std::shared_ptr<Font> font = std::make_shared<Font>());
  Font& font() { return *font_; }

 private:
  std::shared_ptr<Font> font_;
};

class Widget : public dispatch::TableObject {
 public:
  explicit Widget(std::string className);

  std::string name;
  Font font;
  std::vector<std::shared_ptr<Widget>> controls;

  // Adds a child and returns it.
  std::shared_ptr<Widget> add_control(std::shared_ptr<Widget> child);
  // Adds a new child of class W named `childName` and returns it.
  template <class W>
  std::shared_ptr<W> add_new_control(std::string childName) {
    auto child = std::make_shared<W>();
    child->name = std::move(childName);
    add_control(child);
    return child;
  }
  // The child named `childName` (without case), or null.
  std::shared_ptr<Widget> control(std::string_view childName) const;

 protected:
  // Publishes another font of the widget (e.g. "FontSelectedTab") as an object member.
  void font_member(std::string_view member, Font& value);
};

}  // namespace ui
