// Fuzzes the page wizard's inputs from outside: the command line, a settings file, the page
// names asked for over HTTP and the file URLs made from folder names.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_sysroot.h"
#include "wizard/wizard_settings.h"

namespace {

std::filesystem::path prepare() {
  auto base = fuzzing::fuzz_sysroot("wizard") / "pages";
  std::filesystem::create_directories(base);
  std::ofstream(base / "step01.html") << "<p>page</p>";
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path base = prepare();
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto line = wizard::parse_command_line(text)) {
    if (line->folder.empty() || line->folder.find(' ') != std::string::npos) std::abort();
  }
  (void)wizard::parse_boolean(text);
  const std::string url = wizard::file_url(text);
  // Only unreserved bytes, "/" and "%XX" escapes may remain in the path.
  for (size_t i = 7; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (c == '%') {
      if (i + 2 >= url.size() || !std::isxdigit(static_cast<unsigned char>(url[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(url[i + 2])))
        std::abort();
    } else if (!std::isalnum(c) &&
               std::string_view("-._~/").find(static_cast<char>(c)) == std::string_view::npos) {
      std::abort();
    }
  }
  auto served = wizard::file_inside(base, text);
  if (!served.empty() && served.parent_path() != std::filesystem::canonical(base)) std::abort();
  std::ofstream(base / wizard::kSettingsFileName, std::ios::binary | std::ios::trunc)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
  wizard::Settings settings;
  if (wizard::load_settings(base, settings) == wizard::SettingsError::None &&
      (settings.page_count < 1 || settings.page_count > 32767))
    std::abort();
  return 0;
}
