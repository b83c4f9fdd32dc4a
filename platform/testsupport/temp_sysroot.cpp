/*
 * Gives a test its own directory tree through an environment variable, and offers binary-exact
 * helpers to write and read files in it. The variable is process-wide, so the root made last is
 * the one in force.
 */
#include "platform/testsupport/temp_sysroot.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

TempSysroot::TempSysroot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vg-sysroot-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's own buffer, and `pattern` holds
  // the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  ::setenv("VEYRGUARD_SYSROOT", path_.c_str(), 1);
}

TempSysroot::~TempSysroot() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_text(const std::filesystem::path& path, const std::string& contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace testsupport
