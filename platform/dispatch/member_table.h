// A dispatch object built from a table of named members, so that an object
// is written in a few lines:
//
//   class CWebSite : public dispatch::TableObject {
//    public:
//     CWebSite() : TableObject("CWebSite") {
//       field("Name", name);                         // read/write, converted with CStr
//       method("Describe", [this](Args& a) { return Variant(name + CStr(arg(a, 0))); });
//       property("Secure", [this](Args&) { return Variant(secure); },
//                [this](Args&, const Variant& v) { secure = CBool(v); });
//     }
//     std::string name;
//     bool secure = false;
//   };
//
// Handlers raise errors with dispatch::raise (or any conversion that fails);
// Invoke turns them into the returned value. A Method call on a property
// reads it; a Get on a method calls it (a function used for its value).
// Header-only so that each library catches its own RaisedError.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/dispatch/conversions.h"
#include "platform/dispatch/object.h"
#include "platform/dispatch/raise.h"

namespace dispatch {

// Argument `index`, or error 449 when the caller left it out.
inline Variant& arg(Args& args, size_t index) {
  if (index >= args.size()) raise(err::ArgumentNotOptional);
  return args[index];
}
// Argument `index`, or `fallback` when it was left out (or passed Empty).
inline Variant optional_arg(const Args& args, size_t index, Variant fallback = {}) {
  if (index >= args.size() || args[index].is_empty()) return fallback;
  return args[index];
}

class TableObject : public Object, public std::enable_shared_from_this<TableObject> {
 public:
  using Method = std::function<Variant(Args& args)>;
  using Getter = std::function<Variant(Args& index)>;
  using Setter = std::function<void(Args& index, const Variant& value)>;

  explicit TableObject(std::string className) : className_(std::move(className)) {}

  std::string class_name() const override { return className_; }

  bool has_member(std::string_view member) const noexcept override {
    try {
      return members_.count(member_key(member.empty() ? std::string_view(defaultMember_) : member)) != 0;
    } catch (...) {
      return false;
    }
  }

  DispatchError Invoke(std::string_view member, CallKind kind, Args& args,
                       Variant& result) noexcept override {
    try {
      std::string_view name = member.empty() ? std::string_view(defaultMember_) : member;
      auto found = members_.find(member_key(name));
      if (found == members_.end()) return no_such_member(className_, member);
      Member& m = found->second;
      switch (kind) {
        case CallKind::Method:
          if (m.method) return result = m.method(args), DispatchError{};
          if (m.get) return result = m.get(args), DispatchError{};
          break;
        case CallKind::Get:
          if (m.get) return result = m.get(args), DispatchError{};
          if (m.method) return result = m.method(args), DispatchError{};
          break;
        case CallKind::Put:
          if (m.put && !args.empty()) {
            Variant value = args.back();
            Args index(args.begin(), args.end() - 1);
            m.put(index, value);
            result = Variant();
            return {};
          }
          if (m.put) return make_error(err::ArgumentNotOptional);
          break;
      }
      return no_such_member(className_, m.name);
    } catch (...) {
      return current_error();
    }
  }

 protected:
  void method(std::string_view name, Method body) { entry(name).method = std::move(body); }
  void property(std::string_view name, Getter get, Setter put = {}) {
    Member& m = entry(name);
    m.get = std::move(get);
    m.put = std::move(put);
  }
  // A read/write property over a field, converted on write with the field's
  // conversion (std::string CStr, bool CBool, int16_t CInt, int32_t CLng,
  // double CDbl, Variant as given, ObjectRef must be an object or Nothing).
  template <class T>
  void field(std::string_view name, T& value) {
    property(
        name, [&value](Args&) { return Variant(value); },
        [&value](Args&, const Variant& v) { value = converted<T>(v); });
  }
  // A read-only property over a field.
  template <class T>
  void read_only(std::string_view name, const T& value) {
    property(name, [&value](Args&) { return Variant(value); });
  }
  // The member that an empty member name (the default member) reaches.
  void default_member(std::string_view name) { defaultMember_ = std::string(name); }

  template <class T>
  static T converted(const Variant& v) {
    if constexpr (std::is_same_v<T, std::string>)
      return CStr(v);
    else if constexpr (std::is_same_v<T, bool>)
      return CBool(v);
    else if constexpr (std::is_same_v<T, int16_t>)
      return CInt(v);
    else if constexpr (std::is_same_v<T, int32_t>)
      return CLng(v);
    else if constexpr (std::is_same_v<T, double>)
      return CDbl(v);
    else if constexpr (std::is_same_v<T, Variant>)
      return v;
    else if constexpr (std::is_same_v<T, ObjectRef>) {
      if (!v.is_object()) raise(err::TypeMismatch);
      return v.object();
    } else
      static_assert(sizeof(T) == 0, "no conversion for this field type");
  }

 private:
  struct Member {
    std::string name;
    Method method;
    Getter get;
    Setter put;
  };
  Member& entry(std::string_view name) {
    Member& m = members_[member_key(name)];
    m.name = std::string(name);
    return m;
  }

  std::string className_;
  std::string defaultMember_;
  std::map<std::string, Member> members_;
};

}  // namespace dispatch
