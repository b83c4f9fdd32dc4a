// The process's modal presenter, and the presenter's default for modals it cannot run.
#include "platform/ui/modal.h"

#include "platform/ui/modal_presenter.h"

namespace ui {

namespace {
ModalPresenter* g_presenter = nullptr;
}

void set_modal_presenter(ModalPresenter* presenter) { g_presenter = presenter; }
ModalPresenter* modal_presenter() { return g_presenter; }

bool ModalPresenter::run_modal(Modal& modal) {
  modal.dismiss();
  return false;
}

bool run_modal(Modal& modal) {
  if (g_presenter && g_presenter->run_modal(modal)) return true;
  if (modal.waiting()) modal.dismiss();
  return false;
}

}  // namespace ui
