// Member-name comparison and the missing-member error shared by every object.
#include "platform/dispatch/object.h"

namespace dispatch {
namespace {
// Folds only A to Z, byte by byte and without the locale, for both the direct comparison and the
// map key, so two names compare equal exactly when their keys do.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool same_member_name(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string member_key(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = lower(c);
  return key;
}

DispatchError no_such_member(std::string_view className, std::string_view member) noexcept {
  try {
    return make_error(
        err::NoSuchMember,
        std::string(className) + "." + (member.empty() ? std::string("(default)") : std::string(member)));
  } catch (...) {
    // Joining the names may throw; the number 438 then goes out without its text.
    return DispatchError{err::NoSuchMember, {}, 0};
  }
}

}  // namespace dispatch
