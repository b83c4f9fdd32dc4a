// Fuzzes the profile reads and writes on any file: one pass over a section
// gives its key list with each key's read, a value written reads back while
// the other keys keep theirs, and a batch of writes makes the same file as
// the writes one by one.
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_sysroot.h"
#include "platform/profile.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs section_values(const std::string& file, const std::string& section) {
  Pairs visited;
  platform::profile_each_value(
      file, section, [&](std::string_view key, std::string_view value) { visited.emplace_back(key, value); });
  return visited;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = fuzzing::fuzz_sysroot("profile");
  const std::string file = (root / "test.ini").string();
  const std::string copy = (root / "copy.ini").string();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  write_file(file, bytes);
  platform::profile_cache_clear();

  std::vector<std::string> sections = platform::profile_sections(file);
  sections.push_back("fresh section");
  for (const std::string& section : sections) {
    Pairs read;
    for (const std::string& key : platform::profile_keys(file, section))
      read.emplace_back(key, platform::profile_read(file, section, key, "default"));
    require(section_values(file, section) == read);
  }

  // A key written reads back and the section's other keys keep their
  // values; deleted, it reads as missing (unless the section held it twice).
  const std::string section = sections.front();
  const Pairs before = section_values(file, section);
  bool held = false;
  for (const auto& pair : before) held = held || strcasecmp(pair.first.c_str(), "fuzz-key") == 0;
  write_file(copy, bytes);
  require(platform::profile_write(file, section, "fuzz-key", "fuzz value"));
  require(platform::profile_read(file, section, "FUZZ-KEY", "") == "fuzz value");
  for (const auto& [key, value] : before) {
    if (strcasecmp(key.c_str(), "fuzz-key") != 0)
      require(platform::profile_read(file, section, key, "") == value);
  }
  require(platform::profile_write(file, section, "fuzz-key", nullptr));
  if (!held) require(platform::profile_read(file, section, "fuzz-key", "gone") == "gone");

  // The same writes gathered in a batch make the same file.
  const std::string direct = read_file(file);
  {
    platform::ProfileWriteBatch batch;
    require(platform::profile_write(copy, section, "fuzz-key", "fuzz value"));
    require(platform::profile_read(copy, section, "fuzz-key", "") == "fuzz value");
    require(platform::profile_write(copy, section, "fuzz-key", nullptr));
    require(batch.commit());
  }
  require(read_file(copy) == direct);
  return 0;
}
