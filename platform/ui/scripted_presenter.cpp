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

}  // namespace ui
