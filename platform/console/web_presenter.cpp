// Steps from the page to the UI thread, the published state, and dialogs that wait for
// the person.
#include "platform/console/web_presenter.h"

#include <chrono>

namespace console {

// Carries each step from a posting thread to the UI thread and its outcome back through a shared
// promise, while the page's state travels separately as a numbered snapshot. post queues the step
// and blocks on the future; next hands it to the UI thread, which must fulfil the promise. While a
// dialog is open, wait_for takes over that loop and accepts only answers, so show and run_modal
// can block the UI thread yet keep the page responsive. close ends the waits and fails the steps
// still queued.
StepOutcome StepQueue::post(ScriptStep step, int timeout_ms) {
  auto done = std::make_shared<std::promise<StepOutcome>>();
  auto result = done->get_future();
  {
    std::lock_guard g(lock_);
    // Tested under the lock close() holds while it empties the queue, so no step can slip in
    // afterwards and stay unanswered.
    if (closed_) return {false, 503, "the console is closing"};
    queue_.push_back({std::move(step), done});
  }
  ready_.notify_all();
  // The step is not withdrawn on a timeout: it stays queued or running, and the shared promise
  // outlives this call.
  if (result.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready)
    return {true, 202, "still running (a dialog may be waiting for an answer)"};
  return result.get();
}

std::optional<StepQueue::Pending> StepQueue::next(int timeout_ms) {
  std::unique_lock g(lock_);
  ready_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return closed_ || !queue_.empty(); });
  // Empty means a timeout or a closed queue; the caller asks closed() to tell which.
  if (queue_.empty()) return std::nullopt;
  Pending p = std::move(queue_.front());
  queue_.pop_front();
  return p;
}

void StepQueue::close() {
  std::deque<Pending> left;
  {
    std::lock_guard g(lock_);
    closed_ = true;
    left.swap(queue_);
  }
  // The steps were swapped out first, so their promises are fulfilled without holding the lock.
  for (auto& p : left) p.done->set_value({false, 503, "the console is closing"});
  ready_.notify_all();
}

bool StepQueue::closed() const {
  std::lock_guard g(lock_);
  return closed_;
}

void Snapshot::publish(std::string state_json) {
  {
    std::lock_guard g(lock_);
    if (state_json == state_) return;  // nothing to draw again
    state_ = std::move(state_json);
    ++revision_;
  }
  changed_.notify_all();
}

std::pair<std::string, unsigned long> Snapshot::wait(unsigned long since, int timeout_ms) {
  std::unique_lock g(lock_);
  // Tests for a different revision, not a greater one: a `since` of 7 against revision 2 returns
  // at once.
  changed_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return revision_ != since; });
  return {state_, revision_};
}

bool WebPresenter::wait_for(const std::function<bool(const ui::Reply&, std::string&)>& apply,
                            const std::function<bool()>& done) {
  publish_();
  while (!done()) {
    auto pending = queue_.next(200);
    if (!pending) {
      // Only a closed queue ends the wait unanswered; an idle 200 ms just loops.
      if (queue_.closed()) return false;
      continue;
    }
    const ScriptStep& step = pending->step;
    StepOutcome outcome;
    if (step.verb == "answer" || step.verb == "menu") {
      ui::Reply reply =
          step.verb == "menu" ? ui::Reply{"menu", step.arg(0)} : ui::Reply{step.arg(0), step.arg(1)};
      outcome.ok = apply(reply, outcome.error);
      if (!outcome.ok) outcome.status = 409;
    } else {
      outcome = {false, 409, "a dialog is open: answer it first"};
    }
    if (done()) {
      // The answer that closes the dialog is given once the page's state no longer shows it:
      // a page that acts on the answer finds the dialog gone and its effects drawn.
      closing_ = {pending->done, outcome};
      break;
    }
    pending->done->set_value(outcome);
    publish_();
  }
  return true;
}

void WebPresenter::close_dialog() {
  open_.pop_back();
  publish_();
  // Null when the queue closed before an answer came. Clearing the pair afterwards keeps a later
  // dialog from fulfilling the same promise twice.
  if (closing_.first) closing_.first->set_value(closing_.second);
  closing_ = {};
}

ui::Answer WebPresenter::show(const ui::MessageBox& box) {
  open_.push_back({&box, nullptr});
  std::optional<ui::Answer> answer;
  bool answered = wait_for(
      [&](const ui::Reply& reply, std::string& error) {
        answer = box_answer(box, reply);
        if (!answer) error = "\"answer " + reply.verb + "\" does not fit " + describe(open_.back());
        return answer.has_value();
      },
      [&] { return answer.has_value(); });
  close_dialog();
  // With the console closing nobody can answer, so a yes/no box counts as No and any other as OK.
  if (!answered) return box.buttons == ui::Buttons::YesNo ? ui::Answer::No : ui::Answer::OK;
  return *answer;
}

bool WebPresenter::run_modal(ui::Modal& modal) {
  open_.push_back({nullptr, &modal});
  bool answered = wait_for(
      [&](const ui::Reply& reply, std::string& error) { return modal.answer(taken(modal, reply), error); },
      [&] { return !modal.waiting(); });
  if (!answered && modal.waiting()) modal.dismiss();
  close_dialog();
  return answered;
}

bool WebPresenter::answer_step(const ui::Reply&, std::string& error) {
  error = "no dialog is open";
  return false;
}

}  // namespace console
