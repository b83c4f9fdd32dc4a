// Calling dispatch objects from inside one library: each helper raises the
// callee's error as a RaisedError (raise.h), so callers write straight-line
// code and catch with dispatch::attempt where the original had "On Error".
//
//   Variant title = dispatch::get(console, "LocalID");
//   dispatch::call(console, "WriteDebugInfo", {"init1:enter"});
//   dispatch::put(font, "Name", "Arial");
//   Args byRef{Variant(102)};
//   Variant text = dispatch::call(server, "GetResourceString", byRef);  // byRef[0] written back
//   for (const Variant& item : dispatch::enumerate(collection)) ...
#pragma once
#include <string_view>
#include <utility>

#include "platform/dispatch/object.h"
#include "platform/dispatch/raise.h"

namespace dispatch {

inline Variant invoke(const ObjectRef& object, std::string_view member, CallKind kind, Args& args) {
  if (!object) raise(err::ObjectNotSet);
  Variant result;
  check(object->Invoke(member, kind, args, result));
  return result;
}

// Method call; by-reference arguments come back in `args`.
inline Variant call(const ObjectRef& object, std::string_view member, Args& args) {
  return invoke(object, member, CallKind::Method, args);
}
inline Variant call(const ObjectRef& object, std::string_view member, Args&& args = {}) {
  return invoke(object, member, CallKind::Method, args);
}
inline Variant get(const ObjectRef& object, std::string_view member, Args&& index = {}) {
  return invoke(object, member, CallKind::Get, index);
}
inline void put(const ObjectRef& object, std::string_view member, Variant value, Args&& index = {}) {
  index.push_back(std::move(value));
  invoke(object, member, CallKind::Put, index);
}

// The object a value refers to: error 91 for Nothing, 13 for a non-object.
inline ObjectRef object_of(const Variant& value) {
  if (!value.is_object()) raise(err::TypeMismatch);
  if (!value.object()) raise(err::ObjectNotSet);
  return value.object();
}

// The items of a collection, from its `_NewEnum` member (an array).
inline std::vector<Variant> enumerate(const ObjectRef& object) {
  Variant items = get(object, "_NewEnum");
  if (!items.is_array()) raise(err::TypeMismatch);
  return items.items();
}

}  // namespace dispatch
