// The demo's policy file set and site laid into a system root, as the demo
// script lays them: tests and fuzz targets hold requests against the policy a
// new user first meets.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/registry.h"

namespace testpolicy {

struct DemoInstall {
  std::filesystem::path install;  // the install root (its Policies folder holds the files)
  std::filesystem::path site;     // the demo site's folder
};

// From the source folder the build names where it does: __FILE__ may be
// relative to the build folder (ccache's base folder), not to where tests run.
inline std::filesystem::path demo_folder() {
#if defined(VG_SOURCE_DIR)
  return std::filesystem::path(VG_SOURCE_DIR) / "demo";
#else
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "demo";
#endif
}

// Copies demo/policies (the site folder filled in) and demo/site under
// `root` and records the install root in the registry of the current system
// root. Empty paths when the demo cannot be read or written.
inline DemoInstall lay_demo(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  DemoInstall demo{root / "install", root / "site"};
  std::error_code ec;
  fs::create_directories(demo.install / "Policies", ec);
  fs::copy(demo_folder() / "site", demo.site,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  if (ec) return {};
  for (const auto& entry : fs::directory_iterator(demo_folder() / "policies", ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string policy = text.str();
    for (size_t at; (at = policy.find("@SITEROOT@")) != std::string::npos;) {
      policy.replace(at, 10, demo.site.string());
    }
    std::ofstream out(demo.install / "Policies" / entry.path().filename(),
                      std::ios::binary | std::ios::trunc);
    out << policy;
    if (!out) return {};
  }
  if (ec ||
      !platform::write_registry_string("SOFTWARE\\Norvane\\Veyrguard2", "Path", demo.install.string())) {
    return {};
  }
  return demo;
}

}  // namespace testpolicy
