// A loopback HTTP server for central-policy tests: a policy whose text the
// test sets, a 404, a large body, a stalled body and redirects.
#pragma once
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace bustest {

class PolicyServer {
 public:
  PolicyServer() {
    server_.Get("/policy.ini", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard guard(lock_);
      response.set_content(policy_, "text/plain");
      ++fetches_;
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;
      response.set_content("not here", "text/plain");
    });
    // 32 MiB, made as it is sent.
    server_.Get("/large", [](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(32u << 20, "text/plain",
                                    [](size_t offset, size_t length, httplib::DataSink& sink) {
                                      static const std::string block(65536, 'L');
                                      (void)offset;
                                      return sink.write(block.data(), std::min(length, block.size()));
                                    });
    });
    // Sends its head, then nothing until released.
    server_.Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        while (!release_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sink.done();
        return true;
      });
    });
    server_.Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("file:///etc/passwd");
    });
    server_.Get("/to-policy", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("/policy.ini");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: requests queue until the loop runs.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing before the loop runs: a test that sends nothing would hang in join().
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~PolicyServer() {
    release_ = true;
    server_.stop();
    thread_.join();
  }
  PolicyServer(const PolicyServer&) = delete;
  PolicyServer& operator=(const PolicyServer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void set_policy(const std::string& text) {
    std::lock_guard guard(lock_);
    policy_ = text;
  }
  // How often /policy.ini has been answered.
  unsigned fetches() const { return fetches_.load(); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::mutex lock_;
  std::string policy_;
  std::atomic<bool> release_{false};
  std::atomic<unsigned> fetches_{0};
  std::thread thread_;
};

}  // namespace bustest
