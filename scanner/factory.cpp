// The library's classes created by ProgID: the control, which keeps its options file in
// the folder the library was loaded from, and the CWebSites collection.
#include <dlfcn.h>

#include <filesystem>

#include "platform/dispatch/create_object.h"
#include "scanner/activity_scanner.h"
#include "scanner/web_sites.h"

namespace {

// The folder of the path the host loaded this library by (a link is not followed).
std::string library_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&library_folder), &info) == 0 || info.dli_fname == nullptr) return ".";
  return std::filesystem::path(info.dli_fname).parent_path().string();
}

}  // namespace

extern "C" void VG_CreateActivityScanner(const dispatch::CreateRequest&,
                                         dispatch::CreateResult& result) noexcept {
  result.error = dispatch::attempt(
      [&] { result.object = std::make_shared<scanner::ActivityScanner>(library_folder()); });
}

extern "C" void VG_CreateScannerWebSites(const dispatch::CreateRequest&,
                                         dispatch::CreateResult& result) noexcept {
  result.error = dispatch::attempt([&] { result.object = std::make_shared<scanner::CWebSites>(); });
}
