// The shared modules' host interface answered by the console object.
#include "common/console_host_context.h"

#include "platform/dispatch/client.h"
#include "platform/dispatch/conversions.h"
#include "platform/ui/current_presenter.h"

namespace common {

// The error that attempt hands back is dropped, so logging cannot break off the caller's work.
void ConsoleHostContext::log(std::string_view text) {
  dispatch::attempt([&] { dispatch::call(console_, "WriteDebugInfo", {std::string(text)}); });
}

// The assignment comes after both the read and the conversion, so an error in either leaves the
// initial false.
bool ConsoleHostContext::quiet() const {
  bool quietMode = false;
  dispatch::attempt([&] { quietMode = dispatch::CBool(dispatch::get(console_, "QuietMode")); });
  return quietMode;
}

std::string ConsoleHostContext::locale_id() const {
  std::string id;
  dispatch::attempt([&] { id = dispatch::CStr(dispatch::get(console_, "LocalID")); });
  return id;
}

ui::ModalPresenter& ConsoleHostContext::presenter() { return ui::current_presenter(); }

void ConsoleHostContext::add_outline_node(const dispatch::ObjectRef& node) {
  dispatch::ObjectRef outline = dispatch::object_of(dispatch::get(console_, "Outline"));
  dispatch::call(outline, "AddNode", {0, node});
}

// Text set before a label is attached is dropped. With a label, a dispatch error reaches the
// caller, as there is no attempt here.
void ConsoleHostContext::set_status(std::string_view text) {
  if (statusLabel_) dispatch::put(statusLabel_, "Caption", std::string(text));
}

}  // namespace common
