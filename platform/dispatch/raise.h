// Errors inside one library: `raise` throws a RaisedError carrying the
// DispatchError, and `attempt` catches it again as a value, so code reads
// like an "On Error" block. Header-only on purpose: each library throws and
// catches its own copy, and nothing thrown here ever leaves a library (Invoke
// implementations and factories turn it back into a value).
//
//   DispatchError e = dispatch::attempt([&] { risky(); });   // On Error ... : Err
//   if (e) host.log("Proc:err:" + e.description);
#pragma once
#include <exception>
#include <new>
#include <string>

#include "platform/dispatch/dispatch_error.h"

namespace dispatch {

class RaisedError : public std::exception {
 public:
  explicit RaisedError(DispatchError error) : error_(std::move(error)) {}
  const DispatchError& error() const { return error_; }
  const char* what() const noexcept override { return error_.description.c_str(); }

 private:
  DispatchError error_;
};

[[noreturn]] inline void raise(DispatchError error) { throw RaisedError(std::move(error)); }
[[noreturn]] inline void raise(int32_t number, const std::string& detail = {}) {
  raise(make_error(number, detail));
}
// Raises `error` when it is one; returns otherwise.
inline void check(DispatchError error) {
  if (error.failed()) raise(std::move(error));
}

// A fault that no "On Error" handler may swallow (a test script that ran out
// of answers): attempt() lets it through; only an Invoke boundary, which
// must not throw, turns it into an error value.
class Unrecoverable {
 public:
  virtual ~Unrecoverable() = default;
};

// The error value of whatever the current exception is.
inline DispatchError current_error() noexcept {
  try {
    throw;
  } catch (const RaisedError& raised) {
    return raised.error();
  } catch (const std::bad_alloc&) {
    return make_error(err::OutOfMemory);
  } catch (const std::exception& e) {
    return make_error(err::AutomationError, e.what());
  } catch (...) {
    return make_error(err::AutomationError);
  }
}

// Runs `body`; any error it raises comes back as the value (number 0: none).
template <class Body>
DispatchError attempt(Body&& body) {
  try {
    body();
    return {};
  } catch (const Unrecoverable&) {
    throw;
  } catch (...) {
    return current_error();
  }
}

}  // namespace dispatch
