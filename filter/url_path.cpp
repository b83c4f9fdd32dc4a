// Canonical URL paths for choosing the URL policy: a host that hands the
// filter "/./scripts/x", "//scripts/x" or "scripts/x" gets the policy of
// "/scripts/x".
#include "filter/url_path.h"

#include <cstring>

namespace {

bool is_dot_segment(const char* segment, size_t length, size_t dots) {
  if (length != dots) return false;
  for (size_t i = 0; i < length; ++i) {
    if (segment[i] != '.') return false;
  }
  return true;
}

}  // namespace

size_t canonical_url_path(char* path) {
  const size_t length = std::strlen(path);
  if (length == 0 || path[0] != '/') return length;
  // The output never outruns the input, so the path is rewritten in place;
  // `write` always sits just after a '/'.
  size_t write = 1;
  size_t read = 1;
  while (read <= length) {
    const char* segment = path + read;
    const char* slash = static_cast<const char*>(std::memchr(segment, '/', length - read));
    const size_t segmentLength = slash != nullptr ? static_cast<size_t>(slash - segment) : length - read;
    const bool last = slash == nullptr;
    read += segmentLength + 1;
    if (segmentLength == 0 || is_dot_segment(segment, segmentLength, 1)) continue;
    if (is_dot_segment(segment, segmentLength, 2)) {
      // Back to the '/' before the previous segment; at the root, stay there.
      if (write > 1) {
        write -= 1;
        while (write > 1 && path[write - 1] != '/') --write;
      }
      continue;
    }
    std::memmove(path + write, segment, segmentLength);
    write += segmentLength;
    if (!last) path[write++] = '/';
  }
  path[write] = '\0';
  return write;
}

size_t url_policy_path(char* path, size_t length) {
  if (path[0] != '/') {
    std::memmove(path + 1, path, length + 1);
    path[0] = '/';
  }
  return canonical_url_path(path);
}

bool is_origin_form(const char* url, const char* method) {
  if (url == nullptr) return false;
  if (url[0] == '/') return true;
  return std::strcmp(url, "*") == 0 && method != nullptr && std::strcmp(method, "OPTIONS") == 0;
}
