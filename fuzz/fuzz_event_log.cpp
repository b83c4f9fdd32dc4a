// Fuzzes the event-log reader: the input is the log file as found.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_sysroot.h"
#include "platform/event_log.h"

namespace {

std::filesystem::path prepare() {
  auto root = fuzzing::fuzz_sysroot("eventlog");
  // An ofstream creates no directories: without this one each open would fail silently and no
  // input would reach the log file.
  std::filesystem::create_directories(root / "eventlog");
  return root / "eventlog" / "Application.log";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path file = prepare();
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  for (const platform::EventLogEntry& entry : platform::read_event_log()) {
    // An entry may not report more strings than the file has bytes: with a 10-byte input, a count
    // of 11 aborts.
    if (entry.strings.size() > size) std::abort();
  }
  return 0;
}
