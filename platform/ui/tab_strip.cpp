// The tab strip's captions and selection.
#include "platform/ui/tab_strip.h"

#include <stdexcept>

namespace ui {

TabStrip::TabStrip() : Widget("TabStrip") {
  field("Visible", Visible);
  field("Left", Left);
  field("Top", Top);
  field("Width", Width);
  field("Height", Height);
}

// The caller can assign the caption through this reference, but must not hold it across tabs_add,
// which may move the strings.
std::string& TabStrip::tab_caption(int i) {
  if (i < 1 || i > tabs_count()) throw std::out_of_range("tab " + std::to_string(i));
  return captions_[i - 1];
}

bool TabStrip::user_click(int i) {
  if (i < 1 || i > tabs_count()) return false;
  // The handler in Click already finds the new selection.
  selected_ = i;
  if (Click) Click();
  return true;
}

}  // namespace ui
