// Creation of an object by ProgID, the way the console creates controls and
// the controls create resource servers. A class is registered under HKLM
// `SOFTWARE\Classes\<ProgID>` with the values `Library` (absolute path of a
// shared library), `Factory` (the name of an extern "C" function in it) and
// optionally `Data` (handed to the factory, e.g. a string-table path).
//
//   extern "C" void VG_CreateThing(const dispatch::CreateRequest& request, dispatch::CreateResult& result)
//   noexcept {
//     result.object = std::make_shared<Thing>(request.data);
//   }
//
// Every failure is error 429 with a text naming the ProgID or the loader's
// reason. A ProgID holds letters, digits and '_' in names joined by single
// dots; anything else fails before the registry or file system is touched.
// Libraries stay loaded for the life of the process.
#pragma once
#include <string>
#include <string_view>

#include "platform/dispatch/object.h"
#include "platform/dispatch/raise.h"

namespace dispatch {

struct CreateRequest {
  std::string progId;
  std::string data;  // the `Data` value, "" when there is none
};

struct CreateResult {
  ObjectRef object;
  DispatchError error;  // a factory that fails sets this and leaves `object` empty
};

using FactoryFunction = void (*)(const CreateRequest& request, CreateResult& result);

bool valid_prog_id(std::string_view progId) noexcept;

DispatchError create_object(std::string_view progId, ObjectRef& object) noexcept;

// Writes the registration of a class (tests, the demo and installers).
bool register_class(std::string_view progId, const std::string& library, const std::string& factory,
                    const std::string& data = {});

// The raising form, for use inside one library.
inline ObjectRef CreateObject(std::string_view progId) {
  ObjectRef object;
  check(create_object(progId, object));
  return object;
}

}  // namespace dispatch
