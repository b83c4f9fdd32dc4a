// Running a modal through the process's presenter, and the presenter's default for modals.
#include "platform/ui/modal.h"

#include "platform/ui/current_presenter.h"

namespace ui {

bool ModalPresenter::run_modal(Modal& modal) {
  modal.dismiss();
  return false;
}

bool run_modal(Modal& modal) {
  if (current_presenter().run_modal(modal)) return true;
  if (modal.waiting()) modal.dismiss();
  return false;
}

}  // namespace ui
