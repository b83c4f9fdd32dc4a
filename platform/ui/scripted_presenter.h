// A ModalPresenter for tests and script mode: records every box it is shown
// and answers from a queue of scripted answers. A box with no answer left
// fails at once (it throws NoScriptedAnswer, which no "On Error" block
// swallows, and counts it in missed()); it
// never blocks. An OK box needs no scripted answer unless expect_ok_answers
// is set.
//
//   ui::ScriptedPresenter presenter;
//   presenter.answer(ui::Answer::Yes);
//   ... code under test asks ...
//   EXPECT_EQ(presenter.shown().at(0).title, "Site Security");
#pragma once
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dispatch/raise.h"
#include "platform/ui/modal_presenter.h"

namespace ui {

// Not an error the code under test may handle: dispatch::attempt lets it through.
class NoScriptedAnswer : public std::runtime_error, public dispatch::Unrecoverable {
 public:
  explicit NoScriptedAnswer(const MessageBox& box);
};

class ScriptedPresenter : public ModalPresenter {
 public:
  // Queues the answer to the next box that asks a question.
  void answer(Answer next) { answers_.push_back(next); }
  // When set, OK boxes also take an answer from the queue (and fail without one).
  void expect_ok_answers(bool on) { okNeedsAnswer_ = on; }

  Answer show(const MessageBox& box) override;

  // Queues a reply for the next form, menu or file dialog (popup menus, forms shown
  // modally); a modal that runs out of replies is dismissed and counted in missed().
  void reply(Reply next) { replies_.push_back(std::move(next)); }
  bool run_modal(Modal& modal) override;
  // Replies a modal refused ("no menu item ..."), in order.
  const std::vector<std::string>& refused() const { return refused_; }

  const std::vector<MessageBox>& shown() const { return shown_; }
  size_t pending_answers() const { return answers_.size(); }
  size_t missed() const { return missed_; }
  void clear() { shown_.clear(); }

 private:
  std::deque<Answer> answers_;
  std::deque<Reply> replies_;
  std::vector<std::string> refused_;
  std::vector<MessageBox> shown_;
  size_t missed_ = 0;
  bool okNeedsAnswer_ = false;
};

}  // namespace ui
