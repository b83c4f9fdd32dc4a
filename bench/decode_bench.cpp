// The copying decoder alone on the pipeline benchmark's 10 KB form body
// (a field with two escapes and three '+' every 36 bytes), character rules
// on, each way the processor has: BM_DecodeCopy/way:0 portable (SSE2 steps
// unless capped to scalar), 1 AVX2 blocks, 2 AVX-512 blocks.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_site.h"
#include "filter/decode_block.h"
#include "filter/tests/request_test_support.h"

namespace {

using benchsite::form_body;

void BM_DecodeCopy(benchmark::State& state) {
  const auto way = static_cast<CopyDecoder>(state.range(0));
  if (!copy_decoder_supported(way)) {
    state.SkipWithError("not supported here");
    return;
  }
  WebPolicy web{};
  web.rfcCheck = 1;
  testpolicy::FakeServer server;
  server.record()->webPolicy = &web;
  const std::string body = form_body(10240);
  auto copy = std::make_unique<char[]>(body.size() + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode_upper_cased_copy_with(way, server.pfc(), body.data(),
                                                          static_cast<uint32_t>(body.size()), copy.get()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_DecodeCopy)->DenseRange(0, 2)->ArgName("way");

}  // namespace
