/*
 * Walks a chunked body as a state machine and stops right after the empty line that ends its
 * trailer. All progress lives in the members, so the body may arrive in pieces split anywhere,
 * even between CR and LF. A size above zero leads to Data and then back to Size, while a size of
 * zero leads to Trailer. remaining_ first collects the size and then counts down the data bytes.
 * Done and Failed are final, as consume takes no more bytes in either.
 */
#include "platform/webhost/chunked_body.h"

#include "platform/hex.h"
#include "platform/webhost/framing_fields.h"

namespace webhost {

// The end of a size line (or anything else where only its end may come).
ChunkedBodyScanner::State ChunkedBodyScanner::size_line_end(char c) {
  // A CR leaves the choice of the next state to SizeLf; a bare LF makes it here.
  if (c == '\r') return State::SizeLf;
  if (c != '\n') return State::Failed;
  trailerLineEmpty_ = true;
  return remaining_ == 0 ? State::Trailer : State::Data;
}

// The byte that completes or fails the body is counted too: "0\r\n\r\nGET" returns 5 and leaves
// "GET" to the caller.
size_t ChunkedBodyScanner::consume(std::string_view data) {
  size_t i = 0;
  while (i < data.size() && state_ != State::Done && state_ != State::Failed) {
    char c = data[i];
    switch (state_) {
      case State::Size: {
        int digit = platform::hex_digit(c);
        if (digit >= 0) {
          // Above this limit the top four bits are in use and the next digit would push them out.
          // Leading zeros do not count towards it.
          if (remaining_ > (UINT64_MAX >> 4)) {
            state_ = State::Failed;
            break;
          }
          // "1A" gives 1, then 1 * 16 + 10 = 26.
          remaining_ = remaining_ * 16 + static_cast<uint64_t>(digit);
          sawDigit_ = true;
        } else if (!sawDigit_) {
          state_ = State::Failed;
        } else if (c == ' ' || c == '\t') {
          state_ = State::ExtBeforeSemicolon;
        } else if (c == ';') {
          state_ = State::ExtNameStart;
        } else {
          state_ = size_line_end(c);
        }
        break;
      }
      case State::ExtBeforeSemicolon:
        if (c == ';')
          state_ = State::ExtNameStart;
        else if (c != ' ' && c != '\t')
          state_ = size_line_end(c);
        break;
      case State::ExtNameStart:
        if (is_token_char(c))
          state_ = State::ExtName;
        else if (c != ' ' && c != '\t')
          state_ = State::Failed;
        break;
      // The two states differ in one point: after a blank the name cannot go on, so ";a b" fails.
      case State::ExtName:
      case State::ExtAfterName:
        if (c == '=')
          state_ = State::ExtValueStart;
        else if (c == ';')
          state_ = State::ExtNameStart;
        else if (c == ' ' || c == '\t')
          state_ = State::ExtAfterName;
        else if (!(state_ == State::ExtName && is_token_char(c)))
          state_ = size_line_end(c);
        break;
      case State::ExtValueStart:
        if (c == '"')
          state_ = State::ExtQuoted;
        else if (is_token_char(c))
          state_ = State::ExtToken;
        else if (c != ' ' && c != '\t')
          state_ = State::Failed;
        break;
      case State::ExtToken:
        if (c == ' ' || c == '\t')
          state_ = State::ExtBeforeSemicolon;
        else if (c == ';')
          state_ = State::ExtNameStart;
        else if (!is_token_char(c))
          state_ = size_line_end(c);
        break;
      case State::ExtQuoted: {
        // Unsigned, because bytes from 0x80 up could be negative as char and pass for control
        // characters.
        auto byte = static_cast<unsigned char>(c);
        if (c == '"')
          state_ = State::ExtBeforeSemicolon;
        else if (c == '\\')
          state_ = State::ExtQuotedEscape;
        else if (byte < 0x20 ? c != '\t' : byte == 0x7F)
          state_ = State::Failed;
        break;
      }
      case State::ExtQuotedEscape: {
        auto byte = static_cast<unsigned char>(c);
        state_ = (byte < 0x20 ? c != '\t' : byte == 0x7F) ? State::Failed : State::ExtQuoted;
        break;
      }
      case State::SizeLf:
        state_ = (c == '\n' && sawDigit_) ? (remaining_ == 0 ? State::Trailer : State::Data) : State::Failed;
        trailerLineEmpty_ = true;
        break;
      case State::Data: {
        size_t take = data.size() - i;
        // Compared in 64 bits before narrowing. With 26 bytes due and 10 at hand, 16 remain for
        // the next call.
        if (take > remaining_) take = static_cast<size_t>(remaining_);
        remaining_ -= take;
        i += take;
        if (remaining_ == 0) state_ = State::DataCr;
        // Skips the ++i below, as i has already moved past the data.
        continue;
      }
      case State::DataCr:
        if (c == '\r')
          state_ = State::DataLf;
        else if (c == '\n')
          state_ = State::Size, sawDigit_ = false;
        else
          state_ = State::Failed;
        break;
      // remaining_ is 0 by now, so the next size starts from zero; clearing sawDigit_ makes an
      // empty size line fail.
      case State::DataLf:
        state_ = c == '\n' ? State::Size : State::Failed;
        sawDigit_ = false;
        break;
      // Trailer lines are not checked for form; only whether a line held anything matters, since
      // an empty one ends the body.
      case State::Trailer:
        if (c == '\r')
          state_ = State::TrailerLf;
        else if (c == '\n')
          state_ = trailerLineEmpty_ ? State::Done : (trailerLineEmpty_ = true, State::Trailer);
        else
          trailerLineEmpty_ = false;
        break;
      case State::TrailerLf:
        if (c != '\n') {
          state_ = State::Failed;
        } else if (trailerLineEmpty_) {
          state_ = State::Done;
        } else {
          trailerLineEmpty_ = true;
          state_ = State::Trailer;
        }
        break;
      case State::Done:
      case State::Failed:
        break;
    }
    ++i;
  }
  return i;
}

}  // namespace webhost
