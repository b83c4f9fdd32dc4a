// Object creation by ProgID: registry lookup, dlopen, factory call; every
// failure is error 429 with its reason.
#include "platform/dispatch/create_object.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/registry.h"

namespace dispatch {
namespace {

// Turns a ProgID into a live object by way of the registry: the key under this prefix names a
// shared library and a factory function in it, plus optional data handed to the factory.
// create_object checks the name, reads those values, loads the library and calls the factory, with
// each failure passed through cannot_create. register_class writes the same values that
// create_object later reads.
constexpr const char* CLASSES_KEY = "SOFTWARE\\Classes\\";

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

DispatchError cannot_create(std::string_view progId, const std::string& reason) noexcept {
  try {
    // Building the text may itself throw; the bare error without a description then keeps the
    // noexcept promise.
    return make_error(err::CannotCreateObject, std::string(progId) + ": " + reason);
  } catch (...) {
    return DispatchError{err::CannotCreateObject, {}, 0};
  }
}

// dlerror is process-wide state: one loader call at a time keeps its text ours.
std::mutex loaderLock;

}  // namespace

// Accepts runs of name characters parted by single dots: "A.B.1" passes, while ".A", "A..B" and
// "A." fail. A backslash is refused, so the name cannot reach into another registry key.
bool valid_prog_id(std::string_view progId) noexcept {
  if (progId.empty()) return false;
  bool nameStarted = false;
  for (char c : progId) {
    if (c == '.') {
      if (!nameStarted) return false;
      nameStarted = false;
    } else if (name_char(c)) {
      nameStarted = true;
    } else {
      return false;
    }
  }
  return nameStarted;
}

DispatchError create_object(std::string_view progId, ObjectRef& object) noexcept {
  try {
    // Cleared first, so the caller holds no old object after a failure.
    object.reset();
    if (!valid_prog_id(progId)) return cannot_create(progId, "not a valid ProgID");
    std::string key = CLASSES_KEY + std::string(progId);
    std::string library;
    std::string factory;
    CreateRequest request{std::string(progId), {}};
    if (!platform::read_registry_string(key.c_str(), "Library", library) || library.empty()) {
      return cannot_create(progId, "class not registered (no Library)");
    }
    if (!platform::read_registry_string(key.c_str(), "Factory", factory) || factory.empty()) {
      return cannot_create(progId, "class not registered (no Factory)");
    }
    // Data is optional, so the result of the read is ignored.
    platform::read_registry_string(key.c_str(), "Data", request.data);
    // dlopen would look up a name without a slash along the loader's search path.
    if (library.front() != '/') return cannot_create(progId, "library path is not absolute: " + library);

    FactoryFunction create = nullptr;
    {
      std::lock_guard lock(loaderLock);
      // RTLD_NOW makes unresolved functions fail here and not at a later call. The handle stays
      // open because the object's code lives in the library.
      void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        const char* reason = ::dlerror();
        return cannot_create(progId, reason ? reason : "cannot load " + library);
      }
      ::dlerror();
      // A symbol can be null without an error, so the old message is dropped beforehand and a text
      // of our own stands by.
      void* symbol = ::dlsym(handle, factory.c_str());
      if (symbol == nullptr) {
        const char* reason = ::dlerror();
        return cannot_create(progId, reason ? reason : "factory " + factory + " is null");
      }
      create = reinterpret_cast<FactoryFunction>(symbol);
    }

    CreateResult result;
    // Called after the loader lock is released, so a factory may create further objects without
    // deadlocking.
    create(request, result);
    if (result.error.failed()) {
      return cannot_create(
          progId, "factory failed: " + std::to_string(result.error.number) + " " + result.error.description);
    }
    if (!result.object) return cannot_create(progId, "factory returned no object");
    object = std::move(result.object);
    return {};
  } catch (...) {
    return cannot_create(progId, "factory raised an exception");
  }
}

bool register_class(std::string_view progId, const std::string& library, const std::string& factory,
                    const std::string& data) {
  if (!valid_prog_id(progId)) return false;
  std::string key = CLASSES_KEY + std::string(progId);
  // Stops at the first failed write and leaves the values already written. Empty data writes no
  // Data value.
  return platform::write_registry_string(key.c_str(), "Library", library) &&
         platform::write_registry_string(key.c_str(), "Factory", factory) &&
         (data.empty() || platform::write_registry_string(key.c_str(), "Data", data));
}

}  // namespace dispatch
