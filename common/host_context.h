// The one host interface that the shared modules and the policy store see.
// A control adapts its console object to it (through dispatch), the policy
// importer adapts its upgrade log; tests use a small fake. Nothing below a
// control reaches the console any other way.
//
//   void ShowMessage(HostContext& host, const std::string& text) {
//     if (!host.quiet()) host.presenter().show({text, host.app_title(), ui::Buttons::OK});
//     host.log(text);
//   }
#pragma once
#include <string>
#include <string_view>

#include "platform/dispatch/object.h"
#include "platform/ui/modal_presenter.h"
#include "platform/ui/pump.h"

namespace common {

class HostContext {
 public:
  virtual ~HostContext() = default;
  // One debug-log entry (the console's WriteDebugInfo, or the upgrade log).
  virtual void log(std::string_view text) = 0;
  // True when no message box may be shown (the console's QuietMode).
  virtual bool quiet() const = 0;
  // The console's language id as text, e.g. "409" (its LocalID).
  virtual std::string locale_id() const = 0;
  // The title of message boxes (Globals.gAppTitle).
  virtual std::string app_title() const = 0;
  virtual ui::ModalPresenter& presenter() = 0;
  // Lets the message loop run once.
  virtual void pump() { ui::pump(); }
  // Adds a node to the console's outline (Outline.AddNode with first argument 0);
  // `node` is the NodeDictionary object.
  virtual void add_outline_node(const dispatch::ObjectRef& node) = 0;
  // Sets the status label's Caption.
  virtual void set_status(std::string_view text) = 0;
};

}  // namespace common
