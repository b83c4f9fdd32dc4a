// The high-bit scan by the shape of the forbidden table: a browser GET with
// 0.8, 1.8 and 3.8 KB of headers through the whole in-process pipeline, the
// header table being 0x80-0xFF (one range, the cheapest), the demo's table
// (1-8, 11-12, 14-31, 127-255) or scattered values; the site with its folder
// allowed (the GET passes) or not (refused by the folder rule after the scan).
// BM_HeaderScan times the header scan by itself on the same bytes,
// BM_HeadCheck the head's framing rules.
// BM_RefusedGetShare splits the refused GET's time into the host's and the
// filter's: it alternates batches of the refused request through the filter
// with batches through a stand-in that answers with the same 406 page and
// does nothing else (the host's own share: parsing the head, the
// notifications, the response), and prints the thread's CPU time per
// request of each and their difference, `filter_us`.
//
//   vg_bench --benchmark_filter='BM_(HighBitShape|HeaderScan|RefusedGetShare)'
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "bench/bench_site.h"
#include "filter/alert_page.h"
#include "filter/byte_masks.h"
#include "filter/entry_points.h"
#include "filter/flagged_scan.h"
#include "filter/tests/policy_builder.h"
#include "filter/verify_rfc.h"
#include "platform/testsupport/temp_sysroot.h"
#include "platform/webhost/driver.h"

namespace {

constexpr uint32_t SITE = 9;

struct Shape {
  const char* name;
  std::function<bool(unsigned)> flagged;
};

const Shape SHAPES[] = {
    {"0x80-0xFF", [](unsigned b) { return b >= 0x80; }},
    {"demo_header",
     [](unsigned b) { return (b >= 1 && b <= 8) || b == 11 || b == 12 || (b >= 14 && b <= 31) || b >= 127; }},
    {"scattered", [](unsigned b) { return b == 1 || b == 0x7F || b == 0xC0 || b == 0xFF; }},
};

// A browser's GET whose cookie brings the headers to about `size` bytes.
std::string browser_get(size_t size) {
  std::string head =
      "GET /index.htm HTTP/1.1\r\nHost: www.example.test\r\nConnection: keep-alive\r\n"
      "sec-ch-ua: \"Chromium\";v=\"124\", \"Google Chrome\";v=\"124\", \"Not-A.Brand\";v=\"99\"\r\n"
      "sec-ch-ua-mobile: ?0\r\nsec-ch-ua-platform: \"Windows\"\r\nUpgrade-Insecure-Requests: 1\r\n"
      "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/124.0.0.0 Safari/537.36\r\n"
      "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n"
      "Accept-Encoding: gzip, deflate, br, zstd\r\nAccept-Language: en-US,en;q=0.9,de;q=0.8\r\n"
      "Cookie: session=8f2a6c1e9b7d4f03a5c2e1d0b9f8a7c6; theme=dark";
  for (int i = 0; head.size() + 4 < size; ++i) head += "; pref" + std::to_string(i) + "=a1b2c3d4e5f6";
  return head + "\r\n\r\n";
}

const size_t SIZES[] = {800, 1800, 3800};

struct Pipeline {
  testsupport::TempSysroot sysroot;
  std::unique_ptr<testpolicy::PolicyBuilder> policy;
  std::unique_ptr<webhost::LoadedFilter> filter;
  webhost::SiteConfig site;

  // `allowFolder` false: the site has no allowed folder, so the folder rule
  // (checked after the high-bit scan) refuses the request with a 406.
  Pipeline(const Shape& shape, bool allowFolder) {
    const std::filesystem::path root = sysroot.path() / "www";
    testsupport::write_text(root / "index.htm", "<html>home</html>");
    site.instanceId = SITE;
    site.directories = {{"/", root.string()}};
    filter = webhost::LoadedFilter::from_functions("veyrguard", nullptr, FilterGetVersion, FilterProc);
    policy = std::make_unique<testpolicy::PolicyBuilder>();
    UrlPolicy* url = &policy->site(SITE)->entries[0];
    for (int b = 0x80; b < 0x100; ++b) {
      policy->flag_byte(url, HIGHBIT_URL, static_cast<unsigned char>(b));
      policy->flag_byte(url, HIGHBIT_QUERY, static_cast<unsigned char>(b));
    }
    for (unsigned b = 0; b < 256; ++b)
      if (shape.flagged(b)) policy->flag_byte(url, HIGHBIT_HEADER, static_cast<unsigned char>(b));
    policy->method(url, "GET");
    std::string folder = root.string();
    for (char& c : folder) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (allowFolder) policy->folder(policy->site(SITE), folder.c_str());
    policy->finish();
    policy->publish();
  }
};

void BM_HighBitShape(benchmark::State& state) {
  const Shape& shape = SHAPES[state.range(0)];
  const std::string request = browser_get(SIZES[state.range(1)]);
  Pipeline bench(shape, state.range(2) != 0);
  int status = 0;
  for (auto _ : state) {
    webhost::DriverResult result = webhost::drive_request(bench.site, {bench.filter.get()}, request, {});
    status = result.status_code();
    benchmark::DoNotOptimize(result);
  }
  state.SetLabel(std::string(shape.name) + " " + std::to_string(request.size()) + " B status " +
                 std::to_string(status));
}
BENCHMARK(BM_HighBitShape)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}, {0, 1}})
    ->ArgNames({"shape", "size", "folder"});

void BM_HeaderScan(benchmark::State& state) {
  const Shape& shape = SHAPES[state.range(0)];
  const std::string request = browser_get(SIZES[state.range(1)]);
  uint8_t flags[256];
  for (unsigned b = 0; b < 256; ++b) flags[b] = shape.flagged(b) ? 1 : 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(request.data());
  for (auto _ : state) {
    ptrdiff_t at = last_flagged_byte(flags, bytes, request.size(), best_mask_width());
    benchmark::DoNotOptimize(at);
  }
  state.SetLabel(std::string(shape.name) + " " + std::to_string(request.size()) + " B");
}
BENCHMARK(BM_HeaderScan)->ArgsProduct({{0, 1, 2}, {0, 1, 2}})->ArgNames({"shape", "size"});

// The head's framing rules by themselves on the same bytes as they come.
void BM_HeadCheck(benchmark::State& state) {
  const std::string request = browser_get(SIZES[state.range(0)]);
  for (auto _ : state) {
    HeadVerdict verdict = check_head(request.data(), static_cast<uint32_t>(request.size()));
    benchmark::DoNotOptimize(verdict);
  }
  state.SetLabel(std::to_string(request.size()) + " B");
}
BENCHMARK(BM_HeadCheck)->DenseRange(0, 2)->ArgName("size");

}  // namespace

namespace {

// The refusal as the host sees it, made once: the same status, headers and
// page as the filter's answer (the reference id in the token's place), so
// that a request through it costs the host what the refused one does.
struct HostRefusal {
  std::string headers;
  std::string page;

  HostRefusal() : page(ALERT_PAGE_TEMPLATE, ALERT_PAGE_TEMPLATE_LENGTH) {
    for (size_t at = page.find(TRACK_ID_TOKEN); at != std::string::npos; at = page.find(TRACK_ID_TOKEN, at))
      page.replace(at, TRACK_ID_LENGTH, std::string(TRACK_ID_LENGTH, '0'));
    headers = "Content-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) + "\r\n";
  }

  static const HostRefusal& get() {
    static const HostRefusal refusal;
    return refusal;
  }

  static DWORD proc(HTTP_FILTER_CONTEXT* pfc, DWORD notification, void*) {
    if (notification != SF_NOTIFY_URL_MAP) return SF_STATUS_REQ_NEXT_NOTIFICATION;
    const HostRefusal& refusal = get();
    pfc->AddResponseHeaders(pfc, refusal.headers.c_str(), 0);
    pfc->ServerSupportFunction(pfc, SF_REQ_SEND_RESPONSE_HEADER, const_cast<char*>("406 Not Acceptable"), 0,
                               0);
    DWORD bytes = static_cast<DWORD>(refusal.page.size());
    pfc->WriteClient(pfc, refusal.page.data(), &bytes, 0);
    return SF_STATUS_REQ_FINISHED;
  }
};

constexpr int SHARE_BATCH = 32;

void BM_RefusedGetShare(benchmark::State& state) {
  const Shape& shape = SHAPES[state.range(0)];
  const std::string request = browser_get(SIZES[state.range(1)]);
  Pipeline bench(shape, false);
  std::unique_ptr<webhost::LoadedFilter> standIn =
      webhost::LoadedFilter::from_functions("host-refusal", nullptr, FilterGetVersion, HostRefusal::proc);
  // Both answers must be the same bytes but for the reference id.
  const webhost::DriverResult filtered =
      webhost::drive_request(bench.site, {bench.filter.get()}, request, {});
  const webhost::DriverResult hostOnly = webhost::drive_request(bench.site, {standIn.get()}, request, {});
  if (filtered.status_code() != 406 || filtered.response.size() != hostOnly.response.size()) {
    state.SkipWithError("the stand-in's answer is not the filter's");
    return;
  }
  double pipelineNs = 0;
  double hostNs = 0;
  int64_t requests = 0;
  for (auto _ : state) {
    const double start = benchsite::thread_cpu_ns();
    for (int i = 0; i < SHARE_BATCH; ++i) {
      webhost::DriverResult result = webhost::drive_request(bench.site, {bench.filter.get()}, request, {});
      benchmark::DoNotOptimize(result);
    }
    const double middle = benchsite::thread_cpu_ns();
    for (int i = 0; i < SHARE_BATCH; ++i) {
      webhost::DriverResult result = webhost::drive_request(bench.site, {standIn.get()}, request, {});
      benchmark::DoNotOptimize(result);
    }
    const double end = benchsite::thread_cpu_ns();
    pipelineNs += middle - start;
    hostNs += end - middle;
    requests += SHARE_BATCH;
  }
  const double n = requests > 0 ? static_cast<double>(requests) : 1;
  state.counters["pipeline_us"] = pipelineNs / n / 1000;
  state.counters["host_us"] = hostNs / n / 1000;
  state.counters["filter_us"] = (pipelineNs - hostNs) / n / 1000;
  state.SetLabel(std::string(shape.name) + " " + std::to_string(request.size()) + " B");
}
BENCHMARK(BM_RefusedGetShare)->ArgsProduct({{0, 1, 2}, {0, 1, 2}})->ArgNames({"shape", "size"});

}  // namespace
