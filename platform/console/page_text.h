// Stored bytes as page text: the one rule by which `dump`, the console's pages and the
// importer's and wizard's pages show what they read. Files need not hold UTF-8: valid UTF-8
// shows as it is, and every other byte as its windows-1252 character (the WHATWG index, so
// every byte is one character), with the text marked so that a page can tell it from its
// UTF-8 look-alike. What is shown is never written back: the stored bytes stay as they are.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace console {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no cut-off sequence.
bool is_valid_utf8(std::string_view text);

// The text a page shows for `bytes` (always valid UTF-8). When some bytes are not part of
// valid UTF-8 and `foreign` is given, it gets those bytes in hex ("C9", "FF FE").
std::string page_text(std::string_view bytes, std::string* foreign = nullptr);

// True when a page shows `stored` as `shown`: a name the page sends back finds its stored bytes.
bool shown_as(std::string_view stored, std::string_view shown);

// The state as the JSON text a page reads: every text and key through page_text, and each
// text whose bytes are not UTF-8 listed in `not_utf8` ({JSON pointer: its bytes in hex}),
// a key added to an object state only when there is such a text.
std::string page_json(nlohmann::json state, int indent = -1);

}  // namespace console
