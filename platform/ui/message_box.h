// The message box model: a text, a title and its buttons, answered by a
// person through a ModalPresenter (modal_presenter.h) or by a test script.
#pragma once
#include <string>

namespace ui {

enum class Buttons { OK, YesNo };

// The answer values of the runtime's message box (vbOK, vbYes, vbNo).
enum class Answer { OK = 1, Yes = 6, No = 7 };

struct MessageBox {
  std::string text;
  std::string title;
  Buttons buttons = Buttons::OK;
};

}  // namespace ui
