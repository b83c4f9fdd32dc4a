// The site the request benchmarks measure: one URL policy with the pipeline
// benchmark's limits, high-bit tables, methods, folder and variable, and the
// keywords given, or the host alone behind a pass-through filter; and the
// form body they post.
#pragma once

#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "filter/block_response.h"
#include "filter/entry_points.h"
#include "filter/tests/attack_keywords.h"
#include "filter/tests/policy_builder.h"
#include "platform/testsupport/temp_sysroot.h"
#include "platform/webhost/driver.h"

namespace benchsite {

inline constexpr uint32_t SITE = 7;

// A POST of `body` as `type` to the site.
inline std::string post(const std::string& type, const std::string& body) {
  return "POST /upload.asp HTTP/1.1\r\nHost: www.example.test\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The CPU time of the calling thread: a busier machine does not lengthen it.
inline double thread_cpu_ns() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Whole fields only (a field cut before its '=' would break the ampersand
// rule); the last value is padded to the size, then `tail` is appended.
inline std::string form_body(size_t size, const std::string& tail = "") {
  std::string body;
  for (int i = 0;; ++i) {
    std::string field =
        std::string(i ? "&" : "") + "FIELD" + std::to_string(i) + "=SOME+TEXT%2C+WITH+ESCAPES%21";
    if (body.size() + field.size() + tail.size() > size) break;
    body += field;
  }
  body.append(size - tail.size() - body.size(), 'X');
  return body + tail;
}

struct Site {
  testsupport::TempSysroot sysroot;
  std::unique_ptr<testpolicy::PolicyBuilder> policy;
  std::unique_ptr<webhost::LoadedFilter> filter;
  webhost::SiteConfig site;
  UrlPolicy* url = nullptr;

  Site(const std::vector<testpolicy::AttackKeyword>& keywords, bool passThrough) {
    const std::filesystem::path root = sysroot.path() / "www";
    testsupport::write_text(root / "index.htm", "<html>home</html>");
    testsupport::write_text(root / "upload.asp", "ok");
    site.instanceId = SITE;
    site.directories = {{"/", root.string()}};
    if (passThrough) {
      filter = webhost::LoadedFilter::from_functions("passthrough", nullptr, FilterGetVersion, pass);
      return;
    }
    filter = webhost::LoadedFilter::from_functions("veyrguard", nullptr, FilterGetVersion, FilterProc);
    policy = std::make_unique<testpolicy::PolicyBuilder>();
    WebPolicy* web = policy->site(SITE);
    web->rfcCheck = 1;
    url = &web->entries[0];
    const uint32_t limits[LIMIT_COUNT] = {260, 4096, 4u << 20, 64, 2048, 2048, 512, 1024, 256,
                                          256, 512,  256,      64, 2048, 64,   128, 1024, 64};
    std::memcpy(url->limits, limits, sizeof limits);
    for (int table : {HIGHBIT_URL, HIGHBIT_QUERY, HIGHBIT_HEADER}) {
      for (int b = 0x80; b < 0x100; ++b) policy->flag_byte(url, table, static_cast<unsigned char>(b));
    }
    // Not 0: the scan takes in the terminating zero, so every body would hit.
    for (int b = 0x01; b < 0x09; ++b) policy->flag_byte(url, HIGHBIT_POST, static_cast<unsigned char>(b));
    policy->method(url, "GET");
    policy->method(url, "HEAD");
    policy->method(url, "POST");
    std::string folder = root.string();
    for (char& c : folder) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    policy->folder(web, folder.c_str());
    policy->variable(url, "EMAIL", "webmaster@example.test");
    for (const testpolicy::AttackKeyword& keyword : keywords)
      policy->keyword(url, keyword.text.c_str(), keyword.mask);
    policy->finish();
    url->response406 = BuildResponsePage("", RESPONSE_PAGE, policy->root(), url);
    url->response404 = BuildResponsePage("", RESPONSE_PAGE, policy->root(), url);
    policy->publish();
  }

  static DWORD pass(HTTP_FILTER_CONTEXT*, DWORD, void*) { return SF_STATUS_REQ_NEXT_NOTIFICATION; }
};

}  // namespace benchsite
