// dlopen-based plug-in loading.
#include "eventbus/plugin_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace eventbus {

void* load_plugin(const std::string& path) {
  // RTLD_LOCAL: every plug-in exports "Init" and "MessageProc"; none may see another's.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) std::fprintf(stderr, "plug-in %s not loaded: %s\n", path.c_str(), ::dlerror());
  return library;
}

void* plugin_export(void* library, const char* name) { return library ? ::dlsym(library, name) : nullptr; }

}  // namespace eventbus
