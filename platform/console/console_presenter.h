// The console's modal presenter: keeps the dialogs that are open (for the state and the
// front-ends) and answers them. Script mode answers from queued replies and fails the step
// when one is missing; the web front-end waits for the person (web_presenter.h).
#pragma once

#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/modal_presenter.h"

namespace console {

class ConsolePresenter : public ui::ModalPresenter {
 public:
  // The dialogs open now, outermost first, as the state shows them.
  nlohmann::json dialogs_json() const;
  bool dialog_open() const { return !open_.empty(); }
  // An `answer` step (or `menu`): script mode queues it, the web answers the open dialog.
  virtual bool answer_step(const ui::Reply& reply, std::string& error) = 0;
  // The first dialog met without an answer since the last call, then cleared.
  std::optional<std::string> take_failure();
  // What the console told the person of their answers: a text box typed over whose bytes
  // were not UTF-8.
  const std::vector<std::string>& notes() const { return notes_; }

 protected:
  struct Open {
    const ui::MessageBox* box = nullptr;
    ui::Modal* modal = nullptr;
  };
  std::vector<Open> open_;
  std::optional<std::string> failure_;
  std::vector<std::string> notes_;
  // The reply as the dialog takes it (stored_answer), noting a text box typed over.
  ui::Reply taken(ui::Modal& modal, ui::Reply reply);
  // Applies one reply to a message box: the answer, or nothing when it does not fit.
  static std::optional<ui::Answer> box_answer(const ui::MessageBox& box, const ui::Reply& reply);
  static std::string describe(const Open& open);
};

// Script mode: replies come from the script before the action that opens the dialog.
class ScriptPresenter : public ConsolePresenter {
 public:
  ui::Answer show(const ui::MessageBox& box) override;
  bool run_modal(ui::Modal& modal) override;
  bool answer_step(const ui::Reply& reply, std::string& error) override;
  size_t queued() const { return replies_.size(); }

 private:
  std::deque<ui::Reply> replies_;
};

nlohmann::json modal_json(ui::Modal& modal);
// A page's answer as the dialog takes it: the folder a page showed, sent back as shown, names
// that folder by its stored bytes.
ui::Reply stored_answer(ui::Modal& modal, ui::Reply reply);

}  // namespace console
