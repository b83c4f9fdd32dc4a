// The 10 KB form POST of the pipeline benchmark (req:3: "FIELDn=SOME+TEXT
// %2C+WITH+ESCAPES%21" fields, clean) through the filter with 10, 100, 1,000
// and 10,000 keywords, beside the host alone with a pass-through filter. The
// keywords are the first N of testpolicy::attack_keywords (real attack
// strings, then their encoded, quoted and separated variants, every kind in
// turn; see filter/tests/attack_keywords.h), or with `numbered` the
// pipeline benchmark's list (40 attack strings, then those behind one of ten
// prefixes with their index appended).
//
//   vg-bench-keywords [rounds=5] [counts=10,100,1000,10000] [attack|numbered]
//
// Per count: CPU time per request of the pipeline and of the filter
// (pipeline less host alone), and of the keyword search alone over the body
// as the filter searches it (upper-cased as sent, and decoded). Medians of
// the rounds, the counts interleaved within each round; then the ratio of
// the largest count to 100 keywords.
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_site.h"
#include "filter/keyword_matcher.h"
#include "filter/request_record.h"
#include "filter/tests/attack_keywords.h"
#include "filter/tests/request_test_support.h"
#include "filter/text_ops.h"
#include "platform/webhost/driver.h"

namespace {

using benchsite::form_body;
using benchsite::Site;

// CPU seconds per call of `step`, run for about `budget` seconds.
template <typename Step>
double per_call(Step step, double budget) {
  size_t calls = 1;
  for (;;) {
    const double start = benchsite::thread_cpu_ns() / 1e9;
    for (size_t i = 0; i < calls; ++i) step();
    const double spent = benchsite::thread_cpu_ns() / 1e9 - start;
    if (spent >= budget) return spent / static_cast<double>(calls);
    calls = spent <= 0 ? calls * 10 : std::max(calls * 2, static_cast<size_t>(calls * budget * 1.2 / spent));
  }
}

struct Figures {
  double pipeline;
  double search;  // the keyword search alone, over both texts
};

bool numbered = false;  // the pipeline benchmark's list

Figures measure(int keywords, const std::string& request, const std::string& sent,
                const std::string& decoded) {
  const auto count = static_cast<size_t>(keywords);
  Site site(numbered ? testpolicy::numbered_keywords(count) : testpolicy::attack_keywords(count), false);
  const webhost::DriverResult first = webhost::drive_request(site.site, {site.filter.get()}, request);
  if (first.status_code() != 200) {
    std::fprintf(stderr, "%d keywords: the clean form POST was answered %d\n", keywords, first.status_code());
    std::exit(1);
  }
  Figures figures{};
  figures.pipeline = per_call(
      [&] {
        webhost::DriverResult result = webhost::drive_request(site.site, {site.filter.get()}, request);
        if (result.status_code() != 200) std::abort();
      },
      0.2);
  const UrlPolicy* url = site.url;
  figures.search = per_call(
      [&] {
        const int a = find_first_keyword(url->keywordMatcher, url->keywords, MASK_POST, sent.data(),
                                         sent.size(), url->keywords.count);
        const int b = find_first_keyword(url->keywordMatcher, url->keywords, MASK_POST, decoded.data(),
                                         decoded.size(), url->keywords.count);
        if (a >= 0 || b >= 0) std::abort();
      },
      0.1);
  return figures;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<int> parse_counts(const char* text) {
  std::vector<int> counts;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) counts.push_back(std::atoi(item.c_str()));
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::vector<int> counts = parse_counts(argc > 2 ? argv[2] : "10,100,1000,10000");
  numbered = argc > 3 && std::string(argv[3]) == "numbered";
  const std::string body = form_body(10240);
  const std::string request = benchsite::post("application/x-www-form-urlencoded", body);
  // What the filter searches: the body as sent and decoded, upper-cased.
  std::string sent = body;
  upper_case(sent.data(), sent.size());
  std::string decoded(body.size() + 1, '\0');
  WebPolicy web{};
  web.rfcCheck = 1;
  testpolicy::FakeServer server;
  server.record()->webPolicy = &web;
  const int decodedLength =
      decode_upper_cased_copy(server.pfc(), body.data(), static_cast<uint32_t>(body.size()), decoded.data());
  if (decodedLength < 0) std::abort();
  decoded.resize(static_cast<size_t>(decodedLength));
  std::map<int, std::vector<double>> pipeline, filter, search;
  std::vector<double> host;
  for (int round = 0; round < rounds; ++round) {
    Site passThrough({}, true);
    const double hostAlone =
        per_call([&] { webhost::drive_request(passThrough.site, {passThrough.filter.get()}, request); }, 0.2);
    host.push_back(hostAlone);
    for (int count : counts) {
      const Figures figures = measure(count, request, sent, decoded);
      pipeline[count].push_back(figures.pipeline);
      filter[count].push_back(figures.pipeline - hostAlone);
      search[count].push_back(figures.search);
      std::printf(
          "round %d, %5d keywords: pipeline %.2f us, filter %.2f us, search %.2f us (host alone %.2f us)\n",
          round + 1, count, figures.pipeline * 1e6, (figures.pipeline - hostAlone) * 1e6,
          figures.search * 1e6, hostAlone * 1e6);
      std::fflush(stdout);
    }
  }
  std::printf("median of %d rounds (CPU per request; host alone %.2f us):\n", rounds, median(host) * 1e6);
  for (int count : counts)
    std::printf("%5d keywords: pipeline %.2f us, filter %.2f us, keyword search %.2f us\n", count,
                median(pipeline[count]) * 1e6, median(filter[count]) * 1e6, median(search[count]) * 1e6);
  if (filter.count(100) != 0 && counts.back() != 100) {
    const int last = counts.back();
    std::printf("%d / 100 keywords: filter %.2f, pipeline %.2f, keyword search %.2f\n", last,
                median(filter[last]) / median(filter[100]), median(pipeline[last]) / median(pipeline[100]),
                median(search[last]) / median(search[100]));
  }
  return 0;
}
