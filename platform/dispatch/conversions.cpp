// Conversions between Variant kinds with the runtime's rounding, range and
// text rules.
#include "platform/dispatch/conversions.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace dispatch {
namespace {

// Reduces each Variant kind to either an exact integer or a double, then fits that to the type
// asked for. Text goes through parse_number, which demands that the whole text be a number, while
// Val shares the same two scanners, radix_literal and decimal_prefix, but accepts a leading part.
// The to_* functions report failure as a returned error and number_of is their common entry,
// except for to_text, which formats each kind directly.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// 99 exceeds both radixes in use, so a single comparison with the radix rejects letters out of
// range and other characters alike.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// "&H1F" / "&O17": 1-4 digit literals are 16-bit and 5-8 digit ones 32-bit
// two's complement, as the runtime reads them. `digits` holds only digits.
std::optional<double> radix_literal(std::string_view digits, int radix) {
  // Reached from Val for a bare "&H"; parse_number turns that text away before calling here.
  if (digits.empty()) return 0.0;
  uint64_t value = 0;
  for (char c : digits) {
    int d = digit_value(c);
    if (d >= radix) return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    // Checked after each digit, so the 64-bit value cannot wrap however long the literal is.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  // Hex goes by the digits written, octal by the value: "&HFFFF" is -1 but "&H0FFFF" is 65535,
  // while "&O177777" (65535) is -1 and "&O200000" is 65536.
  bool sixteenBit = radix == 16 ? digits.size() <= 4 : value <= 0xFFFF;
  if (sixteenBit) {
    return static_cast<double>(static_cast<int16_t>(static_cast<uint16_t>(value)));
  }
  return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(value)));
}

// A decimal number: [sign] digits [. digits] [E|D [sign] digits]. Returns the
// length it covers (0 when there is no number).
size_t decimal_prefix(std::string_view text, std::string& normalised) {
  // Copies the accepted characters into `normalised` in a form strtod reads, which is why a D
  // exponent is rewritten: "1.5D3" becomes "1.5e3".
  size_t i = 0;
  normalised.clear();
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) normalised += text[i++];
  size_t mantissaDigits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') normalised += text[i++], ++mantissaDigits;
  if (i < text.size() && text[i] == '.') {
    normalised += text[i++];
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') normalised += text[i++], ++mantissaDigits;
  }
  // Digits on either side of the point suffice, so ".5" and "5." are numbers but "." and "-" are
  // not. `normalised` may still hold those characters when 0 is returned.
  if (mantissaDigits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E' || text[i] == 'd' || text[i] == 'D')) {
    size_t j = i + 1;
    std::string exponent = "e";
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) exponent += text[j++];
    size_t expDigits = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') exponent += text[j++], ++expDigits;
    // The exponent is taken only if it has digits. For "12e" the length stays 2: Val gives 12,
    // while parse_number sees an uncovered character and refuses the text.
    if (expDigits > 0) {
      normalised += exponent;
      i = j;
    }
  }
  return i;
}

// A whole text as a number, as CInt/CLng/CDbl/CBool accept it.
std::optional<double> parse_number(std::string_view text) {
  text = trim(text);
  if (text.size() >= 2 && text[0] == '&' &&
      (text[1] == 'H' || text[1] == 'h' || text[1] == 'O' || text[1] == 'o')) {
    if (text.size() == 2) return std::nullopt;
    return radix_literal(text.substr(2), text[1] == 'H' || text[1] == 'h' ? 16 : 8);
  }
  std::string normalised;
  size_t used = decimal_prefix(text, normalised);
  if (used == 0 || used != text.size()) return std::nullopt;
  return std::strtod(normalised.c_str(), nullptr);
}

// Sets `integer` when `exact` comes back true and `out` when it is false; the other one is left
// untouched, so callers must look at `exact` before using either.
DispatchError number_of(const Variant& value, double& out, bool& exact, int64_t& integer) {
  exact = false;
  switch (value.kind()) {
    case Variant::Kind::Empty:
      exact = true, integer = 0;
      return {};
    case Variant::Kind::Boolean:
    case Variant::Kind::Integer:
      exact = true, integer = value.integer();
      return {};
    case Variant::Kind::Double:
      out = value.real();
      return {};
    case Variant::Kind::Text: {
      auto parsed = parse_number(value.text());
      if (!parsed) return make_error(err::TypeMismatch);
      out = *parsed;
      return {};
    }
    case Variant::Kind::Object:
    case Variant::Kind::Array:
      break;
  }
  return make_error(err::TypeMismatch);
}

// Rounds half to even and checks the range [low, high].
template <class T>
DispatchError to_integral(const Variant& value, T& out, int64_t low, int64_t high) noexcept {
  double real = 0;
  bool exact = false;
  int64_t integer = 0;
  if (auto error = number_of(value, real, exact, integer)) return error;
  if (!exact) {
    // Text can lead here too: "1e999" parses to infinity and is reported as overflow.
    if (!std::isfinite(real)) return make_error(err::Overflow);
    // A tie is halved, rounded and doubled, which lands on the even neighbour: 2.5 gives 2 *
    // round(1.25) = 2 and 3.5 gives 2 * round(1.75) = 4. Floor makes the test hold for negatives:
    // -2.5 gives -2.
    double rounded = real - std::floor(real) == 0.5 ? 2.0 * std::round(real / 2.0) : std::round(real);
    // The range is tested on the rounded double because casting one that does not fit int64_t is
    // undefined. For 16 bits, 32767.4 passes as 32767 and 32767.5 rounds to 32768 and overflows.
    if (rounded < static_cast<double>(low) || rounded > static_cast<double>(high))
      return make_error(err::Overflow);
    integer = static_cast<int64_t>(rounded);
  }
  if (integer < low || integer > high) return make_error(err::Overflow);
  out = static_cast<T>(integer);
  return {};
}

// Only `a` is folded to lower case, so `b` must be given in lower case.
bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

DispatchError to_int16(const Variant& value, int16_t& out) noexcept {
  return to_integral(value, out, -32768, 32767);
}

DispatchError to_int32(const Variant& value, int32_t& out) noexcept {
  return to_integral(value, out, -2147483648LL, 2147483647LL);
}

DispatchError to_double(const Variant& value, double& out) noexcept {
  bool exact = false;
  int64_t integer = 0;
  // number_of writes a real result straight into `out`; only the exact kinds still need
  // converting. On an error `out` keeps its old value.
  if (auto error = number_of(value, out, exact, integer)) return error;
  if (exact) out = static_cast<double>(integer);
  return {};
}

DispatchError to_text(const Variant& value, std::string& out) noexcept {
  // Copying text can run out of memory, and an exception leaving a noexcept function would end the
  // program.
  try {
    switch (value.kind()) {
      case Variant::Kind::Empty:
        out.clear();
        return {};
      case Variant::Kind::Boolean:
        out = value.integer() != 0 ? "True" : "False";
        return {};
      case Variant::Kind::Integer:
        out = std::to_string(value.integer());
        return {};
      case Variant::Kind::Double:
        out = format_double(value.real());
        return {};
      case Variant::Kind::Text:
        out = value.text();
        return {};
      case Variant::Kind::Object:
      case Variant::Kind::Array:
        break;
    }
    return make_error(err::TypeMismatch);
  } catch (...) {
    return make_error(err::OutOfMemory);
  }
}

DispatchError to_bool(const Variant& value, bool& out) noexcept {
  // The words are tried first, in any case and with blanks around them; other text must be a
  // number, so "0" is false, "2" is true and "abc" is a type mismatch.
  if (value.is_text()) {
    std::string_view text = trim(value.text());
    if (same_word(text, "true")) return out = true, DispatchError{};
    if (same_word(text, "false")) return out = false, DispatchError{};
  }
  double real = 0;
  bool exact = false;
  int64_t integer = 0;
  if (auto error = number_of(value, real, exact, integer)) return error;
  out = exact ? integer != 0 : real != 0;
  return {};
}

double Val(std::string_view text) noexcept {
  // Blanks may stand anywhere inside the number: "1 2" reads as 12.
  std::string packed;
  try {
    for (char c : text) {
      // Carriage returns are kept, unlike in trim, so one inside the text ends the number.
      if (c != ' ' && c != '\t' && c != '\n') packed += c;
    }
  } catch (...) {
    return 0;
  }
  if (packed.size() >= 2 && packed[0] == '&') {
    int radix = packed[1] == 'H' || packed[1] == 'h' ? 16 : packed[1] == 'O' || packed[1] == 'o' ? 8 : 0;
    if (radix == 0) return 0;
    // Cuts the literal at the first character that is no digit of the radix: "&H1FG" reads "1F",
    // 31, and "&O18" reads "1". A literal beyond 32 bits gives 0.
    size_t end = 2;
    while (end < packed.size() && digit_value(packed[end]) < radix) ++end;
    auto value = radix_literal(std::string_view(packed).substr(2, end - 2), radix);
    return value ? *value : 0;
  }
  std::string normalised;
  if (decimal_prefix(packed, normalised) == 0) return 0;
  return std::strtod(normalised.c_str(), nullptr);
}

std::string format_double(double value) {
  // Handled apart because printf's G format would write NAN and INF.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[40];
  // Fifteen digits hide binary noise, so 0.1 + 0.2 prints as 0.3. G drops trailing zeros and turns
  // to exponent form from 1E+15 upwards and below 0.0001.
  std::snprintf(buffer, sizeof buffer, "%.15G", value);
  return buffer;
}

}  // namespace dispatch
