// Start-up of the site policy manager by the number of sites: a temporary
// system root with N sites in metabase.xml, the control started in-process as
// the console starts it (init1, init2, init3, LoadData), timed whole. The
// first start writes every site's policy file; the second finds them.
//
//   vg-bench-manager-startup [rounds=3] [sizes=1,100,1000]
//
// Prints the median of the rounds per size (wall and CPU time; on a loaded
// machine the CPU time is the steadier) and the ratio of the largest size to
// the one before it.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/seeded_system.h"
#include "platform/console/console_object.h"
#include "platform/metabase.h"
#include "platform/testsupport/temp_sysroot.h"
#include "platform/ui/current_presenter.h"
#include "platform/ui/scripted_presenter.h"
#include "sitemanager/manage_sites.h"

namespace {

using Clock = std::chrono::steady_clock;

class Label : public dispatch::TableObject {
 public:
  Label() : TableObject("Label") {
    property(
        "Caption", [this](dispatch::Args&) { return dispatch::Variant(caption_); },
        [this](dispatch::Args&, const dispatch::Variant& v) { caption_ = dispatch::CStr(v); });
  }

 private:
  std::string caption_;
};

bool lay_ground(const std::filesystem::path& root, int sites) {
  std::filesystem::path install = root / "Program Files" / "Veyrguard";
  std::filesystem::create_directories(install / "docs");
  std::filesystem::create_directories(root / "wwwroot");
  std::filesystem::copy_file(VG_SITES_TEMPLATE, install / "veyrguard.settings");
  testsupport::write_text(install / "docs" / "keywords.htm", "<p>Keywords</p>");
  if (!common::testing::seed_system("WEBHOST01")) return false;
  platform::Metabase metabase;
  platform::MetabaseKey service = metabase.find("LM").add("W3SVC", "IIsWebService");
  for (int n = 1; n <= sites; ++n) {
    platform::MetabaseKey site = service.add(std::to_string(n), "IIsWebServer");
    site.set("ServerComment", "Site " + std::to_string(n));
    site.set("ServerBindings", "127.0.0.1:" + std::to_string(20000 + n) + ":");
    site.add("Root", "IIsWebVirtualDir").set("Path", (root / "wwwroot").string());
  }
  std::string error;
  if (!metabase.save(platform::metabase_file(), error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  return true;
}

double cpu_seconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Times {
  double wall = -1;
  double cpu = -1;
};

// Wall and CPU seconds for one start of the control; negative when a step failed.
Times start_once(const std::filesystem::path& root) {
  console::HostConfig config;
  config.localId = "409";
  config.quiet = true;
  config.root = (root / "Program Files" / "Veyrguard").string();
  config.docpath = "docs";
  config.policypath = "Policies";
  auto host = std::make_shared<console::Console>(config);
  auto label = std::make_shared<Label>();
  auto ctrl = std::make_shared<sites::ManageSites>();
  Clock::time_point start = Clock::now();
  double cpuStart = cpu_seconds();
  bool ok = ctrl->init1(dispatch::Variant(std::static_pointer_cast<dispatch::Object>(host))) &&
            ctrl->init2() &&
            ctrl->init3(dispatch::Variant(host->form()), dispatch::Variant(host->image_list())) &&
            ctrl->LoadData(dispatch::Variant(label));
  Times times;
  if (ok) times = {std::chrono::duration<double>(Clock::now() - start).count(), cpu_seconds() - cpuStart};
  return times;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<int> parse_sizes(const char* text) {
  std::vector<int> sizes;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) sizes.push_back(std::atoi(item.c_str()));
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<int> sizes = parse_sizes(argc > 2 ? argv[2] : "1,100,1000");
  ui::ScriptedPresenter presenter;
  ui::set_current_presenter(&presenter);
  std::map<int, std::vector<double>> first, second, firstCpu, secondCpu;
  // Sizes interleaved within each round, so load changes touch them alike.
  for (int round = 0; round < rounds; ++round) {
    for (int sites : sizes) {
      testsupport::TempSysroot root;
      if (!lay_ground(root.path(), sites)) return 1;
      Times cold = start_once(root.path());
      Times warm = start_once(root.path());
      if (cold.wall < 0 || warm.wall < 0) {
        std::fprintf(stderr, "start-up with %d sites failed\n", sites);
        return 1;
      }
      first[sites].push_back(cold.wall);
      second[sites].push_back(warm.wall);
      firstCpu[sites].push_back(cold.cpu);
      secondCpu[sites].push_back(warm.cpu);
      std::printf("round %d, %5d sites: first start %.3f s (CPU %.3f s), second %.3f s (CPU %.3f s)\n",
                  round + 1, sites, cold.wall, cold.cpu, warm.wall, warm.cpu);
      std::fflush(stdout);
    }
  }
  std::printf("median of %d rounds:\n", rounds);
  for (int sites : sizes)
    std::printf("%5d sites: first start %.3f s (CPU %.3f s), second %.3f s (CPU %.3f s)\n", sites,
                median(first[sites]), median(firstCpu[sites]), median(second[sites]),
                median(secondCpu[sites]));
  if (sizes.size() >= 2) {
    int large = sizes.back(), small = sizes[sizes.size() - 2];
    std::printf(
        "ratio %d/%d sites: first start %.2f (CPU %.2f), second %.2f (CPU %.2f)\n", large, small,
        median(first[large]) / median(first[small]), median(firstCpu[large]) / median(firstCpu[small]),
        median(second[large]) / median(second[small]), median(secondCpu[large]) / median(secondCpu[small]));
  }
  return 0;
}
