// Fuzzes the policy loader on a whole policy file set: the input holds the
// files option.ini, web0.ini, web1.ini, web1-0.ini and web1-1.ini in this
// order, separated by lines "%%". A request then runs through the loaded
// tree, so a tree the loader built badly is used, not just freed.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "filter/entry_points.h"
#include "filter/policy_loader.h"
#include "filter/policy_model.h"
#include "filter/thread_registry.h"
#include "fuzz/fuzz_sysroot.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/webhost/driver.h"

namespace {

const char* const FILES[] = {"option.ini", "web0.ini", "web1.ini", "web1-0.ini", "web1-1.ini"};

struct Harness {
  Harness() {
    root = fuzzing::fuzz_sysroot("policy");
    std::filesystem::create_directories(root / "install" / "Policies");
    if (!platform::write_registry_string(INSTALL_ROOT_KEY, INSTALL_ROOT_VALUE, (root / "install").string())) {
      std::abort();
    }
    filter = webhost::LoadedFilter::from_functions("veyrguard", nullptr, FilterGetVersion, FilterProc);
    site.instanceId = 1;
    site.directories = {{"/", root.string()}};
  }
  std::filesystem::path root;
  std::unique_ptr<webhost::LoadedFilter> filter;
  webhost::SiteConfig site;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (const char* name : FILES) {
    const size_t end = rest.find("\n%%\n");
    std::ofstream(harness->root / "install" / "Policies" / name, std::ios::binary | std::ios::trunc)
        << rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 4);
  }
  platform::profile_cache_clear();
  LoadPolicies();
  webhost::drive_request(harness->site, {harness->filter.get()},
                         "POST /scripts/a.asp?q=1 HTTP/1.1\r\nHost: x\r\nContent-Type: "
                         "application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\na=%41&b");
  // Reports go out on short threads that read the tree: wait for them, then
  // free the tree at once rather than after the grace period. Skipped-line
  // reports would otherwise fill the event log.
  terminate_thread_ll();
  free_policy_root(publish_policy_root(nullptr));
  std::filesystem::remove(harness->root / "eventlog" / "Application.log");
  return 0;
}
