// The token, the request guard and the page's files of the loopback web front-end.
#include "platform/console/web_server.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "platform/console/body_framing.h"
#include "platform/console/page_text.h"
#include "platform/console/step_body.h"
#include "platform/console/web_assets.h"

namespace console {

std::string random_token() {
  unsigned char bytes[16] = {};
  std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(bytes), sizeof bytes);
  std::string hex;
  char buf[3];
  for (unsigned char b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    hex += buf;
  }
  return hex;
}

namespace {

constexpr const char* kNeedsToken = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Veyrguard: this address needs its token</title></head>
<body style="font: 14px sans-serif; max-width: 40em; margin: 2em auto">
<h1 style="font-size: 18px">This address needs its token</h1>
<p>Each Veyrguard page answers only at the whole address its program printed when it started,
ending in <code>?token=</code> and 32 hex digits. This address has no token, or another one
(perhaps the program was started again since).</p>
<p>Open the page from the whole address. <code>make run</code> keeps the addresses of its pages,
one a line after its name, in <code>build/demo-sysroot/demo/urls</code>.</p>
</body></html>
)";

bool carries_token(const httplib::Request& req, const std::string& token) {
  if (req.get_param_value("token") == token) return true;
  const std::string segment = "/" + token + "/";
  return req.path.compare(0, segment.size(), segment) == 0;
}

}  // namespace

void guard_requests(httplib::Server& server, std::string host, const int& port, std::string token) {
  server.set_pre_routing_handler([host = std::move(host), &port, token = std::move(token)](
                                     const httplib::Request& req, httplib::Response& res) {
    const std::string asked = req.get_header_value("Host");
    bool host_ok = asked == host + ":" + std::to_string(port) || asked == "localhost:" + std::to_string(port);
    if (!host_ok) {
      res.status = 403;
      res.set_content("forbidden\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!carries_token(req, token)) {
      // A person who opened the address without its token (or with an old one) is told where
      // the whole address is.
      res.status = 403;
      res.set_content(kNeedsToken, "text/html; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    // This runs before any body is read. The library would read a POST that marks no body's end
    // until its sender closed or the read timed out: such a request has no body, and the library
    // is told so (the request is the server's own, only handed here as const).
    const BodyFraming framing = body_framing(req.headers);
    if (framing.kind == BodyFraming::Refused) {
      answer_step(res, framing.status, false, std::string(framing.why));
      return httplib::Server::HandlerResponse::Handled;
    }
    if (framing.kind == BodyFraming::None)
      const_cast<httplib::Request&>(req).headers.emplace("Content-Length", "0");
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

void serve_page(httplib::Server& server, PagePresence* presence) {
  server.Get("/", [presence](const httplib::Request&, httplib::Response& res) {
    if (presence) presence->document_served();
    res.set_content(web_asset("index.html"), "text/html; charset=utf-8");
  });
  server.Get("/app.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(web_asset("app.js"), "text/javascript; charset=utf-8");
  });
  server.Get("/app.css", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(web_asset("app.css"), "text/css; charset=utf-8");
  });
}

void serve_state(httplib::Server& server, Snapshot& snapshot, PagePresence* presence) {
  server.Get("/state", [&snapshot, presence](const httplib::Request& req, httplib::Response& res) {
    if (presence) presence->asked(req.get_param_value("page"));
    // A `since` that is no number the server could have given is answered at once.
    const std::string asked = req.get_param_value("since");
    unsigned long since = ~0UL;
    bool waits = !asked.empty() && std::from_chars(asked.data(), asked.data() + asked.size(), since).ptr ==
                                       asked.data() + asked.size();
    if (!waits) since = ~0UL;
    auto [state, revision] = snapshot.wait(since, waits ? 10000 : 0);
    res.set_header("X-State-Revision", std::to_string(revision));
    res.set_header("Cache-Control", "no-store");
    res.set_content(state, "application/json");
  });
}

std::thread listen_in_background(httplib::Server& server) {
  std::thread loop([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return loop;
}

ServingLoop::ServingLoop(httplib::Server& server, Snapshot& snapshot) : server_(server), snapshot_(snapshot) {
  server_.set_keep_alive_max_count(1);
  loop_ = listen_in_background(server_);
}

void ServingLoop::end(nlohmann::json last) {
  if (!loop_.joinable()) return;
  server_.stop();
  last["ended"] = true;
  last["served"] = false;
  snapshot_.publish(page_json(std::move(last)));
  loop_.join();
}

ServingLoop::~ServingLoop() {
  if (!loop_.joinable()) return;
  server_.stop();
  loop_.join();
}

}  // namespace console
