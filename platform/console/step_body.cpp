// Checks of a posted step's body, and the answer to it.
#include "platform/console/step_body.h"

#include <nlohmann/json.hpp>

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

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    const unsigned char second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return false;
    for (size_t k = 2; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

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
  // Replacing what is not UTF-8 keeps the answer an answer, whatever an error quotes.
  res.set_content(nlohmann::json{{"ok", ok}, {"error", shortened(error)}}.dump(
                      -1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json");
}

}  // namespace console
