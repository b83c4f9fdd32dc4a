// Reading the point id and the count of one statistics value.
#include "scanner/stat_value.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace scanner {
namespace {

// Splits a value at its colons and reads the count from the third field and the id from the first.
// The pieces are views into the caller's text, so they are used before that text can go away.
// Empty fields are kept: "a:b:" gives three, and an empty value gives one.
std::vector<std::string_view> fields(std::string_view value) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t colon = value.find(':', start);
    out.push_back(
        value.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) return out;
    start = colon + 1;
  }
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

StatCount ParseStatCount(std::string_view value, int64_t& count) {
  count = 0;
  auto parts = fields(value);
  if (parts.size() < 3) return StatCount::NoCount;
  std::string_view text = trimmed(parts[2]);
  // from_chars accepts a minus sign but no leading plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double number = 0;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), number, std::chars_format::general);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(number))
    return StatCount::BadCount;
  // Halves go to the even neighbour, as the text-to-integer conversion rounds.
  double rounded = std::nearbyint(number);
  // The upper bound is exclusive because 2^63 is exactly representable as a double but is one too
  // large for int64_t, and casting it would be undefined.
  if (rounded < -9.2233720368547758e18 || rounded >= 9.2233720368547758e18) return StatCount::BadCount;
  count = static_cast<int64_t>(rounded);
  return StatCount::Ok;
}

std::string GetStatPointId(std::string_view value) {
  auto parts = fields(value);
  if (parts.size() < 2) return "0";
  return std::string(parts[0]);
}

}  // namespace scanner
