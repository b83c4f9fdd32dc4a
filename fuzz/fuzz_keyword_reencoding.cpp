// A property, not a crash hunt: a request the demo policy blocks for a
// keyword stays blocked however it is re-encoded. The input picks the attack
// and every choice of its spelling: letters escaped or not and in either
// case, '+' or an escape for spaces, "/./", "//" and "x/../" in the path, a
// chunked body with any chunk sizes, and the reads the bytes arrive in.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "filter/counters.h"
#include "filter/entry_points.h"
#include "filter/policy_loader.h"
#include "filter/policy_model.h"
#include "filter/tests/demo_policy.h"
#include "filter/thread_registry.h"
#include "fuzz/fuzz_sysroot.h"
#include "platform/webhost/driver.h"

namespace {

constexpr uint32_t DEMO_SITE = 1;

// Texts holding a keyword of the demo policy that it looks for in the query
// string and in post data.
const char* const PAYLOADS[] = {
    "<script>alert(1)</script>", "1 UNION SELECT password", "x' OR 1=1",      "javascript:alert(1)",
    "1; DROP TABLE users",       "exec xp_cmdshell 'dir'",  "<iframe src=x>", "<img onerror=x>",
};

// Paths holding a keyword the demo policy looks for in the URL.
const char* const PATH_ATTACKS[] = {"/docs/cmd.exe", "/x/etc/passwd", "/bin/sh", "/docs/guide.htr"};

struct Harness {
  Harness() {
    root = fuzzing::fuzz_sysroot("demo");
    demo = testpolicy::lay_demo(root);
    if (demo.install.empty()) std::abort();
    LoadPolicies();
    if (currentPolicyRoot.load() == nullptr) std::abort();
    filter = webhost::LoadedFilter::from_functions("veyrguard", nullptr, FilterGetVersion, FilterProc);
    site.instanceId = DEMO_SITE;
    site.directories = {{"/", demo.site.string()}};
  }
  std::filesystem::path root;
  testpolicy::DemoInstall demo;
  std::unique_ptr<webhost::LoadedFilter> filter;
  webhost::SiteConfig site;
};

char flip_case(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c + 32);
  return c;
}

std::string escape(FuzzedDataProvider& in, char c) {
  char text[4];
  std::snprintf(text, sizeof text, in.ConsumeBool() ? "%%%02X" : "%%%02x", static_cast<unsigned char>(c));
  return text;
}

// A form-encoded spelling of `text` (a query string value or a form body value).
std::string form_encode(FuzzedDataProvider& in, const std::string& text) {
  std::string out;
  for (char c : text) {
    if (in.ConsumeBool()) c = flip_case(c);
    if (c == ' ') {
      out += in.ConsumeBool() ? std::string("+") : escape(in, c);
    } else if (c == '%' || c == '+' || c == '&' || c == '#' || in.ConsumeIntegralInRange(0, 3) == 0) {
      out += escape(in, c);
    } else {
      out += c;
    }
  }
  return out;
}

// A spelling of a path: escaped bytes, either case, and segments that a
// server resolves away.
std::string path_encode(FuzzedDataProvider& in, const std::string& path) {
  static const char* const DETOURS[] = {"/.", "/", "/x/.."};
  std::string out;
  for (char c : path) {
    if (c == '/') {
      if (in.ConsumeIntegralInRange(0, 2) == 0) out += in.PickValueInArray(DETOURS);
      out += c;
      continue;
    }
    if (in.ConsumeBool()) c = flip_case(c);
    out += in.ConsumeIntegralInRange(0, 3) == 0 ? escape(in, c) : std::string(1, c);
  }
  return out;
}

std::string chunk_body(FuzzedDataProvider& in, const std::string& body) {
  std::string out;
  for (size_t at = 0; at < body.size();) {
    size_t size = in.ConsumeIntegralInRange<size_t>(1, 40);
    if (size > body.size() - at) size = body.size() - at;
    char line[32];
    std::snprintf(line, sizeof line, in.ConsumeBool() ? "%zx" : "%zX", size);
    out += line;
    if (in.ConsumeIntegralInRange(0, 7) == 0) out += ";ext=1";
    out += "\r\n" + body.substr(at, size) + "\r\n";
    at += size;
  }
  return out + "0\r\n\r\n";
}

std::string request(FuzzedDataProvider& in) {
  const std::string pad = "pad=" + std::string(in.ConsumeIntegralInRange(0, 300), 'p') + "&";
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:  // keyword in the query string
      return "GET /?" + pad + "q=" + form_encode(in, in.PickValueInArray(PAYLOADS)) +
             " HTTP/1.1\r\nHost: x\r\n\r\n";
    case 1:  // the stricter folder's keyword, through any spelling of its path
      return "GET " + path_encode(in, "/scripts/search.htm") + "?q=" + form_encode(in, "<%") +
             " HTTP/1.1\r\nHost: x\r\n\r\n";
    case 2:  // keyword in the path
      return "GET " + path_encode(in, in.PickValueInArray(PATH_ATTACKS)) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    default: {  // keyword in a body: a form is decoded, other bodies are read as sent
      const bool form = in.ConsumeBool();
      const std::string payload = in.PickValueInArray(PAYLOADS);
      const std::string body = form ? pad + "q=" + form_encode(in, payload) : pad + payload;
      std::string head = std::string("POST / HTTP/1.1\r\nHost: x\r\nContent-Type: ") +
                         (form ? "application/x-www-form-urlencoded" : "text/plain") + "\r\n";
      if (in.ConsumeBool()) return head + "Transfer-Encoding: chunked\r\n\r\n" + chunk_body(in, body);
      return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness;
  FuzzedDataProvider in(data, size);
  const std::string raw = request(in);
  std::vector<size_t> reads;
  while (in.remaining_bytes() > 0 && reads.size() < 64)
    reads.push_back(in.ConsumeIntegralInRange<size_t>(1, 64));

  const int32_t keywords = counter_value(DEMO_SITE, COUNTER_KEYWORDS);
  webhost::DriverResult result = webhost::drive_request(harness->site, {harness->filter.get()}, raw, reads);
  // The violation's event goes out on a short thread: joined here, so the
  // leak check after each input sees its memory freed.
  terminate_thread_ll();
  if (!result.finished() || counter_value(DEMO_SITE, COUNTER_KEYWORDS) == keywords) {
    std::fprintf(stderr, "not blocked for its keyword (status %d):\n%s\n", result.status_code(), raw.c_str());
    std::abort();
  }
  return 0;
}
