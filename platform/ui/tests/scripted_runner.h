// A modal runner for the model tests: answers dialogs from a queue, fails when it is empty.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/ui/modal.h"

namespace uitest {

struct QueueRunner : ui::ModalRunner {
  std::deque<ui::Reply> answers;
  std::vector<std::string> seen;  // kinds of the modals run
  std::vector<std::string> errors;
  QueueRunner() { ui::set_modal_runner(this); }
  ~QueueRunner() override { ui::set_modal_runner(nullptr); }
  bool run_modal(ui::Modal& m) override {
    seen.push_back(m.kind());
    while (m.waiting()) {
      if (answers.empty()) return false;
      ui::Reply a = answers.front();
      answers.pop_front();
      std::string error;
      if (!m.answer(a, error)) errors.push_back(error);
    }
    return true;
  }
};

}  // namespace uitest
