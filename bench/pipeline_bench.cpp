// Cost per request of the whole filter pipeline through the in-process web
// host, beside the host alone (a pass-through filter) and a single memchr
// pass over the same bytes and one upper-casing table pass (the floors).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_site.h"

namespace {

using benchsite::form_body;
using benchsite::post;
using benchsite::Site;

// A benchmark input: the complete HTTP message as it goes to the host, picked by its position in
// requests(), which is the "req" argument of each run. A non-zero piece makes pieces_of split the
// body into reads of that many bytes.
struct Request {
  const char* name;
  std::string raw;
  size_t piece;  // 0: one read
};

// The list is built on the first call and kept, so references into it stay valid for the whole
// run. The position of an entry is its "req" number, and both floors register the fixed range 0 to
// 7 for the eight entries: adding or removing one means changing those ranges too.
const std::vector<Request>& requests() {
  static const std::vector<Request> list = [] {
    std::string query;
    // Appends pairs until the query holds at least 1500 bytes, so the last pair may run past that.
    // i = 0 gives "p0=v0" and i = 3 gives "&p3=v21".
    for (int i = 0; query.size() < 1500; ++i)
      query.append(i ? "&" : "")
          .append("p")
          .append(std::to_string(i))
          .append("=v")
          .append(std::to_string(i * 7));
    std::string browser =
        "GET /index.htm HTTP/1.1\r\nHost: www.example.test\r\nConnection: keep-alive\r\n"
        "sec-ch-ua: \"Chromium\";v=\"124\", \"Google Chrome\";v=\"124\", \"Not-A.Brand\";v=\"99\"\r\n"
        "sec-ch-ua-mobile: ?0\r\nsec-ch-ua-platform: \"Windows\"\r\nUpgrade-Insecure-Requests: 1\r\n"
        "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/124.0.0.0 Safari/537.36\r\n"
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;"
        "q=0.8,application/signed-exchange;v=b3;q=0.7\r\n"
        "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-User: ?1\r\nSec-Fetch-Dest: "
        "document\r\n"
        "Accept-Encoding: gzip, deflate, br, zstd\r\nAccept-Language: en-US,en;q=0.9,de;q=0.8\r\n"
        "Cookie: session=8f2a6c1e9b7d4f03a5c2e1d0b9f8a7c6; theme=dark; "
        "_ga=GA1.1.123456789.1700000000\r\n\r\n";
    std::string upload(1u << 20, 'x');
    // A newline at every 61st byte, from byte 0 on, breaks the 1 MiB body into lines of 60
    // characters.
    for (size_t i = 0; i < upload.size(); i += 61) upload[i] = '\n';
    return std::vector<Request>{
        {"small_get", "GET /index.htm HTTP/1.1\r\nHost: www.example.test\r\n\r\n", 0},
        {"long_query_get", "GET /index.htm?" + query + " HTTP/1.1\r\nHost: www.example.test\r\n\r\n", 0},
        {"browser_get", browser, 0},
        {"form_post_10k", post("application/x-www-form-urlencoded", form_body(10240)), 0},
        {"upload_1m_64k_reads", post("application/octet-stream", upload), 65536},
        {"attack_get_query", "GET /index.htm?id=1%20UNION%20SELECT%20password HTTP/1.1\r\nHost: h\r\n\r\n",
         0},
        {"attack_post_10k", post("application/x-www-form-urlencoded", form_body(10240, "&C=XP_CMDSHELL")), 0},
        {"form_post_1m", post("application/x-www-form-urlencoded", form_body(1u << 20)), 0},
    };
  }();
  return list;
}

// The sizes of the reads for drive_request: the head with its blank line first, then the body in
// steps of piece. An empty list stands for a single read. The raw text must contain the blank
// line, since head is counted from it.
std::vector<size_t> pieces_of(const Request& request) {
  std::vector<size_t> pieces;
  if (request.piece == 0) return pieces;
  size_t head = request.raw.find("\r\n\r\n") + 4;
  pieces.push_back(head);
  // The loop stops before the final piece, which is not listed. For the 1 MiB upload in steps of
  // 65536 it adds 15 sizes after the head, and the last 65536 bytes remain.
  for (size_t at = head + request.piece; at < request.raw.size(); at += request.piece)
    pieces.push_back(request.piece);
  return pieces;
}

// Site, keywords and piece sizes are prepared before the timed loop, so their cost stays out of
// the figures. The label carries the status of the last iteration, which shows whether the request
// was served or refused.
void run(benchmark::State& state, bool passThrough) {
  const Request& request = requests()[static_cast<size_t>(state.range(0))];
  Site bench(testpolicy::numbered_keywords(static_cast<size_t>(state.range(1))), passThrough);
  const std::vector<size_t> pieces = pieces_of(request);
  int status = 0;
  for (auto _ : state) {
    webhost::DriverResult result =
        webhost::drive_request(bench.site, {bench.filter.get()}, request.raw, pieces);
    status = result.status_code();
    benchmark::DoNotOptimize(result);
  }
  state.SetLabel(std::string(request.name) + " status " + std::to_string(status));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(request.raw.size()));
}

void BM_Pipeline(benchmark::State& state) { run(state, false); }
void BM_HostOnly(benchmark::State& state) { run(state, true); }

void BM_MemchrFloor(benchmark::State& state) {
  const Request& request = requests()[static_cast<size_t>(state.range(0))];
  for (auto _ : state) {
    // memchr stops at the first hit, so the pass covers the whole request as long as the byte does
    // not occur in it.
    const void* hit = std::memchr(request.raw.data(), 0x01, request.raw.size());
    benchmark::DoNotOptimize(hit);
  }
  state.SetLabel(request.name);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(request.raw.size()));
}

void request_args(benchmark::internal::Benchmark* b, bool withKeywords) {
  for (int64_t r = 0; r < static_cast<int64_t>(requests().size()); ++r) {
    if (!withKeywords) {
      // The host-alone runs need a second argument as well, because run reads range(1) in both
      // modes; 0 asks for an empty keyword list.
      b->Args({r, 0});
      continue;
    }
    for (int64_t keywords : {100, 1000}) b->Args({r, keywords});
  }
}

BENCHMARK(BM_Pipeline)
    ->Apply([](benchmark::internal::Benchmark* b) { request_args(b, true); })
    ->ArgNames({"req", "kw"});
BENCHMARK(BM_HostOnly)
    ->Apply([](benchmark::internal::Benchmark* b) { request_args(b, false); })
    ->ArgNames({"req", "kw"});
BENCHMARK(BM_MemchrFloor)->DenseRange(0, 7)->ArgName("req");

// The floor the post-data checks are held to: one pass over the request that
// upper-cases each byte and looks it up in a 256-entry table.
void BM_UpperTableFloor(benchmark::State& state) {
  const Request& request = requests()[static_cast<size_t>(state.range(0))];
  std::string copy = request.raw;
  // Marks the byte values 0x01 to 0x08; all other entries stay 0.
  uint8_t table[256] = {};
  for (int b = 0x01; b < 0x09; ++b) table[b] = 1;
  for (auto _ : state) {
    uint8_t flagged = 0;
    for (char& c : copy) {
      auto u = static_cast<unsigned char>(c);
      u = u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - 32) : u;
      c = static_cast<char>(u);
      // Collecting the marks with OR instead of leaving at the first one makes each pass touch
      // every byte.
      flagged |= table[u];
    }
    benchmark::DoNotOptimize(flagged);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetLabel(request.name);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(request.raw.size()));
}
BENCHMARK(BM_UpperTableFloor)->DenseRange(0, 7)->ArgName("req");

}  // namespace
