// Helpers for end-to-end tests: write a metabase into a system root, run the
// real webhost program on it, talk HTTP to it over loopback sockets.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsupport/loopback_port.h"

namespace e2e {

using namespace std::chrono_literals;

// The programs under test, as the build made them.
std::string webhost_binary();
std::string filter_library();

struct VirtualDirSpec {
  std::string name;  // child key of Root, e.g. "scripts"
  std::filesystem::path path;
};

struct SiteSpec {
  uint32_t instanceId = 1;
  std::string serverComment = "Default Web Site";
  std::string bindings = "127.0.0.1:0:";  // port 0: webhost picks a free one and prints it
  std::filesystem::path root;
  std::vector<VirtualDirSpec> virtualDirs;
};

struct FilterSpec {
  std::string name = "Veyrguard2";
  std::string path = filter_library();
  std::string description = "Veyrguard v 2.0";
};

// Writes <sysroot>/metabase.xml with these sites and filters (in load order).
// Without filters there is no Filters node, unless `filtersNode` asks for the
// empty one a web server always has (FilterLoadOrder "").
void write_metabase(const std::filesystem::path& sysroot, const std::vector<SiteSpec>& sites,
                    const std::vector<FilterSpec>& filters, bool filtersNode = false);

using testsupport::free_loopback_port;

// One running webhost (or another program that prints "ready" once it
// serves). Its standard output and error are collected as they come.
class WebhostProcess {
 public:
  WebhostProcess() = default;
  ~WebhostProcess();  // kills a webhost still running
  WebhostProcess(const WebhostProcess&) = delete;
  WebhostProcess& operator=(const WebhostProcess&) = delete;

  // Starts `webhost --sysroot <sysroot> <extraArgs>` and waits for its "ready"
  // line; false with `error` (including its output) when it exits or times out.
  bool start(const std::filesystem::path& sysroot, std::string& error,
             const std::vector<std::string>& extraArgs = {}, std::chrono::milliseconds timeout = 60s);
  // Starts `binary --sysroot <sysroot> <extraArgs>` and waits for its "ready"
  // line, unless `waitReady` is false.
  bool start_program(const std::string& binary, const std::filesystem::path& sysroot, std::string& error,
                     const std::vector<std::string>& extraArgs = {}, std::chrono::milliseconds timeout = 60s,
                     bool waitReady = true);
  // The port of the n-th "listening on" line.
  uint16_t port(size_t listener = 0) const;
  bool wait_for_line(const std::string& text, std::chrono::milliseconds timeout = 30s);
  std::string output() const;
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Sends the signal and waits: the exit code, 128 + signal when killed by
  // one, -1 when it had to be killed after the timeout.
  int stop(int signal = SIGTERM, std::chrono::milliseconds timeout = 60s);
  // Waits for an exit without sending anything (for a webhost that fails to start).
  int wait_exit(std::chrono::milliseconds timeout = 60s);

 private:
  void read_output(int fd);

  pid_t pid_ = -1;
  std::thread reader_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::string output_;
  bool outputClosed_ = false;
  std::vector<uint16_t> ports_;
};

struct HttpResponse {
  bool complete = false;  // a whole response was read
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  bool closed = false;                                // the server closed the connection after it
  std::string header(const std::string& name) const;  // value of the first such header, or ""
};

// A client connection to 127.0.0.1:port.
class HttpClient {
 public:
  explicit HttpClient(uint16_t port);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  bool connected() const { return fd_ >= 0; }
  bool send(const std::string& bytes);
  // Reads one response (by Content-Length, else until the server closes).
  HttpResponse read_response(bool headRequest = false, std::chrono::milliseconds timeout = 30s);
  // True when the server closed the connection within the timeout.
  bool wait_closed(std::chrono::milliseconds timeout = 30s);
  void close();

 private:
  int fd_ = -1;
  std::string pending_;
};

// One request on a fresh connection.
HttpResponse http_exchange(uint16_t port, const std::string& rawRequest);
HttpResponse http_get(uint16_t port, const std::string& target);

}  // namespace e2e
