// The one modal presenter: every message box (and, added by the console
// host, every form shown modally through `run_modal(Form&)`) goes through
// it. The console's front-end lets a person answer; ScriptedPresenter
// (scripted_presenter.h) answers from a test's script. show() returns only
// when the box has been answered.
#pragma once
#include "platform/ui/message_box.h"
#include "platform/ui/modal.h"

namespace ui {

class ModalPresenter {
 public:
  virtual ~ModalPresenter() = default;
  virtual Answer show(const MessageBox& box) = 0;
  // A form shown modally, a popup menu, the open-file dialog or the folder picker: runs
  // until it stops waiting. False when it could not be answered (it is then dismissed);
  // a presenter that runs none dismisses it at once.
  virtual bool run_modal(Modal& modal);
};

}  // namespace ui
