// Fuzzes the registry's values file: the input is the file of one key,
// read by a value query and by enumerating every value.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_sysroot.h"
#include "platform/registry.h"

namespace {

// Each input replaces the values file of one key, which is then opened, queried and enumerated
// through the registry API; the values returned are not checked.
constexpr const char* KEY = "SOFTWARE\\Fuzz";

std::filesystem::path prepare() {
  auto root = fuzzing::fuzz_sysroot("registry");
  // The sysroot call above comes first, as it sets the root in the environment before this write.
  if (!platform::write_registry_string(KEY, "Seed", "x")) std::abort();
  return root / "registry" / "HKLM" / "SOFTWARE" / "Fuzz" / "#values";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path file = prepare();
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  BYTE buffer[256];
  DWORD type = 0;
  DWORD length = sizeof buffer;
  RegQueryValueExA(key, "Path", nullptr, &type, buffer, &length);
  for (DWORD index = 0; index < 64; ++index) {
    char name[256];
    DWORD nameSize = sizeof name;
    // Both sizes are in and out: without the reset, a 3-byte value would leave the next one 3
    // bytes of room.
    length = sizeof buffer;
    LONG status = RegEnumValueA(key, index, name, &nameSize, nullptr, &type, buffer, &length);
    // A value over 256 bytes gives ERROR_MORE_DATA, which must not hide the values after it.
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) break;
  }
  RegCloseKey(key);
  std::string text;
  platform::read_registry_string(KEY, "Seed", text);
  return 0;
}
