// Fuzzes the path a URL is held against: any URL bytes a host may hand on
// come out rooted and canonical (no empty, "." or ".." segment), within the
// buffer, and the URL policy chosen for them governs them (the path is the
// policy's prefix, its final '/' not counted, or lies under it at a '/') or,
// where none governs them, is the site's first loaded one: an empty prefix
// governs no path, so it never wins by itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

#include "filter/policy_model.h"
#include "filter/url_path.h"

namespace {

bool governs(const char* prefix, const char* path) {
  size_t length = std::strlen(prefix);
  if (length == 0) return false;
  if (prefix[length - 1] == '/') --length;
  if (length == 0) return true;
  return std::strncmp(path, prefix, length) == 0 && (path[length] == '\0' || path[length] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  // Slot 4 the loader left empty; slot 6 loaded without a prefix.
  static UrlPolicy entries[7]{};
  static WebPolicy web = [] {
    const char* prefixes[] = {"/A", "/A/B/", "/SCRIPTS/", "/A.ASP", "", "/A/B/C", ""};
    for (size_t i = 0; i < std::size(prefixes); ++i) std::strcpy(entries[i].urlPrefix, prefixes[i]);
    entries[4].notLoaded = 1;
    WebPolicy w{};
    w.entries = entries;
    w.entryCount = static_cast<int32_t>(std::size(prefixes));
    return w;
  }();
  // A URL as the server variable holds it: up to its first zero byte.
  const size_t length = strnlen(reinterpret_cast<const char*>(input), size);
  // One byte of room for the root, as the record's buffer has.
  auto path = std::make_unique<char[]>(length + 2);
  std::memcpy(path.get(), input, length);
  path[length] = '\0';
  const size_t canonical = url_policy_path(path.get(), length);
  if (canonical != std::strlen(path.get()) || canonical > length + 1 || path[0] != '/') std::abort();
  std::string_view text(path.get(), canonical);
  for (size_t at = 0; at < text.size();) {
    size_t next = text.find('/', at + 1);
    std::string_view segment =
        text.substr(at + 1, (next == std::string_view::npos ? text.size() : next) - at - 1);
    const bool last = next == std::string_view::npos;
    if ((segment.empty() && !last) || segment == "." || segment == "..") std::abort();
    at = last ? text.size() : next;
  }
  // The entry chosen is a loaded one: the longest that governs the path, or, where none does, the
  // site's first loaded entry (a path is never left without a policy).
  const UrlPolicy* chosen = FindUrlPolicy(path.get(), &web);
  if (chosen == nullptr || chosen->notLoaded != 0) std::abort();
  bool governed = false;
  for (const UrlPolicy& entry : entries) {
    if (entry.notLoaded != 0 || !governs(entry.urlPrefix, path.get())) continue;
    governed = true;
    if (!governs(chosen->urlPrefix, path.get())) std::abort();
    size_t mine = std::strlen(entry.urlPrefix) - (entry.urlPrefix[std::strlen(entry.urlPrefix) - 1] == '/');
    size_t best =
        std::strlen(chosen->urlPrefix) - (chosen->urlPrefix[std::strlen(chosen->urlPrefix) - 1] == '/');
    if (mine > best) std::abort();
  }
  if (!governed && chosen != &entries[0]) std::abort();
  return 0;
}
