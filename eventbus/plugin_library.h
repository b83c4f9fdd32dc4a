// Loading subscriber plug-in libraries into the service: each load counts,
// nothing is unloaded, and plug-ins never bind to each other's exports.
#pragma once
#include <string>

namespace eventbus {

// A handle, or null when the library cannot be loaded (the reason goes to stderr).
void* load_plugin(const std::string& path);
// The export's address, looked up afresh; null when missing.
void* plugin_export(void* library, const char* name);

}  // namespace eventbus
