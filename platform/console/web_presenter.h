// The web front-end's side of the console: a queue of steps posted by the page, run one at
// a time on the UI thread, a published snapshot of the state that the page polls, and the
// presenter that waits for the person's answer while a dialog is open.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/console/console_presenter.h"
#include "platform/console/script.h"

namespace console {

struct StepOutcome {
  bool ok = false;
  int status = 200;  // 400 bad step, 409 not possible now
  std::string error;
};

// Steps from the HTTP threads to the UI thread.
class StepQueue {
 public:
  // From an HTTP thread: waits until the UI thread has run the step (or `timeout_ms`).
  StepOutcome post(ScriptStep step, int timeout_ms);
  // On the UI thread: the next step, waiting at most `timeout_ms`.
  struct Pending {
    ScriptStep step;
    std::shared_ptr<std::promise<StepOutcome>> done;
  };
  std::optional<Pending> next(int timeout_ms);
  void close();  // wakes everyone; posts fail from now on
  bool closed() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable ready_;
  std::deque<Pending> queue_;
  bool closed_ = false;
};

// The state the page sees, published by the UI thread.
class Snapshot {
 public:
  void publish(std::string state_json);
  // Waits until the revision passes `since` (or `timeout_ms`); the state and its revision.
  std::pair<std::string, unsigned long> wait(unsigned long since, int timeout_ms);

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::string state_ = "{}";
  unsigned long revision_ = 0;
};

class WebPresenter : public ConsolePresenter {
 public:
  // `publish` draws the page again; called whenever a dialog opens or closes.
  WebPresenter(StepQueue& queue, std::function<void()> publish)
      : queue_(queue), publish_(std::move(publish)) {}
  ui::Answer show(const ui::MessageBox& box) override;
  bool run_modal(ui::Modal& modal) override;
  // An answer with no dialog open.
  bool answer_step(const ui::Reply& reply, std::string& error) override;

 private:
  // Runs posted steps until `answered` says the dialog is done; only answers are taken.
  bool wait_for(const std::function<bool(const ui::Reply&, std::string&)>& apply,
                const std::function<bool()>& done);
  // Takes the closed dialog off the page, then answers the step that closed it.
  void close_dialog();
  StepQueue& queue_;
  std::function<void()> publish_;
  // The step that closed the dialog and its outcome, till close_dialog answers it.
  std::pair<std::shared_ptr<std::promise<StepOutcome>>, StepOutcome> closing_;
};

}  // namespace console
