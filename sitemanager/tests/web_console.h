// vg-console as it ships, in web mode on a loopback port of its choosing,
// driven step by step over its page's /step: a test can change the world
// between two steps of one console (hold the writer lock, make a file
// unwritable, undo it) and look at the files and the filter in between.
#pragma once
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/webhost_fixture.h"

namespace sites::testing {

class WebConsole {
 public:
  // Starts `vg-console --sysroot <sysroot> --control <progId> --root <install> --web
  // 127.0.0.1:0` and reads the address it prints; false with `error` when it gives none.
  bool start(const std::filesystem::path& sysroot, const std::string& progId,
             const std::filesystem::path& install, std::string& error, bool quiet = true) {
    std::vector<std::string> args{"--control", progId, "--root", install.string(), "--docpath", "docs"};
    if (quiet) args.push_back("--quiet");
    args.insert(args.end(), {"--web", "127.0.0.1:0"});
    if (!process_.start_program(VG_CONSOLE_PROGRAM, sysroot, error, args, std::chrono::seconds(120), false))
      return false;
    // The address line comes once the page is served; the control loads after it.
    std::string out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (out.find('\n', out.find("/?token=")) == std::string::npos && process_.running()) {
      if (std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      out = process_.output();
    }
    if (out.find("/?token=") == std::string::npos) {
      error = "no address: " + out;
      return false;
    }
    const size_t at = out.find("/?token=");
    const size_t colon = out.rfind(':', at);
    port_ = static_cast<uint16_t>(std::stoi(out.substr(colon + 1, at - colon - 1)));
    token_ = out.substr(at + 8, 32);
    return true;
  }

  // One step as the page posts it; the answer's "error" when it failed, "" when it ran.
  std::string step(const std::string& line) {
    e2e::HttpResponse r = post("/step", line);
    if (r.status == 200) return "";
    return "step \"" + line + "\": " + std::to_string(r.status) + " " + r.body;
  }
  // Each line of `lines` in turn, up to the first that fails.
  std::string steps(const std::string& lines) {
    size_t start = 0;
    while (start < lines.size()) {
      size_t end = lines.find('\n', start);
      if (end == std::string::npos) end = lines.size();
      if (end > start) {
        std::string failed = step(lines.substr(start, end - start));
        if (!failed.empty()) return failed;
      }
      start = end + 1;
    }
    return "";
  }
  // The state the page shows now.
  nlohmann::json state() {
    e2e::HttpClient client(port_);
    client.send("GET /state?token=" + token_ + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                "\r\nConnection: close\r\n\r\n");
    return nlohmann::json::parse(client.read_response().body, nullptr, false);
  }
  // Ends the program as closing the page does; its exit status.
  int quit() {
    post("/quit", "");
    return process_.wait_exit(std::chrono::seconds(120));
  }
  std::string output() const { return process_.output(); }

 private:
  e2e::HttpResponse post(const std::string& path, const std::string& body) {
    e2e::HttpClient client(port_);
    client.send("POST " + path + "?token=" + token_ +
                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body);
    return client.read_response(false, std::chrono::seconds(90));
  }

  e2e::WebhostProcess process_;
  uint16_t port_ = 0;
  std::string token_;
};

}  // namespace sites::testing
