// Fuzzes the page servers' reading of a request's body framing from its headers ("Name: value"
// lines): every set of headers gets one verdict, a refusal says why, and a body is read only
// where its end is marked as the HTTP library reads it.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console/body_framing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  httplib::Headers headers;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    headers.emplace(std::string(line.substr(0, colon)), std::string(value));
  }
  const console::BodyFraming f = console::body_framing(headers);
  const size_t codings = headers.count("Transfer-Encoding"), lengths = headers.count("Content-Length");
  switch (f.kind) {
    case console::BodyFraming::None:
      if (codings + lengths != 0) __builtin_trap();
      break;
    case console::BodyFraming::Length: {
      if (codings != 0 || lengths != 1) __builtin_trap();
      const std::string& v = headers.find("Content-Length")->second;
      if (v.find_first_of("0123456789") == std::string::npos || v.find_first_of("+-") != std::string::npos)
        __builtin_trap();
      break;
    }
    case console::BodyFraming::Chunked:
      if (lengths != 0 || codings != 1 ||
          strcasecmp(headers.find("Transfer-Encoding")->second.c_str(), "chunked") != 0)
        __builtin_trap();
      break;
    case console::BodyFraming::Refused:
      if ((f.status != 400 && f.status != 501) || f.why.empty()) __builtin_trap();
      if (codings + lengths == 0) __builtin_trap();
      break;
  }
  return 0;
}
