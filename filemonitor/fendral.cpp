// The factory of libFendral.so: PathsCtrl for "Norvane_QMV.PathsCtrl", with
// the folder the library was loaded from (as the host named it).
#include <dlfcn.h>

#include <filesystem>

#include "filemonitor/paths_ctrl.h"
#include "platform/dispatch/create_object.h"

extern "C" __attribute__((visibility("default"))) void VG_CreatePathsCtrl(
    const dispatch::CreateRequest&, dispatch::CreateResult& result) noexcept {
  try {
    Dl_info info{};
    std::string folder;
    if (dladdr(reinterpret_cast<void*>(&VG_CreatePathsCtrl), &info) && info.dli_fname)
      folder = std::filesystem::path(info.dli_fname).parent_path().string();
    result.object = std::make_shared<fmon::PathsCtrl>(folder);
  } catch (...) {
    result.error = dispatch::current_error();
  }
}
