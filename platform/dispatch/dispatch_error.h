// The error value that every late-bound call returns: a VB-style error number
// with its description and the last system error; number 0 means success.
// Errors cross shared-library boundaries only as this value, never as a C++
// exception (see raise.h for the library-local exception built on it).
#pragma once
#include <cstdint>
#include <string>

namespace dispatch {

struct DispatchError {
  int32_t number = 0;
  std::string description;
  uint32_t lastDllError = 0;

  bool failed() const { return number != 0; }
  explicit operator bool() const { return number != 0; }
};

// The error numbers the system raises, with the runtime's texts.
namespace err {
constexpr int32_t InvalidCall = 5;            // "Invalid procedure call or argument"
constexpr int32_t Overflow = 6;               // "Overflow"
constexpr int32_t OutOfMemory = 7;            // "Out of memory"
constexpr int32_t SubscriptOutOfRange = 9;    // "Subscript out of range"
constexpr int32_t TypeMismatch = 13;          // "Type mismatch"
constexpr int32_t FileNotFound = 53;          // "File not found"
constexpr int32_t FileAlreadyExists = 58;     // "File already exists"
constexpr int32_t PermissionDenied = 70;      // "Permission denied"
constexpr int32_t PathNotFound = 76;          // "Path not found"
constexpr int32_t ObjectNotSet = 91;          // "Object variable or With block variable not set"
constexpr int32_t CannotCreateObject = 429;   // "ActiveX component can't create object"
constexpr int32_t NoSuchMember = 438;         // "Object doesn't support this property or method"
constexpr int32_t AutomationError = 440;      // "Automation error" (a fault inside a member)
constexpr int32_t ArgumentNotOptional = 449;  // "Argument not optional"
constexpr int32_t DuplicateKey = 457;  // "This key is already associated with an element of this collection"
constexpr int32_t ElementNotFound = 32811;  // "Element not found" (a dictionary key that is not there)
}  // namespace err

// The runtime's own text for `number`; "Application-defined or object-defined error" otherwise.
const char* standard_description(int32_t number) noexcept;

// An error with the runtime's text, or with `detail` appended after ": ".
DispatchError make_error(int32_t number, const std::string& detail = {}) noexcept;

}  // namespace dispatch
