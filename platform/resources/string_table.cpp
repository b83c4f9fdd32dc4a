// Parsing of "number=text" string tables, refusing the whole file on the
// first fault.
#include "platform/resources/string_table.h"

#include "platform/atomic_file.h"

namespace resources {
namespace {

// Length of the UTF-8 sequence at `i`, or 0 when it is not a valid one
// (overlong forms, surrogates and values past U+10FFFF included).
size_t utf8_sequence(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  // The lead byte fixes the length. C0 and C1 could start only overlong forms, and F5 and above
  // would pass U+10FFFF, so they give 0, as does a stray continuation byte (80 to BF).
  size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (length == 0 || i + length > s.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  // At least two bytes are known to be here, since ASCII has returned already. ED A0 80 has valid
  // continuation bytes but is refused below, A0 being above 9F.
  unsigned char second = byte(i + 1);
  if (c == 0xE0 && second < 0xA0) return 0;  // overlong
  if (c == 0xED && second > 0x9F) return 0;  // surrogate
  if (c == 0xF0 && second < 0x90) return 0;  // overlong
  if (c == 0xF4 && second > 0x8F) return 0;  // past U+10FFFF
  return length;
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t length = utf8_sequence(s, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Accepts digits only, so a sign fails. At most ten digits keep value within int64_t before the
// range check: 2147483648 passes the length test and is refused there. number is written only on
// success.
bool parse_number(std::string_view digits, int32_t& number) {
  if (digits.empty() || digits.size() > 10) return false;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > INT32_MAX) return false;
  number = static_cast<int32_t>(value);
  return true;
}

// On false, reason is set and text may hold the part decoded so far, so the caller must drop it.
bool unescape(std::string_view raw, std::string& text, std::string& reason) {
  text.clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      text += raw[i];
      continue;
    }
    // Steps onto the escaped character, and the loop's own ++i then passes it. A doubled backslash
    // followed by n therefore gives a backslash and an n, not a newline.
    if (++i == raw.size()) return reason = "backslash at the end of the line", false;
    switch (raw[i]) {
      case 'n':
        text += '\n';
        break;
      case 't':
        text += '\t';
        break;
      case '\\':
        text += '\\';
        break;
      default:
        return reason = std::string("unknown escape \\") + raw[i], false;
    }
  }
  return true;
}

}  // namespace

TableLoad parse_string_table(std::string_view text, const std::string& fileName,
                             std::map<int32_t, std::string>& texts) {
  texts.clear();
  std::map<int32_t, size_t> lineOf;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  size_t lineNumber = 0;
  // Captures lineNumber by reference, so the error names the line being parsed at the time of the
  // call.
  auto refuse = [&](const std::string& reason) {
    texts.clear();
    return TableLoad{false, fileName + ":" + std::to_string(lineNumber) + ": " + reason};
  };
  while (!text.empty()) {
    ++lineNumber;
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline. npos + 1 would wrap to 0, remove nothing and keep the loop
    // running forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Done before comments are skipped, so a bad byte in a comment refuses the table too.
    if (!valid_utf8(line)) return refuse("invalid UTF-8");
    std::string_view content = trimmed(line);
    if (content.empty() || content.front() == '#') continue;
    // The first '=' splits the line and later ones belong to the text. Only the number is trimmed:
    // blanks after the '=' or at the end of the line are kept.
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return refuse("no '=' after the number");
    int32_t number = 0;
    if (!parse_number(trimmed(line.substr(0, equals)), number)) {
      return refuse("bad number \"" + std::string(trimmed(line.substr(0, equals))) + "\"");
    }
    // Compares parsed values, so 7 and 007 count as the same number.
    if (auto first = lineOf.find(number); first != lineOf.end()) {
      return refuse("number " + std::to_string(number) + " repeated (first on line " +
                    std::to_string(first->second) + ")");
    }
    std::string value;
    std::string reason;
    if (!unescape(line.substr(equals + 1), value, reason)) return refuse(reason);
    texts.emplace(number, std::move(value));
    lineOf.emplace(number, lineNumber);
  }
  return TableLoad{true, {}};
}

TableLoad load_string_table(const std::string& path, std::map<int32_t, std::string>& texts) {
  std::string contents;
  if (!platform::read_whole_file(path, contents)) {
    texts.clear();
    return TableLoad{false, path + ":0: cannot be read"};
  }
  return parse_string_table(contents, path, texts);
}

}  // namespace resources
