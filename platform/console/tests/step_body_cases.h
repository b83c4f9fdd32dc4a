// Bodies a page server's /step must refuse, shared by the console host's and
// the wizard's tests: each answered with its status and a short JSON error.
#pragma once
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/console/step_body.h"

namespace steptest {

struct RefusedBody {
  const char* what;
  std::string body;
  int status;
  const char* error;  // a part of the error text
};

inline std::vector<RefusedBody> refused_bodies() {
  const std::string over(console::MAX_STEP_BYTES + 1, 'a');
  return {
      {"a Latin-1 letter", "answer click \xE9t\xE9", 400, "UTF-8"},
      {"a lone continuation byte", "answer click \x80", 400, "UTF-8"},
      {"an overlong '/'", "answer click \xC0\xAF", 400, "UTF-8"},
      {"a surrogate", "answer click \xED\xA0\x80", 400, "UTF-8"},
      {"above U+10FFFF", "answer click \xF4\x90\x80\x80", 400, "UTF-8"},
      {"a sequence cut off at the end", "answer click \xE2\x82", 400, "UTF-8"},
      {"over the bound and not UTF-8", "zz\xFF" + std::string(100000, 'q'), 413, "at most 65536 bytes"},
      {"a long unknown step", "zz" + std::string(60000, 'q'), 400, "unknown step"},
      {"one byte over the bound", over, 413, "at most 65536 bytes"},
      {"64 MB", std::string(64u << 20, 'a'), 413, "at most 65536 bytes"},
  };
}

// Posts every refused body to `port`'s /step with `token` and checks each answer.
inline void expect_refusals(int port, const std::string& token) {
  for (const RefusedBody& row : refused_bodies()) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60);
    client.set_write_timeout(60);
    auto r = client.Post("/step?token=" + token, row.body, "text/plain");
    ASSERT_TRUE(r) << row.what << ": no answer (" << httplib::to_string(r.error()) << ")";
    EXPECT_EQ(r->status, row.status) << row.what << ": " << r->body.substr(0, 300);
    EXPECT_LT(r->body.size(), 400u) << row.what << ": the answer quotes the body";
    auto answer = nlohmann::json::parse(r->body, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << row.what << ": " << r->body.substr(0, 300);
    EXPECT_EQ(answer.value("ok", true), false) << row.what;
    EXPECT_NE(answer.value("error", "").find(row.error), std::string::npos) << row.what << ": " << r->body;
  }
}

}  // namespace steptest
