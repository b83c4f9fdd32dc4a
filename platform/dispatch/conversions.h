// Every conversion between Variant kinds, in one place, with the runtime's
// rules: CInt (16-bit) and CLng (32-bit) round a half to even and raise
// overflow (6) out of range; text converts only when it is a whole number
// (else type mismatch, 13); Val reads the leading number of a text and never
// fails. The to_* forms return the error as a value (safe across libraries);
// the CInt/CLng/CDbl/CStr/CBool forms raise it (raise.h) inside one library.
//
//   int16_t n = dispatch::CInt(Variant(9.5));   // 10
//   double d = dispatch::Val("12ab");           // 12
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dispatch/raise.h"
#include "platform/dispatch/variant.h"

namespace dispatch {

DispatchError to_int16(const Variant& value, int16_t& out) noexcept;
DispatchError to_int32(const Variant& value, int32_t& out) noexcept;
DispatchError to_double(const Variant& value, double& out) noexcept;
DispatchError to_text(const Variant& value, std::string& out) noexcept;
DispatchError to_bool(const Variant& value, bool& out) noexcept;

// The leading number of `text`: blanks, tabs and line feeds are skipped, "&H"
// and "&O" prefixes read hex and octal, reading stops at the first character
// that cannot continue the number; 0 when there is none.
double Val(std::string_view text) noexcept;

// A double as the runtime prints it: up to 15 significant digits, exponent
// form "1E+20" / "1.5E-07" for very large or small magnitudes.
std::string format_double(double value);

inline int16_t CInt(const Variant& value) {
  int16_t out = 0;
  check(to_int16(value, out));
  return out;
}
inline int32_t CLng(const Variant& value) {
  int32_t out = 0;
  check(to_int32(value, out));
  return out;
}
inline double CDbl(const Variant& value) {
  double out = 0;
  check(to_double(value, out));
  return out;
}
inline std::string CStr(const Variant& value) {
  std::string out;
  check(to_text(value, out));
  return out;
}
inline bool CBool(const Variant& value) {
  bool out = false;
  check(to_bool(value, out));
  return out;
}

}  // namespace dispatch
