// The dispatch object interface: every control, console object, directory
// object and resource server is called through Invoke by member name.
//
//   Variant result;
//   Args args{"a", 2};
//   DispatchError e = object->Invoke("Member", CallKind::Method, args, result);
//
// Member names compare without case; "" names the default member. For a Put
// the new value is the last argument (after any index arguments). Arguments
// passed by reference are written back into `args`. Invoke is noexcept: its
// error comes back as the value. Most objects derive from TableObject
// (member_table.h) rather than implementing Invoke by hand.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/dispatch_error.h"
#include "platform/dispatch/variant.h"

namespace dispatch {

enum class CallKind { Method, Get, Put };
using Args = std::vector<Variant>;

class Object {
 public:
  virtual ~Object() = default;
  // The class name that errors name, e.g. "CWebSites".
  virtual std::string class_name() const = 0;
  virtual DispatchError Invoke(std::string_view member, CallKind kind, Args& args,
                               Variant& result) noexcept = 0;
  // Whether the object knows the member, asked without calling it (as a caller looks a
  // name up before invoking it). An object that cannot tell answers true.
  virtual bool has_member(std::string_view member) const noexcept {
    (void)member;
    return true;
  }
};

// Member names: ASCII letters compare without case.
bool same_member_name(std::string_view a, std::string_view b) noexcept;
std::string member_key(std::string_view name);

// Error 438 naming the member and the class: "...: CWebSites.Foo".
DispatchError no_such_member(std::string_view className, std::string_view member) noexcept;

}  // namespace dispatch
