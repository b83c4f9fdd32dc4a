// The scripted presenter installed as the process's presenter for one test.
#pragma once

#include "platform/ui/current_presenter.h"
#include "platform/ui/scripted_presenter.h"

namespace uitest {

struct InstalledPresenter : ui::ScriptedPresenter {
  InstalledPresenter() { ui::set_current_presenter(this); }
  ~InstalledPresenter() override { ui::set_current_presenter(nullptr); }
};

}  // namespace uitest
