// Scripted answers to modal boxes: recorded, answered from a queue, and a
// missing answer is a failure at once rather than a wait.
#include "platform/ui/scripted_presenter.h"

namespace ui {

NoScriptedAnswer::NoScriptedAnswer(const MessageBox& box)
    : std::runtime_error("no scripted answer for the box \"" + box.title + "\": " + box.text) {}

Answer ScriptedPresenter::show(const MessageBox& box) {
  shown_.push_back(box);
  if (box.buttons == Buttons::OK && !okNeedsAnswer_) return Answer::OK;
  if (answers_.empty()) {
    ++missed_;
    throw NoScriptedAnswer(box);
  }
  Answer next = answers_.front();
  answers_.pop_front();
  return next;
}

bool ScriptedPresenter::run_modal(Modal& modal) {
  while (modal.waiting()) {
    if (replies_.empty()) {
      ++missed_;
      modal.dismiss();
      return false;
    }
    Reply next = std::move(replies_.front());
    replies_.pop_front();
    std::string error;
    if (!modal.answer(next, error)) refused_.push_back(error);
  }
  return true;
}

}  // namespace ui
