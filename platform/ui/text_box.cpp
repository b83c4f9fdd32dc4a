// The text box's members.
#include "platform/ui/text_box.h"

namespace ui {

TextBox::TextBox() : Widget("TextBox") {
  field("Text", Text);
  field("Visible", Visible);
  field("Left", Left);
  field("Top", Top);
  field("Width", Width);
  field("Height", Height);
}

}  // namespace ui
