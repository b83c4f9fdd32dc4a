// The process's modal presenter: the host (vg-console, a program's own
// front-end, a test) installs its presenter; code that shows a box from
// any library in the process reaches it here. Without one installed, every
// box fails at once (NoPresenter), never waits.
#pragma once
#include <stdexcept>

#include "platform/dispatch/raise.h"
#include "platform/ui/modal_presenter.h"

namespace ui {

class NoPresenter : public std::runtime_error, public dispatch::Unrecoverable {
 public:
  explicit NoPresenter(const MessageBox& box);
};

// Installs `presenter` (null: none); returns the previous one.
ModalPresenter* set_current_presenter(ModalPresenter* presenter);
ModalPresenter& current_presenter();

}  // namespace ui
