// Bodies a page server's /step must refuse, shared by the console host's, the
// wizard's and the importer's tests: each answered with its status and a short
// JSON error. Requests that mark no body, or mark it wrongly, are answered at
// once from their headers.
#pragma once
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/console/step_body.h"
#include "platform/console/tests/loopback_socket.h"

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

// A request sent as raw bytes on a connection that stays open for writing: an answer that waited
// for more of the body, or for the end of the connection, comes too late for read_all().
struct RawAnswer {
  int status = 0;
  nlohmann::json body;
  std::string text;
};
inline RawAnswer raw_request(int port, const std::string& head, const std::string& body = "") {
  RawAnswer out;
  Socket s;
  if (!s.connect(port) || !s.send(head + "\r\n" + body)) return out;
  out.text = s.read_all();
  if (out.text.rfind("HTTP/1.1 ", 0) == 0) out.status = std::atoi(out.text.c_str() + 9);
  const auto end = out.text.find("\r\n\r\n");
  if (end != std::string::npos) out.body = nlohmann::json::parse(out.text.substr(end + 4), nullptr, false);
  return out;
}

// The head of a POST to `target` (with the token) on `port`, with `headers` ("Name: value\r\n"
// each) and Connection: close, so that the server closes once it has answered.
inline std::string post_head(int port, const std::string& token, const std::string& target,
                             const std::string& headers) {
  return "POST " + target + "?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\n" + headers;
}

// Posts to /step with no body or with framing no body can be read by, and checks that each is
// answered from its headers: `empty_step` is the server's own error for a step with no text. The
// connection stays open, so a server that read on until the sender gave up answers too late.
inline void expect_bodiless_answers(int port, const std::string& token, const std::string& empty_step) {
  struct Row {
    const char* what;
    std::string headers;
    std::string body;
    int status;
    std::string error;
  } rows[] = {
      {"neither Content-Length nor Transfer-Encoding", "", "", 400, empty_step},
      {"an empty chunked body", "Transfer-Encoding: chunked\r\n", "0\r\n\r\n", 400, empty_step},
      {"Content-Length 0", "Content-Length: 0\r\n", "", 400, empty_step},
      {"a coding the server does not decode", "Transfer-Encoding: gzip\r\n", "", 400, "end with chunked"},
      {"a coding before chunked", "Transfer-Encoding: gzip, chunked\r\n", "", 501, "chunked alone"},
      {"both marks", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "", 400, "not both"},
      {"two lengths", "Content-Length: 5\r\nContent-Length: 5\r\n", "", 400, "more than one"},
      {"a length that is no number", "Content-Length: five\r\n", "", 400, "no number"},
      {"a negative length", "Content-Length: -1\r\n", "", 400, "no number"},
  };
  for (const Row& row : rows) {
    RawAnswer answer = raw_request(port, post_head(port, token, "/step", row.headers), row.body);
    EXPECT_EQ(answer.status, row.status) << row.what << ": " << answer.text.substr(0, 300);
    ASSERT_TRUE(answer.body.is_object()) << row.what << ": " << answer.text.substr(0, 300);
    EXPECT_EQ(answer.body.value("ok", true), false) << row.what;
    EXPECT_NE(answer.body.value("error", "").find(row.error), std::string::npos)
        << row.what << ": " << answer.text;
  }
  // A route the server does not have is answered at once too, and a foreign request before that.
  EXPECT_EQ(raw_request(port, post_head(port, token, "/nowhere", "")).status, 404);
  EXPECT_EQ(raw_request(port, post_head(port, "0" + token, "/step", "")).status, 403);
}

// A /state answer read whole from `s`: the revision it carries (empty when it carries none) and
// its state.
struct StateAnswer {
  std::string head;
  std::string revision;
  nlohmann::json state;
};
inline StateAnswer read_state_answer(Socket& s) {
  StateAnswer out;
  const std::string answer = s.read_all();
  const auto head_end = answer.find("\r\n\r\n");
  out.head = answer.substr(0, head_end);
  const std::string mark = "\r\nX-State-Revision: ";
  const auto at = out.head.find(mark);
  if (head_end == std::string::npos || at == std::string::npos) return out;
  out.revision =
      out.head.substr(at + mark.size(), out.head.find("\r\n", at + mark.size()) - at - mark.size());
  out.state = nlohmann::json::parse(answer.substr(head_end + 4), nullptr, false);
  return out;
}

// Close as a client that marks no body posts it: answered with {"ok": true}.
inline void expect_bodiless_quit(int port, const std::string& token) {
  RawAnswer answer = raw_request(port, post_head(port, token, "/quit", ""));
  EXPECT_EQ(answer.status, 200) << answer.text;
  EXPECT_EQ(answer.body, nlohmann::json({{"ok", true}})) << answer.text;
}

}  // namespace steptest
