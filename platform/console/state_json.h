// The console's visible state as JSON, in the shape STATE.md documents.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/dispatch/variant.h"
#include "platform/ui/widget.h"

namespace console {

class ConsoleSession;

nlohmann::json variant_json(const dispatch::Variant& v);
nlohmann::json widget_json(const ui::Widget& w, int chart_index);
nlohmann::json state_json(ConsoleSession& session);

}  // namespace console
