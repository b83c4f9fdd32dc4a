// A filter library as the web host holds it: loaded with dlopen (or given
// as functions linked into a test), attached, asked for its version and
// flags, and detached before it is unloaded.
#pragma once
#include <memory>
#include <string>

#include "platform/isapi.h"

namespace webhost {

class LoadedFilter {
 public:
  // Loads, attaches and asks for the version; NULL with `error` set on failure.
  static std::unique_ptr<LoadedFilter> load(const std::string& path, std::string& error);
  // A filter whose entry points are linked into the calling program.
  static std::unique_ptr<LoadedFilter> from_functions(const std::string& name, DllMainFn dllMain,
                                                      GetFilterVersionFn getVersion, HttpFilterProcFn proc);
  ~LoadedFilter();  // detaches and unloads
  LoadedFilter(const LoadedFilter&) = delete;
  LoadedFilter& operator=(const LoadedFilter&) = delete;

  const std::string& name() const { return name_; }
  DWORD flags() const { return version_.dwFlags; }
  const char* description() const { return version_.lpszFilterDesc; }
  bool wants(DWORD notification) const { return (version_.dwFlags & notification) != 0; }
  DWORD call(HTTP_FILTER_CONTEXT* pfc, DWORD notification, void* data) const {
    return proc_(pfc, notification, data);
  }

 private:
  LoadedFilter() = default;
  bool attach(std::string& error);

  std::string name_;
  void* library_ = nullptr;
  DllMainFn dllMain_ = nullptr;
  GetFilterVersionFn getVersion_ = nullptr;
  HttpFilterProcFn proc_ = nullptr;
  HTTP_FILTER_VERSION version_{};
  bool attached_ = false;
};

}  // namespace webhost
