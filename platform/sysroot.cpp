#include "platform/sysroot.h"

#include <cstdlib>
#include <mutex>
#include <string>

namespace platform {
namespace {
std::mutex overrideLock;
std::string overrideRoot;
}  // namespace

std::filesystem::path system_root() {
  {
    std::lock_guard lock(overrideLock);
    if (!overrideRoot.empty()) return overrideRoot;
  }
  // Read on every call: tests switch roots between cases.
  const char* env = std::getenv("VEYRGUARD_SYSROOT");
  if (env != nullptr && *env != '\0') return env;
  return "/var/lib/veyrguard";
}

void set_system_root(const std::filesystem::path& root) {
  std::lock_guard lock(overrideLock);
  overrideRoot = root.string();
  // Libraries loaded with their own copy of this module, and the programs this one starts,
  // read the environment: they must find the same root.
  ::setenv("VEYRGUARD_SYSROOT", overrideRoot.c_str(), 1);
}

}  // namespace platform
