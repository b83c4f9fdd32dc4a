#include "platform/webhost/chunked_body.h"

#include "platform/hex.h"

namespace webhost {
size_t ChunkedBodyScanner::consume(std::string_view data) {
  size_t i = 0;
  while (i < data.size() && state_ != State::Done && state_ != State::Failed) {
    char c = data[i];
    switch (state_) {
      case State::Size: {
        int digit = platform::hex_digit(c);
        if (digit >= 0) {
          if (remaining_ > (UINT64_MAX >> 4)) {
            state_ = State::Failed;
            break;
          }
          remaining_ = remaining_ * 16 + static_cast<uint64_t>(digit);
          sawDigit_ = true;
        } else if (c == ';' || c == ' ' || c == '\t') {
          state_ = State::SizeExtension;
        } else if (c == '\r') {
          state_ = State::SizeLf;
        } else if (c == '\n') {
          state_ = sawDigit_ ? (remaining_ == 0 ? State::Trailer : State::Data) : State::Failed;
        } else {
          state_ = State::Failed;
        }
        break;
      }
      case State::SizeExtension:
        if (c == '\r')
          state_ = State::SizeLf;
        else if (c == '\n')
          state_ = sawDigit_ ? (remaining_ == 0 ? State::Trailer : State::Data) : State::Failed;
        break;
      case State::SizeLf:
        state_ = (c == '\n' && sawDigit_) ? (remaining_ == 0 ? State::Trailer : State::Data) : State::Failed;
        trailerLineEmpty_ = true;
        break;
      case State::Data: {
        size_t take = data.size() - i;
        if (take > remaining_) take = static_cast<size_t>(remaining_);
        remaining_ -= take;
        i += take;
        if (remaining_ == 0) state_ = State::DataCr;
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
      case State::DataLf:
        state_ = c == '\n' ? State::Size : State::Failed;
        sawDigit_ = false;
        break;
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
