// The runtime's texts for the error numbers the system raises.
#include "platform/dispatch/dispatch_error.h"

namespace dispatch {

// Turns error numbers into fixed texts and builds the error values that dispatch calls return.
// make_error takes its text from standard_description, so a number outside the switch still gets a
// generic text instead of an empty one. The lookup hands out string literals, so its result is
// never freed and stays valid for the whole run.
const char* standard_description(int32_t number) noexcept {
  switch (number) {
    case err::InvalidCall:
      return "Invalid procedure call or argument";
    case err::Overflow:
      return "Overflow";
    case err::OutOfMemory:
      return "Out of memory";
    case err::SubscriptOutOfRange:
      return "Subscript out of range";
    case err::TypeMismatch:
      return "Type mismatch";
    case err::FileNotFound:
      return "File not found";
    case err::PermissionDenied:
      return "Permission denied";
    case err::FileAlreadyExists:
      return "File already exists";
    case err::PathNotFound:
      return "Path not found";
    case err::ObjectNotSet:
      return "Object variable or With block variable not set";
    case err::CannotCreateObject:
      return "ActiveX component can't create object";
    case err::NoSuchMember:
      return "Object doesn't support this property or method";
    case err::AutomationError:
      return "Automation error";
    case err::ArgumentNotOptional:
      return "Argument not optional";
    case err::DuplicateKey:
      return "This key is already associated with an element of this collection";
    case err::ElementNotFound:
      return "Element not found";
    default:
      return "Application-defined or object-defined error";
  }
}

DispatchError make_error(int32_t number, const std::string& detail) noexcept {
  try {
    DispatchError error{number, standard_description(number), 0};
    // Number 438 with detail "CWebSites.Foo" reads "Object doesn't support this property or
    // method: CWebSites.Foo".
    if (!detail.empty()) error.description += ": " + detail;
    return error;
  } catch (...) {
    // Building the text can throw when memory runs out; the number still reaches the caller, with
    // an empty description.
    return DispatchError{number, {}, 0};
  }
}

}  // namespace dispatch
