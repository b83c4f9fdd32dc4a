// The process's modal runner.
#include "platform/ui/modal.h"

namespace ui {

namespace {
ModalRunner* g_runner = nullptr;
}

void set_modal_runner(ModalRunner* runner) { g_runner = runner; }
ModalRunner* modal_runner() { return g_runner; }

bool run_modal(Modal& modal) {
  if (g_runner && g_runner->run_modal(modal)) return true;
  if (modal.waiting()) modal.dismiss();
  return false;
}

}  // namespace ui
