// Stored bytes as page text: UTF-8 as it is, every other byte as windows-1252.
#include "platform/console/page_text.h"

#include <cstdio>

namespace console {
namespace {

// Length of the valid UTF-8 sequence that starts at `i`, 0 when none does.
size_t utf8_sequence(std::string_view text, size_t i) {
  // The lead byte gives the length and, for some leads, a narrower range for the second byte. 0xC3
  // 0x89 gives 2; a stray 0x89, or a lead of 0xC0 or 0xC1, gives 0.
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  const unsigned char second = static_cast<unsigned char>(text[i + 1]);
  if (second < low || second > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  return length;
}

// windows-1252 as the WHATWG Encoding Standard indexes it: 0x80-0x9F below (the five bytes
// it leaves unassigned stand for the C1 controls of the same number), 0xA0-0xFF as Latin-1.
constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Takes bytes from 0x80 up only, as lower ones would index before kHigh; page_text keeps to this
// because utf8_sequence accepts every ASCII byte. 0xC9 becomes C3 89, and 0x80 becomes U+20AC,
// written E2 82 AC. No code in the table needs four bytes.
void append_windows_1252(std::string& out, unsigned char byte) {
  const unsigned code = byte < 0xA0 ? kHigh[byte - 0x80] : byte;
  if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (code & 0x3F));
}

// A JSON pointer's reference token (RFC 6901).
std::string pointer_token(const std::string& key) {
  // Each character is escaped once, in one pass, so an escape is never escaped again: "a/b~"
  // becomes "a~1b~0".
  std::string out;
  for (char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

// Rewrites j in place, depth first, and files the hex of each changed text in marks under its
// pointer. Numbers, booleans and nulls pass untouched.
void to_page(nlohmann::json& j, const std::string& pointer, nlohmann::json& marks) {
  if (j.is_string()) {
    if (is_valid_utf8(j.get_ref<const std::string&>())) return;
    std::string foreign;
    std::string shown = page_text(j.get_ref<const std::string&>(), &foreign);
    j = std::move(shown);
    marks[pointer] = std::move(foreign);
  } else if (j.is_array()) {
    for (size_t i = 0; i < j.size(); ++i) to_page(j[i], pointer + "/" + std::to_string(i), marks);
  } else if (j.is_object()) {
    bool keys_shown = true;
    for (auto it = j.begin(); it != j.end() && keys_shown; ++it) keys_shown = is_valid_utf8(it.key());
    if (!keys_shown) {
      // A key cannot be changed inside an object, so the object is rebuilt. This comes before the
      // walk below, so the pointers name the keys the page will see.
      nlohmann::json shown = nlohmann::json::object();
      for (auto it = j.begin(); it != j.end(); ++it) shown[page_text(it.key())] = std::move(it.value());
      j = std::move(shown);
    }
    for (auto it = j.begin(); it != j.end(); ++it)
      to_page(it.value(), pointer + "/" + pointer_token(it.key()), marks);
  }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t length = utf8_sequence(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string page_text(std::string_view bytes, std::string* foreign) {
  std::string out;
  out.reserve(bytes.size());
  // After a foreign byte the scan resumes at the very next one, so a cut-off E2 82 becomes two
  // characters and "E2 82" in foreign.
  for (size_t i = 0; i < bytes.size();) {
    if (size_t length = utf8_sequence(bytes, i)) {
      out.append(bytes.substr(i, length));
      i += length;
      continue;
    }
    const unsigned char byte = static_cast<unsigned char>(bytes[i++]);
    append_windows_1252(out, byte);
    if (foreign) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", byte);
      *foreign += (foreign->empty() ? "" : " ") + std::string(hex);
    }
  }
  return out;
}

bool shown_as(std::string_view stored, std::string_view shown) {
  // Valid UTF-8 is shown unchanged, so the plain comparison settles it and only other bytes need
  // converting.
  return stored == shown || (!is_valid_utf8(stored) && page_text(stored) == shown);
}

std::string page_json(nlohmann::json state, int indent) {
  nlohmann::json marks = nlohmann::json::object();
  // This must come before dump, which by default throws on a string that is not UTF-8. The marks
  // join the state after the walk and are not walked themselves.
  to_page(state, "", marks);
  if (state.is_object() && !marks.empty()) state["not_utf8"] = std::move(marks);
  return state.dump(indent);
}

}  // namespace console
