// Fuzzes the counters file reader: the input is the file as found at start.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "filter/lifecycle.h"
#include "filter/policy_loader.h"
#include "fuzz/fuzz_sysroot.h"
#include "platform/registry.h"

namespace {

std::filesystem::path prepare() {
  auto root = fuzzing::fuzz_sysroot("counters");
  std::filesystem::create_directories(root / "install");
  // Registers the scratch directory as the install root; a failed write aborts here, before any
  // input runs with the root unset.
  if (!platform::write_registry_string(INSTALL_ROOT_KEY, INSTALL_ROOT_VALUE, (root / "install").string())) {
    std::abort();
  }
  return root / "install" / COUNTERS_FILE_NAME;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path file = prepare();
  // The temporary stream is destroyed at the end of this statement, so the bytes are flushed and
  // the file closed before LoadCounters runs.
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  LoadCounters();
  return 0;
}
