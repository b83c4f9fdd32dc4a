// The importer by the number of sites: a temporary system root with N sites
// in metabase.xml and an old policy file per site (every section the previous
// version knew), converted in-process by PerformUpgrade and timed whole, wall
// and CPU time.
//
//   vg-bench-importer [rounds=3] [sizes=10,100]
//
// Prints the median of the rounds per size and the ratio of the largest size
// to the one before it.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/fake_host.h"
#include "importer/upgrade_context.h"
#include "importer/upgrade_run.h"
#include "platform/metabase.h"
#include "platform/registry.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A previous-version site policy with every section, some values away from
// the global policy so that each site's URL policy has content.
std::string old_policy(const fs::path& oldRoot, const fs::path& www) {
  return "[Buffers]\r\nURL=1,100\r\nQuerey=1,2048,0\r\nPostQuery=0,4096,0\r\nCookie=1,8192,0\r\n"
         "[Methods]\r\nGET=1\r\npost=0\r\nPROPFIND=1\r\nTRACE=1\r\nMKWORKSPACE=1\r\n"
         "[ShellCode]\r\nHigh Bit Shellcode Protection in URL=0\r\n"
         "High Bit Shellcode Protection in Query=1\r\n"
         "[Keywords]\r\n<script=1,3\r\ncmd.exe=1,3\r\nEVILWORD=1\r\nWINNT=1\r\n"
         "[WebApps]\r\nAllow FrontPage Server Extensions=1\r\nEnable Outlook Web Access 2000=0\r\n"
         "[Misc]\r\nProtect against Directory Traversal Exploits in Query String=1\r\n"
         "Protect against Encoding Abuse Exploits in URL=1\r\n"
         "[Files]\r\nErrorFile=" +
         (oldRoot / "Veyrguard.html").string() + "\r\nEnable404Log=1\r\n[Paths]\r\n" + www.string() +
         "/a,b=1\r\n" + www.string() + "=1\r\n";
}

// Seconds spent in one PerformUpgrade call; import_once leaves them untouched when the setup
// before that call fails.
struct Times {
  double wall = 0;
  double cpu = 0;
};

// User plus system time of the whole process, all threads included. Seconds and microseconds are
// summed apart, so no carry is needed: 1 s 700000 us user and 0 s 600000 us system give 1 + 1.3 =
// 2.3.
double cpu_seconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Lays out a fresh system root, runs one import over it and returns false if a step reports
// failure or the last site's policy file is missing. Only the PerformUpgrade call lies between the
// clock readings, so the cost of creating the sites stays out. The directory and copy calls throw
// on error instead of returning false.
bool import_once(int sites, Times& times) {
  testsupport::TempSysroot root;
  fs::path oldRoot = root.path() / "old", newRoot = root.path() / "new", www = root.path() / "www";
  fs::create_directories(oldRoot / "Policies");
  fs::create_directories(www);
  fs::create_directories(newRoot);
  fs::copy_file(VG_POLICY_TEMPLATE, newRoot / "veyrguard.settings");
  if (!platform::write_registry_string("SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                                       "ComputerName", "WEBHOST01"))
    return false;
  platform::Metabase metabase;
  platform::MetabaseKey service = metabase.find("LM").add("W3SVC", "IIsWebService");
  std::string policy = old_policy(oldRoot, www);
  // The number ties a site's metabase key to its old policy file: site 3 is key "3" and reads as
  // 3.ini. All sites share one policy text and one www path, so only their count changes the load.
  for (int n = 1; n <= sites; ++n) {
    platform::MetabaseKey site = service.add(std::to_string(n), "IIsWebServer");
    site.set("ServerComment", "Site " + std::to_string(n));
    site.add("Root", "IIsWebVirtualDir").set("Path", www.string());
    testsupport::write_text(oldRoot / "Policies" / (std::to_string(n) + ".ini"), policy);
  }
  std::string error;
  // The importer is not given the metabase object, so the sites have to be on disk before the
  // upgrade starts.
  if (!metabase.save(platform::metabase_file(), error)) return false;

  common::testing::FakeHost host;
  importer::UpgradeContext ctx;
  ctx.g.gHost = &host;
  // The same name as in the registry value above and the metabase path below; change all three
  // together.
  ctx.g.gComputerName = "WEBHOST01";
  ctx.g.gMetabasePath = "IIS://WEBHOST01/W3Svc";
  ctx.sourceRoot = oldRoot.string();
  // Both policy folders carry a trailing slash, while the two roots do not.
  ctx.sourcePolicies = (oldRoot / "Policies").string() + "/";
  ctx.destRoot = newRoot.string();
  ctx.destPolicies = (newRoot / "Policies").string() + "/";
  // The CPU readings enclose the wall-clock ones, which keeps the getrusage calls out of the wall
  // time.
  double cpuStart = cpu_seconds();
  Clock::time_point start = Clock::now();
  bool ok = importer::PerformUpgrade(ctx);
  times.wall = std::chrono::duration<double>(Clock::now() - start).count();
  times.cpu = cpu_seconds() - cpuStart;
  if (!ok) {
    for (const std::string& line : host.lines) std::fprintf(stderr, "%s\n", line.c_str());
    return false;
  }
  // Sites are numbered from 1, so for 100 sites this looks for web100-0.ini. It catches an upgrade
  // that reports success without writing the last site; the other sites' files are not checked.
  return fs::exists(newRoot / "Policies" / ("web" + std::to_string(sites) + "-0.ini"));
}

// Takes a copy, so sorting leaves the caller's round order alone. The list must not be empty; an
// even count yields the upper middle value, index 2 of 4.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number becomes 0 and is raised to 1, so every size has at least one sample
  // for the median.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<int> sizes;
  std::stringstream list(argc > 2 ? argv[2] : "10,100");
  for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::atoi(item.c_str()));
  // Keyed by site count: a size listed twice pools its samples under one key.
  std::map<int, std::vector<double>> wall, cpu;
  // Each round runs every size once, so a slow change in machine load is spread over the sizes
  // instead of falling on one.
  for (int round = 0; round < rounds; ++round) {
    for (int sites : sizes) {
      Times times;
      // One failed import ends the run with status 1, before any median is printed.
      if (!import_once(sites, times)) {
        std::fprintf(stderr, "import of %d sites failed\n", sites);
        return 1;
      }
      wall[sites].push_back(times.wall);
      cpu[sites].push_back(times.cpu);
      std::printf("round %d, %4d sites: %.3f s wall, %.3f s CPU\n", round + 1, sites, times.wall, times.cpu);
      std::fflush(stdout);
    }
  }
  std::printf("median of %d rounds:\n", rounds);
  for (int sites : sizes)
    std::printf("%4d sites: %.3f s wall, %.3f s CPU, %.1f ms per site\n", sites, median(wall[sites]),
                median(cpu[sites]), 1000 * median(wall[sites]) / sites);
  if (sizes.size() >= 2) {
    // Takes the last two sizes in the order given, without sorting, so list them ascending. For
    // 10,100 a cost proportional to the sites gives a ratio near 10; fixed costs pull it lower,
    // and faster than linear growth pushes it higher.
    int large = sizes.back(), small = sizes[sizes.size() - 2];
    std::printf("ratio %d/%d sites: %.2f\n", large, small, median(wall[large]) / median(wall[small]));
  }
  return 0;
}
