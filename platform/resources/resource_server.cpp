// The resource server class and its factory, and the registration helpers.
#include <dlfcn.h>

#include <filesystem>
#include <map>

#include "platform/atomic_file.h"
#include "platform/dispatch/create_object.h"
#include "platform/dispatch/member_table.h"
#include "platform/resources/resource_servers.h"
#include "platform/resources/string_table.h"
#include "platform/sysroot.h"

namespace resources {
namespace {

namespace fs = std::filesystem;

// Creates objects that answer GetResourceString from a string table, and registers their classes.
// Registration hands the library's path, the factory symbol and an optional table path to
// dispatch::register_class; VG_CreateResourceServer picks the table for a request, loads it and
// moves the texts into a new ResourceServer. Installed tables keep the name <ProgID>.strings under
// <sysroot>/resources, which is where the factory looks when a request carries no data, so both
// sides must use the same naming.
constexpr const char* TABLE_SUFFIX = ".strings";

class ResourceServer : public dispatch::TableObject {
 public:
  ResourceServer(std::string className, std::map<int32_t, std::string> texts)
      : TableObject(std::move(className)), texts_(std::move(texts)) {
    // The handler captures this and reads texts_ through it, so the object has to stay where it
    // was built.
    method("GetResourceString", [this](dispatch::Args& args) {
      int32_t number = dispatch::CLng(dispatch::arg(args, 0));
      auto found = texts_.find(number);
      return dispatch::Variant(found == texts_.end() ? std::string() : found->second);
    });
  }

 private:
  std::map<int32_t, std::string> texts_;
};

// Takes what follows the last dot: "VGRD_MS_RS409.clsResources" gives "clsResources"; without a
// dot the whole ProgID is used.
std::string class_name_of(const std::string& progId) {
  size_t dot = progId.rfind('.');
  return dot == std::string::npos ? progId : progId.substr(dot + 1);
}

// This library's own path, for registrations.
std::string own_path() {
  Dl_info info{};
  // dladdr names the loaded module that holds the given address, so the address must be of a
  // function in this library.
  if (::dladdr(reinterpret_cast<void*>(&register_resource_server), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::error_code ec;
  fs::path path = fs::canonical(info.dli_fname, ec);
  return ec ? std::string(info.dli_fname) : path.string();
}

}  // namespace

bool register_resource_server(const std::string& progId, const std::string& dataPath) {
  std::string library = own_path();
  return !library.empty() && dispatch::register_class(progId, library, FACTORY_SYMBOL, dataPath);
}

fs::path shipped_tables_dir() { return VG_SHIPPED_TABLES_DIR; }

bool install_shipped_tables() {
  std::error_code ec;
  fs::path target = platform::system_root() / "resources";
  fs::create_directories(target, ec);
  if (ec) return false;
  bool ok = true;
  for (const auto& entry : fs::directory_iterator(shipped_tables_dir(), ec)) {
    std::string name = entry.path().filename().string();
    if (!name.ends_with(TABLE_SUFFIX)) continue;
    std::string contents;
    // After the first failure the && chain skips the remaining tables, while those already
    // installed stay. Each file is written before its class is registered.
    ok = ok && platform::read_whole_file(entry.path(), contents) &&
         platform::write_file_atomically(target / name, contents) &&
         register_resource_server(name.substr(0, name.size() - std::string_view(TABLE_SUFFIX).size()));
  }
  // If the source folder cannot be opened the loop runs zero times and ok stays true; only ec
  // tells.
  return ok && !ec;
}

}  // namespace resources

extern "C" void VG_CreateResourceServer(const dispatch::CreateRequest& request,
                                        dispatch::CreateResult& result) noexcept {
  // An exception leaving a noexcept function ends the process, so whatever is thrown becomes an
  // error in result.
  try {
    std::string path = !request.data.empty()
                           ? request.data
                           : (platform::system_root() / "resources" / (request.progId + ".strings")).string();
    std::map<int32_t, std::string> texts;
    resources::TableLoad load = resources::load_string_table(path, texts);
    if (!load.ok) {
      result.error = dispatch::make_error(dispatch::err::CannotCreateObject, load.error);
      return;
    }
    result.object = std::make_shared<resources::ResourceServer>(resources::class_name_of(request.progId),
                                                                std::move(texts));
  } catch (...) {
    result.error = dispatch::make_error(dispatch::err::OutOfMemory);
  }
}
