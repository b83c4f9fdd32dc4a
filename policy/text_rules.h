// Text conversions the policy files and the settings template rely on:
// leading-number reads, rounding to 16-bit, splitting and case rules.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace policy {

std::string lower_case(std::string_view text);
std::string upper_case(std::string_view text);
bool equal_ignoring_case(std::string_view a, std::string_view b);
// True when `needle` occurs in `text`, letters compared without case.
bool contains_ignoring_case(std::string_view text, std::string_view needle);
std::string trim_blanks(std::string_view text);

// Every part between `separator`s; an empty text gives one empty part.
std::vector<std::string> split(std::string_view text, char separator);
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// The integer that the text's leading digits (after blanks and a sign)
// spell; 0 when it does not start with one. Saturates at the int64 bounds.
int64_t leading_integer(std::string_view text);
// The leading decimal number (digits, one point) rounded to the nearest
// 16-bit integer, a half going to the even neighbour; nothing when it lies
// outside the 16-bit range.
std::optional<int16_t> leading_number_as_int16(std::string_view text);
// True when the whole text is a decimal integer (an optional minus sign).
bool is_integer_text(std::string_view text);

}  // namespace policy
