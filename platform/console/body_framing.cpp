// The end of a request's body, judged from its headers.
#include "platform/console/body_framing.h"

#include <strings.h>

#include <string>

namespace console {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_chunked(std::string_view coding) {
  coding = trimmed(coding);
  return coding.size() == 7 && strncasecmp(coding.data(), "chunked", 7) == 0;
}

BodyFraming refused(int status, std::string_view why) { return {BodyFraming::Refused, status, why}; }

}  // namespace

BodyFraming body_framing(const httplib::Headers& headers) {
  const size_t codings = headers.count("Transfer-Encoding");
  const size_t lengths = headers.count("Content-Length");
  if (codings > 0 && lengths > 0)
    return refused(400, "a request has Content-Length or Transfer-Encoding, not both");
  if (codings > 0) {
    // The library decodes chunks only when the one header says "chunked" and nothing more.
    const std::string& value = headers.find("Transfer-Encoding")->second;
    if (codings == 1 && value.size() == 7 && strcasecmp(value.c_str(), "chunked") == 0)
      return {BodyFraming::Chunked};
    // Without chunked as the last coding the body's end is not marked at all.
    std::string last;
    for (auto [at, end] = headers.equal_range("Transfer-Encoding"); at != end; ++at) last = at->second;
    const auto comma = last.rfind(',');
    if (!is_chunked(comma == std::string::npos ? std::string_view(last)
                                               : std::string_view(last).substr(comma + 1)))
      return refused(400, "a transfer coding must end with chunked");
    return refused(501, "no transfer coding but chunked alone is taken");
  }
  if (lengths == 0) return {BodyFraming::None};
  if (lengths > 1) return refused(400, "more than one Content-Length");
  const std::string_view length = trimmed(headers.find("Content-Length")->second);
  // 19 digits stay below the largest length the library reads without overflow.
  if (length.empty() || length.size() > 19 ||
      length.find_first_not_of("0123456789") != std::string_view::npos)
    return refused(400, "Content-Length is no number of bytes");
  return {BodyFraming::Length};
}

}  // namespace console
