// Text conversions shared by the policy store.
#include "policy/text_rules.h"

#include <cmath>
#include <limits>

namespace policy {
namespace {
// Converts and reads text byte by byte, with fixed rules for the letters A to Z, for space and
// tab, and for the digits 0 to 9, so the locale has no say. lower, upper and blank carry those
// rules for the functions below. The two number readers take what the start of the text spells and
// ignore the rest, while is_integer_text judges the whole text.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool blank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

std::string upper_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper(c);
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An empty needle counts as found in any text, even an empty one.
bool contains_ignoring_case(std::string_view text, std::string_view needle) {
  return lower_case(text).find(lower_case(needle)) != std::string::npos;
}

// Line ends are not blanks here, so a trailing "\r" stays.
std::string trim_blanks(std::string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // An empty `from` matches at every position, and the loop below might never end.
  if (from.empty()) return text;
  // The search goes on behind the inserted text, so replacing "a" by "aa" ends and does not
  // replace its own output.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

int64_t leading_integer(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Below this bound value * 10 + 9 still fits, so the next step cannot overflow.
    if (value > (std::numeric_limits<int64_t>::max() - 9) / 10) {
      value = std::numeric_limits<int64_t>::max();
      break;
    }
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

std::optional<int16_t> leading_number_as_int16(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  double value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Far outside 16 bits already; no later digit could bring it back.
    if (value > 1e6) return std::nullopt;
  }
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10)
      value += (text[i] - '0') * scale;
  }
  if (negative) value = -value;
  double rounded = std::nearbyint(value);  // the default rounding mode sends halves to even
  // Tested after rounding: 32767.4 gives 32767, but 32767.5 rounds to 32768 and yields nothing.
  if (rounded < std::numeric_limits<int16_t>::min() || rounded > std::numeric_limits<int16_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int16_t>(rounded);
}

bool is_integer_text(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  // Eighteen digits always fit an int64. A lone "-" is refused as empty.
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace policy
