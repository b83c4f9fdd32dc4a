// Fuzzes the whole raw-data path: the input is sent as a client's bytes,
// in two pieces, to a site with a policy through the in-process web host.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "filter/entry_points.h"
#include "filter/tests/request_test_support.h"
#include "filter/thread_registry.h"
#include "platform/webhost/driver.h"

namespace {

struct Harness {
  Harness() {
    std::string root = (std::filesystem::temp_directory_path() / "vg-fuzz-sysroot").string();
    std::filesystem::create_directories(root);
    ::setenv("VEYRGUARD_SYSROOT", root.c_str(), 1);
    WebPolicy* web = tree.add_site(1, 1, 0, {"/", "/SCRIPTS"});
    web->entries[1].report404 = 1;
    tree.publish();
    filter = webhost::LoadedFilter::from_functions("veyrguard", nullptr, FilterGetVersion, FilterProc);
    site.instanceId = 1;
    site.directories = {{"/", root}};
  }
  testpolicy::PolicyBuilder tree;
  std::unique_ptr<webhost::LoadedFilter> filter;
  webhost::SiteConfig site;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  static Harness* harness = [] {
    // Report threads may still run at exit: they are stopped before the
    // statics they use go.
    std::atexit(terminate_thread_ll);
    return new Harness;
  }();
  std::string_view raw(reinterpret_cast<const char*>(input), size);
  // A split point from the input's length, so reads of several sizes occur.
  std::vector<size_t> pieces;
  if (size > 2) pieces.push_back(size / 3);
  webhost::drive_request(harness->site, {harness->filter.get()}, raw, pieces);
  return 0;
}
