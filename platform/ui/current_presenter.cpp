// The presenter installed for the whole process, and the refusal without one.
#include "platform/ui/current_presenter.h"

#include <atomic>

namespace ui {
namespace {

class RefusingPresenter : public ModalPresenter {
 public:
  Answer show(const MessageBox& box) override { throw NoPresenter(box); }
};

std::atomic<ModalPresenter*> installed{nullptr};

}  // namespace

NoPresenter::NoPresenter(const MessageBox& box)
    : std::runtime_error("no presenter for the box \"" + box.title + "\": " + box.text) {}

ModalPresenter* set_current_presenter(ModalPresenter* presenter) { return installed.exchange(presenter); }

ModalPresenter& current_presenter() {
  static RefusingPresenter refusing;
  ModalPresenter* presenter = installed.load();
  return presenter != nullptr ? *presenter : refusing;
}

}  // namespace ui
