// Forms and their controls (label, text box, check box, option button, button, frame, drive
// list, folder list). A form shown modally runs through the modal runner until it hides
// itself; the person's clicks and typing reach its controls as answers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/modal.h"
#include "platform/ui/widget.h"

namespace ui {

enum class ControlKind { Label, TextBox, CheckBox, OptionButton, CommandButton, Frame, DriveList, DirList };
const char* control_kind_name(ControlKind kind);

struct FormControl {
  ControlKind kind = ControlKind::Label;
  std::string name;
  std::string Caption;
  std::string Text;  // text box; the path of a drive or folder list
  int Value = 0;     // check box: 0 / 1; option button: 0 / -1 (True)
  bool Enabled = true;
  bool Visible = true;
  bool Default = false;                               // the button that Enter presses
  bool Cancel = false;                                // the button that Esc presses
  std::string container;                              // the frame it stands in ("" = the form)
  int Left = 0, Top = 0, Width = 1200, Height = 300;  // twips
  Font font;                                          // the font it draws its text in
  std::function<void()> Click;
  std::function<void()> Change;
};

class Form : public Widget, public Modal {
 public:
  explicit Form(std::string form_name) : Widget("Form") {
    name = std::move(form_name);
    field("Caption", Caption);
  }
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  std::string Caption;
  int Width = 4800, Height = 3600;  // twips
  std::function<void()> OnLoad;     // Form_Load, once, on Load or the first Show
  std::function<void()> OnUnload;

  FormControl& add(ControlKind kind, std::string name, std::string caption = "");
  FormControl* control(const std::string& control_name);  // by name, case ignored; null when absent
  const std::vector<std::unique_ptr<FormControl>>& controls() const { return controls_; }

  void Load();
  // Show modal: runs until the form hides itself (or the runner gives up, which hides it).
  // Returns false when it could not be answered.
  bool ShowModal();
  void Hide() { visible_ = false; }
  void Unload();
  bool visible() const { return visible_; }
  bool loaded() const { return loaded_; }

  // The person's actions on the form's controls. False with a reason when not possible.
  bool user_click(const std::string& control_name, std::string& error);
  bool user_set(const std::string& control, const std::string& value, std::string& error);

  const char* kind() const override { return "form"; }
  bool waiting() const override { return visible_; }
  // "click <control>", "set <control>=<value>", "text <t>" (first text box), "ok" (the
  // default button), "cancel" (the cancel button, else the form just hides).
  bool answer(const Reply& a, std::string& error) override;
  void dismiss() override;

 private:
  std::vector<std::unique_ptr<FormControl>> controls_;
  bool loaded_ = false;
  bool visible_ = false;
};

}  // namespace ui
