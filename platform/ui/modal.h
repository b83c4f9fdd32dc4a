// What a person answers while the program waits: popup menus, forms shown modally, the
// open-file dialog and the folder picker. The front-end in charge (script or web page) runs
// them through the process's presenter (current_presenter.h); with none, a dialog closes
// unanswered at once.
#pragma once

#include <string>

namespace ui {

// One answer of the person: a verb ("ok", "yes", "no", "cancel", "text", "file", "menu",
// "click", "set") and its argument ("set" takes "control=value").
struct Reply {
  std::string verb;
  std::string arg;
};

class Modal {
 public:
  virtual ~Modal() = default;
  virtual const char* kind() const = 0;  // "menu", "form", "openfile", "folder"
  virtual bool waiting() const = 0;      // still open for the person
  // Applies one answer; false with a reason when it does not fit this dialog.
  virtual bool answer(const Reply& a, std::string& error) = 0;
  // Closes it as the person's Cancel or Esc would.
  virtual void dismiss() = 0;
};

// Runs the modal through the process's presenter; without one it is dismissed.
bool run_modal(Modal& modal);

}  // namespace ui
