// Time to load a generated policy file set as it grows in sites, URL entries
// per site and keywords per URL policy; the cost should grow linearly.
#include <benchmark/benchmark.h>

#include <string>

#include "filter/policy_loader.h"
#include "filter/thread_registry.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

void write_policy_set(const std::filesystem::path& folder, int sites, int urls, int keywords) {
  std::string option = "[webs]\r\n";
  for (int s = 1; s <= sites; ++s) option += std::to_string(s) + "=1\r\n";
  testsupport::write_text(folder / "option.ini", option);
  testsupport::write_text(folder / "web0.ini",
                          "[Buffers]\r\nURL=1,1024\r\nQuery=1,2048\r\n[Methods]\r\n1=1,GET\r\n2=1,POST\r\n"
                          "[IfFileExist]\r\nCheck=1\r\n");
  for (int s = 1; s <= sites; ++s) {
    std::string site = "[web]\r\nRFCCheck=1\r\n[url]\r\n";
    for (int u = 1; u <= urls; ++u) {
      std::string name = "web" + std::to_string(s) + "-" + std::to_string(u);
      site +=
          std::to_string(u) + "=" + name + "," + (u == 1 ? "0" : "1") + ",/app" + std::to_string(u) + "/\r\n";
      std::string policy = "[Buffers]\r\nCookie=1,4096\r\n[Keywords]\r\n";
      for (int k = 1; k <= keywords; ++k) {
        policy += std::to_string(k) + "=1,15,attack-" + std::to_string(s) + "-" + std::to_string(k) + "\r\n";
      }
      testsupport::write_text(folder / (name + ".ini"), policy);
    }
    site += "[Folders]\r\n0=1,/srv/site" + std::to_string(s) + "\r\n";
    testsupport::write_text(folder / ("web" + std::to_string(s) + ".ini"), site);
  }
}

// `cold`: the parse cache is emptied before each load, as after a change of
// every file; otherwise unchanged files are served from the cache.
void run_load(benchmark::State& state, int sites, int urls, int keywords, bool cold) {
  testsupport::TempSysroot sysroot;
  platform::write_registry_string(INSTALL_ROOT_KEY, INSTALL_ROOT_VALUE, (sysroot.path() / "vg").string());
  write_policy_set(sysroot.path() / "vg" / "Policies", sites, urls, keywords);
  deferredFreeDelayMs = 0;
  LoadPolicies();
  for (auto _ : state) {
    if (cold) platform::profile_cache_clear();
    LoadPolicies();
  }
  terminate_thread_ll();
  free_policy_root(publish_policy_root(nullptr));
  state.counters["url_policies"] = sites * urls;
  // Seconds per URL policy (the goal is given per URL policy at about 1,000 of them).
  state.counters["per_url_policy"] = benchmark::Counter(
      sites * urls, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["keywords"] = static_cast<double>(sites) * urls * keywords;
}

void BM_LoadBySites(benchmark::State& state) {
  run_load(state, static_cast<int>(state.range(0)), 8, 16, state.range(1) != 0);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoadBySites)
    ->ArgsProduct({{8, 32, 128, 512}, {1}})
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBySites)->ArgsProduct({{8, 32, 128, 512}, {0}})->Unit(benchmark::kMillisecond);

void BM_LoadByUrlEntries(benchmark::State& state) {
  run_load(state, 4, static_cast<int>(state.range(0)), 16, true);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoadByUrlEntries)
    ->RangeMultiplier(4)
    ->Range(4, 1024)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

void BM_LoadByKeywords(benchmark::State& state) {
  run_load(state, 4, 8, static_cast<int>(state.range(0)), true);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoadByKeywords)
    ->RangeMultiplier(4)
    ->Range(16, 4096)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
