// Finds where a chunked request body ends, without decoding it: the web
// host only has to know which bytes belong to the request.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace webhost {

class ChunkedBodyScanner {
 public:
  // Consumes bytes of the body; returns how many belong to it (fewer than
  // given once the body is complete).
  size_t consume(std::string_view data);
  bool complete() const { return state_ == State::Done; }
  bool failed() const { return state_ == State::Failed; }

 private:
  // A size line is 1*HEXDIG followed only by chunk extensions:
  // *( BWS ";" BWS name [ BWS "=" BWS ( token / quoted-string ) ] ).
  enum class State {
    Size,
    ExtBeforeSemicolon,
    ExtNameStart,
    ExtName,
    ExtAfterName,
    ExtValueStart,
    ExtToken,
    ExtQuoted,
    ExtQuotedEscape,
    SizeLf,
    Data,
    DataCr,
    DataLf,
    Trailer,
    TrailerLf,
    Done,
    Failed
  };
  State size_line_end(char c);
  State state_ = State::Size;
  uint64_t remaining_ = 0;
  bool sawDigit_ = false;
  bool trailerLineEmpty_ = true;
};

}  // namespace webhost
