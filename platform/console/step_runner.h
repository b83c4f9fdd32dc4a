// Runs one script step against a session: the same steps come from a script file and from
// the web front-end.
#pragma once

#include <string>

#include "platform/console/script.h"
#include "platform/console/session.h"

namespace console {

// Arguments of `call` as values: quoted words are text, whole numbers integers, True and
// False Booleans, anything else text.
dispatch::Args call_arguments(const ScriptStep& step);

// Runs the step; false with a reason when it failed, including a dialog it opened that
// had no answer. `dump` without a file appends the JSON to `output`.
bool run_step(ConsoleSession& session, ConsolePresenter& presenter, const ScriptStep& step,
              std::string& error, std::string* output = nullptr);

}  // namespace console
