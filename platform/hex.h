// Hexadecimal digits, as the text formats of the stand-ins spell them.
#pragma once
#include <string>
#include <string_view>

namespace platform {

// The value of a hex digit of either case, or -1.
inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` with every byte that `keep` refuses written as %XX (upper-case hex).
template <class Keep>
std::string percent_encode(std::string_view text, Keep keep) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

}  // namespace platform
