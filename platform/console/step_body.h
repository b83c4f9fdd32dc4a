// The body of a step posted to a page server (the console host's or the
// wizard's): bounded in size, UTF-8, one step; refusals carry a short message
// that never quotes the body at length.
#pragma once
#include <httplib.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/console/page_text.h"
#include "platform/console/script.h"

namespace console {

// A step is one line a person's action makes; anything near this is no step.
constexpr size_t MAX_STEP_BYTES = 64 * 1024;

// Reads `body` as one step: 200 with `step` set, or 413 (too long) or 400
// (not UTF-8, not a step) with `error` set. An empty body is an empty step.
int read_step_body(std::string_view body, ScriptStep& step, std::string& error);

// Bodies over MAX_STEP_BYTES are refused with 413 and never kept.
void limit_request_bodies(httplib::Server& server);

// The JSON answer {"ok", "error"} to a posted step, with `status`.
void answer_step(httplib::Response& res, int status, bool ok, const std::string& error);

}  // namespace console
