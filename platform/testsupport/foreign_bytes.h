// Shapes of bytes that are not UTF-8, as files from outside may hold them, with the reading a
// page shows for each and the bytes its mark names; and the mark a console state gives a text.
#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testsupport {

struct ForeignShape {
  const char* label;
  std::string bytes;
  std::string shown;  // the windows-1252 reading, in UTF-8
  std::string hex;    // the bytes the mark names
};

inline const std::vector<ForeignShape>& foreign_shapes() {
  static const std::vector<ForeignShape> shapes = {
      {"lone byte", "\xC9", "\xC3\x89", "C9"},
      {"cut multi-byte sequence", "\xE2\x82", "\xC3\xA2\xE2\x80\x9A", "E2 82"},
      {"overlong form", "\xC0\xAF", "\xC3\x80\xC2\xAF", "C0 AF"},
      {"lone continuation byte", "\x80", "\xE2\x82\xAC", "80"},
      {"FF FE", "\xFF\xFE", "\xC3\xBF\xC3\xBE", "FF FE"},
  };
  return shapes;
}

// The mark of the first text of a page state that reads `shown`: the bytes it names, "" for a
// text that is not marked, "<absent>" when no text reads so.
inline std::string mark_of(const nlohmann::json& state, const std::string& shown) {
  std::string pointer;
  std::function<bool(const nlohmann::json&, const std::string&)> find = [&](const nlohmann::json& j,
                                                                            const std::string& at) {
    if (j.is_string() && j == shown) return pointer = at, true;
    if (j.is_array())
      for (size_t i = 0; i < j.size(); ++i)
        if (find(j[i], at + "/" + std::to_string(i))) return true;
    if (j.is_object())
      for (auto it = j.begin(); it != j.end(); ++it)
        if (it.key() != "not_utf8" && find(it.value(), at + "/" + it.key())) return true;
    return false;
  };
  if (!find(state, "")) return "<absent>";
  return state.contains("not_utf8") ? state["not_utf8"].value(pointer, "") : "";
}

}  // namespace testsupport
