// The one value type of late-bound calls: Empty, Boolean (True is -1),
// integer, double, text (UTF-8), object reference or array of values.
// Conversions between kinds live in conversions.h, in one place.
//
//   Variant v = 5;             // integer
//   Variant t = "abc";         // text
//   Variant b = true;          // Boolean, integer value -1
//   Variant o = someObject;    // shared_ptr to a dispatch::Object
//   Variant a = Variant::array({1, "x"});
#pragma once
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dispatch {

class Object;
using ObjectRef = std::shared_ptr<Object>;

class Variant {
 public:
  enum class Kind { Empty, Boolean, Integer, Double, Text, Object, Array };

  Variant() = default;
  Variant(bool value) : kind_(Kind::Boolean), integer_(value ? -1 : 0) {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) Variant(T value)
      : kind_(Kind::Integer), integer_(static_cast<int64_t>(value)) {}
  Variant(double value) : kind_(Kind::Double), double_(value) {}
  Variant(const char* value) : kind_(Kind::Text), text_(value ? value : "") {}
  Variant(std::string value) : kind_(Kind::Text), text_(std::move(value)) {}
  Variant(std::string_view value) : kind_(Kind::Text), text_(value) {}
  template <class T>
  requires std::derived_from<T, Object> Variant(std::shared_ptr<T> object)
      : kind_(Kind::Object), object_(std::move(object)) {}
  Variant(std::nullptr_t) : kind_(Kind::Object) {}  // "Nothing"

  static Variant array(std::vector<Variant> items) {
    Variant v;
    v.kind_ = Kind::Array;
    v.items_ = std::move(items);
    return v;
  }

  Kind kind() const { return kind_; }
  bool is_empty() const { return kind_ == Kind::Empty; }
  bool is_text() const { return kind_ == Kind::Text; }
  bool is_object() const { return kind_ == Kind::Object; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_number() const { return kind_ == Kind::Integer || kind_ == Kind::Double || kind_ == Kind::Boolean; }
  // "Is Nothing": an object reference that holds no object.
  bool is_nothing() const { return kind_ == Kind::Object && !object_; }

  // Raw access for the kind the value has; use conversions.h to convert.
  int64_t integer() const { return integer_; }
  double real() const { return double_; }
  const std::string& text() const { return text_; }
  const ObjectRef& object() const { return object_; }
  const std::vector<Variant>& items() const { return items_; }
  std::vector<Variant>& items() { return items_; }

  // Same kind and same value (objects by identity).
  friend bool operator==(const Variant& a, const Variant& b);

  // A name for diagnostics: "Empty", "Boolean", "Long", "Double", "String", "Object", "Array".
  const char* kind_name() const;

 private:
  Kind kind_ = Kind::Empty;
  int64_t integer_ = 0;
  double double_ = 0;
  std::string text_;
  ObjectRef object_;
  std::vector<Variant> items_;
};

}  // namespace dispatch
