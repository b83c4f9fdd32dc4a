// vg-registry [--sysroot DIR] get KEY VALUE
// vg-registry [--sysroot DIR] set KEY VALUE TEXT
// Keys are HKLM subkeys such as "SOFTWARE\Norvane\Veyrguard2".
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/registry.h"
#include "platform/sysroot.h"

namespace {
// Reads or writes one HKLM string value from the command line. main takes --sysroot before the
// command, so the root is set by the time a registry helper runs, and the number of remaining
// arguments must then match the command exactly. The exit status is 0 for success or requested
// help, 1 when the registry call fails and 2 for a usage error.
int usage(FILE* out = stderr) {
  std::fprintf(
      out,
      "usage: vg-registry [--sysroot DIR] get KEY VALUE\n"
      "       vg-registry [--sysroot DIR] set KEY VALUE TEXT\n"
      "Reads or writes a string value of an HKLM key (such as \"SOFTWARE\\Norvane\\Veyrguard2\") in\n"
      "the registry of the system root DIR (default $VEYRGUARD_SYSROOT).\n");
  return out == stderr ? 2 : 0;
}
}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  if (i < argc && (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0))
    return usage(stdout);
  // Needs a DIR after it: a lone --sysroot is taken as the command below and ends in usage.
  if (i + 1 < argc && std::strcmp(argv[i], "--sysroot") == 0) {
    platform::set_system_root(argv[i + 1]);
    i += 2;
  }
  if (i >= argc) return usage();
  std::string command = argv[i];
  if (command == "get" && argc - i == 3) {
    std::string text;
    if (!platform::read_registry_string(argv[i + 1], argv[i + 2], text)) {
      std::fprintf(stderr, "vg-registry: HKLM\\%s value %s not found\n", argv[i + 1], argv[i + 2]);
      return 1;
    }
    std::printf("%s\n", text.c_str());
    return 0;
  }
  if (command == "set" && argc - i == 4) {
    if (!platform::write_registry_string(argv[i + 1], argv[i + 2], argv[i + 3])) {
      std::fprintf(stderr, "vg-registry: cannot write HKLM\\%s value %s\n", argv[i + 1], argv[i + 2]);
      return 1;
    }
    return 0;
  }
  return usage();
}
