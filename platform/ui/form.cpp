// Forms, their controls and the person's answers to a modal form.
#include "platform/ui/form.h"

#include <strings.h>

namespace ui {

const char* control_kind_name(ControlKind kind) {
  switch (kind) {
    case ControlKind::Label:
      return "label";
    case ControlKind::TextBox:
      return "textbox";
    case ControlKind::CheckBox:
      return "checkbox";
    case ControlKind::OptionButton:
      return "option";
    case ControlKind::CommandButton:
      return "button";
    case ControlKind::Frame:
      return "frame";
    case ControlKind::DriveList:
      return "drivelist";
    case ControlKind::DirList:
      return "dirlist";
  }
  // Reached only by a value outside the enumerators, which then reads as a label.
  return "label";
}

// Each control is allocated on its own, so the returned reference stays valid when later adds make
// the vector grow. Names are not checked for duplicates; control() finds the first one added.
FormControl& Form::add(ControlKind kind, std::string control_name, std::string caption) {
  auto c = std::make_unique<FormControl>();
  c->kind = kind;
  c->name = std::move(control_name);
  c->Caption = std::move(caption);
  controls_.push_back(std::move(c));
  return *controls_.back();
}

FormControl* Form::control(const std::string& control_name) {
  for (auto& c : controls_)
    if (strcasecmp(c->name.c_str(), control_name.c_str()) == 0) return c.get();
  return nullptr;
}

void Form::Load() {
  if (loaded_) return;
  // Set before OnLoad runs, so a handler that calls Load() or ShowModal() does not start the load
  // a second time.
  loaded_ = true;
  if (OnLoad) OnLoad();
}

// Closing the form does not unload it: a second ShowModal() keeps the control values and skips
// OnLoad unless Unload() came between.
bool Form::ShowModal() {
  Load();
  visible_ = true;
  return run_modal(*this);
}

void Form::Unload() {
  visible_ = false;
  if (!loaded_) return;
  // Lowered before OnUnload, so an Unload() from the handler ends at the check above; the next
  // Load() raises OnLoad again.
  loaded_ = false;
  if (OnUnload) OnUnload();
}

// Presses the first usable cancel button so that its Click handler runs as for a real cancel, then
// hides the form whatever the handler did.
void Form::dismiss() {
  std::string ignored;
  for (auto& c : controls_)
    if (c->kind == ControlKind::CommandButton && c->Cancel && c->Enabled && c->Visible) {
      user_click(c->name, ignored);
      break;
    }
  visible_ = false;
}

// The control's state changes before its handlers run, so Click and Change read the new value. A
// check box raises Change and then Click; an option button raises Click alone.
bool Form::user_click(const std::string& control_name, std::string& error) {
  FormControl* c = control(control_name);
  if (!c) {
    error = "form " + name + " has no control \"" + control_name + "\"";
    return false;
  }
  if (!c->Enabled || !c->Visible) {
    error = "control \"" + control_name + "\" is not available";
    return false;
  }
  if (c->kind == ControlKind::CheckBox) {
    c->Value = c->Value ? 0 : 1;
    if (c->Change) c->Change();
  } else if (c->kind == ControlKind::OptionButton) {
    for (auto& other : controls_)  // one option per container is on
      if (other->kind == ControlKind::OptionButton && other->container == c->container) other->Value = 0;
    // The loop above also cleared this button, so it must be turned on after the loop.
    c->Value = -1;
  }
  if (c->Click) c->Click();
  return true;
}

bool Form::user_set(const std::string& control_name, const std::string& value, std::string& error) {
  FormControl* c = control(control_name);
  if (!c) {
    error = "form " + name + " has no control \"" + control_name + "\"";
    return false;
  }
  if (!c->Enabled || !c->Visible) {
    error = "control \"" + control_name + "\" is not available";
    return false;
  }
  switch (c->kind) {
    case ControlKind::TextBox:
    case ControlKind::DriveList:
    case ControlKind::DirList:
      c->Text = value;
      if (c->Change) c->Change();
      return true;
    case ControlKind::CheckBox:
      // Clicks only when the wanted state differs, so setting "1" on a ticked box raises no event.
      // Any text but "0" means ticked.
      if ((value != "0") != (c->Value != 0)) return user_click(control_name, error);
      return true;
    case ControlKind::OptionButton:
      // "0" is accepted but changes nothing: an option goes off only when another one in its
      // container is clicked.
      return value == "0" ? true : user_click(control_name, error);
    default:
      error = "control \"" + control_name + "\" takes no value";
      return false;
  }
}

bool Form::answer(const Reply& a, std::string& error) {
  if (a.verb == "click") return user_click(a.arg, error);
  if (a.verb == "set") {
    // Splits at the first "=", so "Path=a=b" sets Path to "a=b".
    auto eq = a.arg.find('=');
    if (eq == std::string::npos) {
      error = "\"set\" takes <control>=<value>";
      return false;
    }
    return user_set(a.arg.substr(0, eq), a.arg.substr(eq + 1), error);
  }
  if (a.verb == "text") {
    for (auto& c : controls_)
      if (c->kind == ControlKind::TextBox && c->Enabled && c->Visible) return user_set(c->name, a.arg, error);
    error = "form " + name + " has no text box";
    return false;
  }
  if (a.verb == "ok" || a.verb == "cancel") {
    bool want_default = a.verb == "ok";
    // The first button with the flag is taken even if disabled or hidden; user_click then refuses
    // it and its reason reaches the caller. A successful click does not hide the form by itself,
    // that is left to the Click handler.
    for (auto& c : controls_)
      if (c->kind == ControlKind::CommandButton && (want_default ? c->Default : c->Cancel))
        return user_click(c->name, error);
    if (!want_default) {
      visible_ = false;
      return true;
    }
    error = "form " + name + " has no default button";
    return false;
  }
  error = "form " + name + " is open; it takes click, set, text, ok or cancel";
  return false;
}

}  // namespace ui
