// Comparison and kind names of the late-bound value type.
#include "platform/dispatch/variant.h"

namespace dispatch {

// Kinds are compared first, with no conversion: 1 differs from 1.0, and true, stored as -1,
// differs from the integer -1.
bool operator==(const Variant& a, const Variant& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Variant::Kind::Empty:
      return true;
    case Variant::Kind::Boolean:
    case Variant::Kind::Integer:
      return a.integer_ == b.integer_;
    case Variant::Kind::Double:
      // Plain floating-point comparison, so a NaN is unequal even to itself.
      return a.double_ == b.double_;
    case Variant::Kind::Text:
      return a.text_ == b.text_;
    case Variant::Kind::Object:
      return a.object_ == b.object_;
    case Variant::Kind::Array:
      // Compares lengths, then elements in order through this same operator, so nested arrays are
      // compared by content.
      return a.items_ == b.items_;
  }
  return false;
}

const char* Variant::kind_name() const {
  switch (kind_) {
    case Kind::Empty:
      return "Empty";
    case Kind::Boolean:
      return "Boolean";
    case Kind::Integer:
      return "Long";
    case Kind::Double:
      return "Double";
    case Kind::Text:
      return "String";
    case Kind::Object:
      return "Object";
    case Kind::Array:
      return "Array";
  }
  return "Unknown";
}

}  // namespace dispatch
