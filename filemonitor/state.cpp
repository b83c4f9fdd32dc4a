// Debug log, resource texts and message boxes of the file-monitor manager.
#include "filemonitor/state.h"

#include "common/resources.h"
#include "platform/dispatch/client.h"
#include "platform/ui/current_presenter.h"

namespace fmon {

// Forwards the manager's log lines to its console object and looks up its texts in the language
// resources. Message boxes ask for the current presenter at each call, so a presenter set later
// takes effect at once.
void FmonState::log(std::string_view text) const {
  dispatch::call(console, "WriteDebugInfo", {dispatch::Variant(text)});
}

std::string FmonState::res(int32_t number) const { return common::GetResourceString(resources, number); }

ui::Answer FmonState::message(std::string_view text, ui::Buttons buttons) const {
  return ui::current_presenter().show(ui::MessageBox{std::string(text), appTitle, buttons});
}

ui::ModalPresenter& StateHost::presenter() { return ui::current_presenter(); }

}  // namespace fmon
