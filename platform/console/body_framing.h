// How a request to a page server marks the end of its body, read before the body is: a request
// with neither Content-Length nor Transfer-Encoding has none, and one whose marks contradict
// each other or that the server cannot decode is refused at once rather than read until its
// sender gives up.
//
//   console::BodyFraming f = console::body_framing(req.headers);
//   if (f.kind == console::BodyFraming::Refused) answer(f.status, f.why);
#pragma once
#include <httplib.h>

#include <string_view>

namespace console {

struct BodyFraming {
  enum Kind { None, Length, Chunked, Refused } kind = None;
  int status = 0;        // Refused: 400, or 501 for a transfer coding other than chunked
  std::string_view why;  // Refused: why, in a few words
};

// Reads the headers as the page servers' HTTP library will: Chunked only where the library
// decodes chunks, Length only for one Content-Length of decimal digits.
BodyFraming body_framing(const httplib::Headers& headers);

}  // namespace console
