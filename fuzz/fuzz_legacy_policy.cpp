// Fuzzes the importer's reader of the previous version's policy files: the
// input is one old <site id>.ini, read whole into an ImportedPolicy; its
// first line also serves as a command line for the switch values.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/fake_host.h"
#include "fuzz/fuzz_sysroot.h"
#include "importer/command_line.h"
#include "importer/legacy_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path file = fuzzing::fuzz_sysroot("legacy_policy") / "1.ini";
  std::string text(reinterpret_cast<const char*>(data), size);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;

  common::testing::FakeHost host;
  common::Globals g;
  g.gHost = &host;
  dispatch::Dictionary policy;
  importer::LoadIF(g, file.string(), policy);

  std::vector<std::string> args;
  std::istringstream line(text.substr(0, text.find('\n')));
  for (std::string arg; line >> arg;) args.push_back(arg);
  importer::GetArgValue(args, "/src");
  importer::GetArgValue(args, "/dest");
  return 0;
}
