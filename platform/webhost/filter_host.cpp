/*
 * Brings a filter to the point where it can be called, from a shared library or from given
 * functions. Both ways fill in the entry points and end in attach, which runs DllMain and then
 * asks for the version. A failure at any step drops the half-built object, and its destructor
 * undoes just what was done.
 */
#include "platform/webhost/filter_host.h"

#include <dlfcn.h>

namespace webhost {

std::unique_ptr<LoadedFilter> LoadedFilter::load(const std::string& path, std::string& error) {
  std::unique_ptr<LoadedFilter> filter(new LoadedFilter);
  filter->name_ = path;
  // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
  // one filter's exports from serving libraries loaded later.
  filter->library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (filter->library_ == nullptr) {
    const char* reason = dlerror();
    error = reason ? reason : "dlopen failed";
    return nullptr;
  }
  filter->dllMain_ = reinterpret_cast<DllMainFn>(dlsym(filter->library_, "DllMain"));
  filter->getVersion_ = reinterpret_cast<GetFilterVersionFn>(dlsym(filter->library_, "GetFilterVersion"));
  filter->proc_ = reinterpret_cast<HttpFilterProcFn>(dlsym(filter->library_, "HttpFilterProc"));
  // DllMain may be absent; the other two entry points are required.
  if (filter->getVersion_ == nullptr || filter->proc_ == nullptr) {
    error = path + ": GetFilterVersion or HttpFilterProc is not exported";
    return nullptr;
  }
  if (!filter->attach(error)) return nullptr;
  return filter;
}

std::unique_ptr<LoadedFilter> LoadedFilter::from_functions(const std::string& name, DllMainFn dllMain,
                                                           GetFilterVersionFn getVersion,
                                                           HttpFilterProcFn proc) {
  std::unique_ptr<LoadedFilter> filter(new LoadedFilter);
  filter->name_ = name;
  filter->dllMain_ = dllMain;
  filter->getVersion_ = getVersion;
  filter->proc_ = proc;
  std::string error;
  if (!filter->attach(error)) return nullptr;
  return filter;
}

bool LoadedFilter::attach(std::string& error) {
  if (dllMain_ != nullptr) dllMain_(library_, DLL_PROCESS_ATTACH, nullptr);
  // Set before the version call, so that a filter refusing there still gets its detach.
  attached_ = true;
  version_.dwServerFilterVersion = HTTP_FILTER_REVISION;
  if (!getVersion_(&version_)) {
    error = name_ + ": GetFilterVersion failed";
    return false;
  }
  return true;
}

LoadedFilter::~LoadedFilter() {
  // Must come before dlclose, which may unmap the code of dllMain_.
  if (attached_ && dllMain_ != nullptr) dllMain_(library_, DLL_PROCESS_DETACH, nullptr);
  if (library_ != nullptr) dlclose(library_);
}

}  // namespace webhost
