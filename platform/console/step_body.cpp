// Checks of a posted step's body, and the answer to it.
#include "platform/console/step_body.h"

#include "platform/console/page_text.h"

namespace console {
namespace {

// What a refusal may quote of what it was given.
constexpr size_t MAX_ERROR_BYTES = 200;

std::string shortened(std::string text) {
  if (text.size() <= MAX_ERROR_BYTES) return text;
  size_t cut = MAX_ERROR_BYTES;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
  text.resize(cut);
  return text + "...";
}

}  // namespace

int read_step_body(std::string_view body, ScriptStep& step, std::string& error) {
  step = ScriptStep{};
  if (body.size() > MAX_STEP_BYTES) {
    error = "a step is at most " + std::to_string(MAX_STEP_BYTES) + " bytes";
    return 413;
  }
  if (!is_valid_utf8(body)) {
    error = "a step is UTF-8 text";
    return 400;
  }
  if (!parse_step(body, step, error)) {
    error = shortened(error);
    return 400;
  }
  return 200;
}

void limit_request_bodies(httplib::Server& server) {
  server.set_payload_max_length(MAX_STEP_BYTES);
  // A refused body is still read to its end, so that the sender reads the
  // answer rather than a reset; a sender on a loaded machine may pause.
  server.set_read_timeout(30, 0);
  // The server refuses such a body before any handler runs: say why.
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (res.status != 413 || !res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        answer_step(res, 413, false, "a step is at most " + std::to_string(MAX_STEP_BYTES) + " bytes");
        return httplib::Server::HandlerResponse::Handled;
      }));
}

void answer_step(httplib::Response& res, int status, bool ok, const std::string& error) {
  res.status = status;
  // An error may quote bytes read from a file: the answer shows them as every page does.
  res.set_content(page_json({{"ok", ok}, {"error", shortened(error)}}), "application/json");
}

}  // namespace console
