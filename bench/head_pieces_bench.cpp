// What a request head costs when it arrives in pieces: the demo policy
// through the in-process web host, the head sent whole and one byte per read.
// The cost per head byte must stay flat as the head grows, whatever the
// pieces (a head sent a byte at a time once cost time quadratic in its size).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "filter/entry_points.h"
#include "filter/policy_loader.h"
#include "filter/tests/demo_policy.h"
#include "filter/thread_registry.h"
#include "platform/testsupport/temp_sysroot.h"
#include "platform/webhost/driver.h"

namespace {

enum HeadShape { MANY_LINES = 0, ONE_LONG_LINE = 1, BLANK_LINES_FIRST = 2 };

// A head of about `bytes` bytes: many short header lines, one long one, or
// blank lines before the request line (left over from an earlier request).
std::string head_of(size_t bytes, HeadShape shape) {
  std::string head = "GET /docs/guide.htm?topic=install HTTP/1.1\r\nHost: www.example.test\r\n";
  if (shape == BLANK_LINES_FIRST) {
    std::string blank;
    while (blank.size() + head.size() + 4 < bytes) blank += "\r\n";
    head = blank + head;
  } else if (shape == ONE_LONG_LINE) {
    head += "Cookie: " + std::string(bytes > head.size() + 12 ? bytes - head.size() - 12 : 0, 'c') + "\r\n";
  } else {
    for (int i = 0; head.size() + 64 < bytes; ++i)
      head += "X-Fill-" + std::to_string(i) + ": " + std::string(48, 'v') + "\r\n";
  }
  return head + "\r\n";
}

struct DemoHost {
  testsupport::TempSysroot sysroot;
  testpolicy::DemoInstall demo;
  std::unique_ptr<webhost::LoadedFilter> filter;
  webhost::SiteConfig site;

  DemoHost() {
    demo = testpolicy::lay_demo(sysroot.path());
    LoadPolicies();
    filter = webhost::LoadedFilter::from_functions("veyrguard", nullptr, FilterGetVersion, FilterProc);
    site.instanceId = 1;
    site.directories = {{"/", demo.site.string()}};
  }
  ~DemoHost() {
    terminate_thread_ll();
    free_policy_root(publish_policy_root(nullptr));
  }
};

// Args: head size in KB, its HeadShape, piece size (0: whole).
void BM_HeadInPieces(benchmark::State& state) {
  DemoHost host;
  const std::string raw =
      head_of(static_cast<size_t>(state.range(0)) * 1024, static_cast<HeadShape>(state.range(1)));
  const size_t piece = static_cast<size_t>(state.range(2));
  std::vector<size_t> pieces;
  if (piece != 0) pieces.assign(raw.size() / piece + 1, piece);
  int status = 0;
  for (auto _ : state) {
    webhost::DriverResult result = webhost::drive_request(host.site, {host.filter.get()}, raw, pieces);
    status = result.status_code();
    benchmark::DoNotOptimize(result);
  }
  state.SetLabel("status " + std::to_string(status));
  state.counters["per_head_byte"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(raw.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void head_args(benchmark::internal::Benchmark* b) {
  for (int64_t shape : {MANY_LINES, ONE_LONG_LINE, BLANK_LINES_FIRST}) {
    for (int64_t kb : {8, 16, 32, 62}) {
      for (int64_t piece : {0, 1}) b->Args({kb, shape, piece});
    }
  }
}

BENCHMARK(BM_HeadInPieces)
    ->Apply(head_args)
    ->ArgNames({"kb", "shape", "piece"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
