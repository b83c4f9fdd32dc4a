// End-to-end helpers: the metabase writer, the webhost child process and a
// small blocking HTTP client.
#include "tests/webhost_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <pugixml.hpp>

// Builds a metabase.xml for a test, runs a server program on it as a child process and exchanges
// raw HTTP with it over IPv4 loopback. The metabase has to be written before the process starts.
// The child's stdout and stderr go through one pipe to a reader thread, which appends them to a
// mutex-guarded buffer and wakes waiters through a condition variable. Start-up waits in that
// buffer for the "ready" line and then takes the listening ports from it, so a server bound to
// port 0 can be reached. The HTTP client keeps bytes beyond one response for the next read on that
// connection.
extern char** environ;

namespace e2e {

std::string webhost_binary() { return VG_WEBHOST_BINARY; }
std::string filter_library() { return VG_FILTER_LIBRARY; }

void write_metabase(const std::filesystem::path& sysroot, const std::vector<SiteSpec>& sites,
                    const std::vector<FilterSpec>& filters, bool filtersNode) {
  pugi::xml_document document;
  pugi::xml_node lm = document.append_child("Metabase").append_child("Key");
  lm.append_attribute("Name") = "LM";
  pugi::xml_node service = lm.append_child("Key");
  service.append_attribute("Name") = "W3SVC";
  service.append_attribute("KeyType") = "IIsWebService";
  auto key = [](pugi::xml_node parent, const std::string& name, const char* type) {
    pugi::xml_node node = parent.append_child("Key");
    node.append_attribute("Name") = name.c_str();
    node.append_attribute("KeyType") = type;
    return node;
  };
  if (!filters.empty() || filtersNode) {
    std::string order;
    // Joins the names with bare commas: filters a and b give "a,b". The first name gets no comma
    // because the list is still empty.
    for (const FilterSpec& filter : filters) order += (order.empty() ? "" : ",") + filter.name;
    pugi::xml_node node = key(service, "Filters", "IIsFilters");
    node.append_attribute("FilterLoadOrder") = order.c_str();
    for (const FilterSpec& filter : filters) {
      pugi::xml_node entry = key(node, filter.name, "IIsFilter");
      entry.append_attribute("FilterPath") = filter.path.c_str();
      entry.append_attribute("FilterDescription") = filter.description.c_str();
    }
  }
  for (const SiteSpec& site : sites) {
    pugi::xml_node node = key(service, std::to_string(site.instanceId), "IIsWebServer");
    node.append_attribute("ServerComment") = site.serverComment.c_str();
    node.append_attribute("ServerBindings") = site.bindings.c_str();
    // The virtual directories hang below Root, next to its Path, not directly below the site's
    // key.
    pugi::xml_node root = key(node, "Root", "IIsWebVirtualDir");
    root.append_attribute("Path") = site.root.c_str();
    for (const VirtualDirSpec& dir : site.virtualDirs) {
      key(root, dir.name, "IIsWebVirtualDir").append_attribute("Path") = dir.path.c_str();
    }
  }
  // save_file() does not create folders, so the system root has to exist first.
  std::filesystem::create_directories(sysroot);
  document.save_file((sysroot / "metabase.xml").c_str(), "  ");
}

// Destroying a joinable std::thread terminates the program, so the reader must be joined before
// the members go. stop() does that by way of wait_exit() when a child still runs.
WebhostProcess::~WebhostProcess() {
  if (pid_ > 0) stop(SIGKILL, 10s);
  if (reader_.joinable()) reader_.join();
}

// Runs on the reader thread and owns fd. The pipe ends once no process holds its write end, which
// is why start_program() closes the parent's copy right after the spawn.
void WebhostProcess::read_output(int fd) {
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Taken only after read() returns, so a quiet child does not block output() or a waiter.
    std::lock_guard guard(lock_);
    if (got <= 0) {
      outputClosed_ = true;
      changed_.notify_all();
      break;
    }
    output_.append(buffer, static_cast<size_t>(got));
    changed_.notify_all();
  }
  ::close(fd);
}

bool WebhostProcess::start(const std::filesystem::path& sysroot, std::string& error,
                           const std::vector<std::string>& extraArgs, std::chrono::milliseconds timeout) {
  return start_program(webhost_binary(), sysroot, error, extraArgs, timeout);
}

// A false after the spawn leaves pid_ set: the child may still run, and wait_exit(), stop() or the
// destructor reaps it.
bool WebhostProcess::start_program(const std::string& binary, const std::filesystem::path& sysroot,
                                   std::string& error, const std::vector<std::string>& extraArgs,
                                   std::chrono::milliseconds timeout, bool waitReady) {
  int pipeFds[2];
  // Close-on-exec keeps the two original descriptors out of the child; the dup2 copies made for
  // stdout and stderr lose that flag and stay open.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    error = "pipe failed";
    return false;
  }
  std::vector<std::string> args = {binary, "--sysroot", sysroot.string()};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  // These pointers reach into the strings of args, which must stay unchanged until posix_spawn()
  // returns.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  pid_t pid = -1;
  // posix_spawn() returns the error number itself and does no PATH search, so binary has to be a
  // path.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    error = "cannot start " + args[0] + ": " + std::strerror(rc);
    return false;
  }
  pid_ = pid;
  reader_ = std::thread([this, fd = pipeFds[0]] { read_output(fd); });
  if (!waitReady) return true;
  if (!wait_for_line("ready", timeout)) {
    error = binary + " did not get ready; its output:\n" + output();
    return false;
  }
  // The reader may still be appending, hence the lock. Only ports printed before this point are
  // found, so the server has to announce them before "ready".
  std::lock_guard guard(lock_);
  const std::string marker = "listening on ";
  for (size_t at = output_.find(marker); at != std::string::npos; at = output_.find(marker, at + 1)) {
    size_t lineEnd = output_.find('\n', at);
    std::string line = output_.substr(at, lineEnd - at);
    size_t space = line.find(' ', marker.size());
    size_t colon = line.rfind(':', space);
    ports_.push_back(static_cast<uint16_t>(std::atoi(line.c_str() + colon + 1)));
  }
  return true;
}

// Gives 0 for an index without a port, which includes any index after a start with waitReady
// false, as the ports are not parsed then.
uint16_t WebhostProcess::port(size_t listener) const {
  std::lock_guard guard(lock_);
  return listener < ports_.size() ? ports_[listener] : 0;
}

// Searches all output since the start, so a line printed before the call counts too. The line must
// equal the text exactly, without its newline.
bool WebhostProcess::wait_for_line(const std::string& text, std::chrono::milliseconds timeout) {
  // Whole lines only: "ready" must not match half a line still being written.
  auto seen = [&] {
    size_t from = 0;
    for (size_t end = output_.find('\n'); end != std::string::npos; end = output_.find('\n', from)) {
      if (output_.compare(from, end - from, text) == 0) return true;
      from = end + 1;
    }
    return false;
  };
  std::unique_lock guard(lock_);
  // The end of the output also stops the wait, so a child that dies early does not cost the whole
  // timeout. The second seen() then decides, since the line may have come just before the end.
  changed_.wait_for(guard, timeout, [&] { return outputClosed_ || seen(); });
  return seen();
}

std::string WebhostProcess::output() const {
  std::lock_guard guard(lock_);
  return output_;
}

// Polls every 10 ms because waitpid() has no timeout. Returns -1 both when there is no child and
// when the child had to be killed.
int WebhostProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      if (reader_.joinable()) reader_.join();
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  // The pid is reaped and may be reused by the system, so a later stop() must not signal it.
  // Joining the reader then makes output() complete for the caller.
  pid_ = -1;
  if (reader_.joinable()) reader_.join();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL, signal 9, gives 137.
  return 128 + WTERMSIG(status);
}

int WebhostProcess::stop(int signal, std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  return wait_exit(timeout);
}

std::string HttpResponse::header(const std::string& name) const {
  size_t lineStart = head.find('\n');
  while (lineStart != std::string::npos) {
    ++lineStart;
    size_t lineEnd = head.find('\n', lineStart);
    std::string line =
        head.substr(lineStart, lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart);
    size_t colon = line.find(':');
    // Compares without regard to case up to the colon; the length check then rejects a longer name
    // that merely starts with this header's name.
    if (colon != std::string::npos && strncasecmp(line.c_str(), name.c_str(), colon) == 0 &&
        name.size() == colon) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
      return value;
    }
    lineStart = lineEnd;
  }
  return {};
}

// A failed connect closes the socket again, so connected() tells the outcome.
HttpClient::HttpClient(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
}

HttpClient::~HttpClient() { close(); }

void HttpClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool HttpClient::send(const std::string& bytes) {
  size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
    // closed by the peer into an error instead of a SIGPIPE that would end the test program.
    ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return fd_ >= 0;
}

namespace {

// Reads more bytes into `into`; false on close, error or timeout.
bool read_more(int fd, std::string& into, std::chrono::steady_clock::time_point deadline, bool& closed) {
  // The deadline is absolute, so repeated calls share one time budget instead of starting it anew.
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd polled{fd, POLLIN, 0};
  if (::poll(&polled, 1, static_cast<int>(left.count())) <= 0) return false;
  char buffer[16384];
  ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
  if (got <= 0) {
    closed = true;
    return false;
  }
  into.append(buffer, static_cast<size_t>(got));
  return true;
}

}  // namespace

HttpResponse HttpClient::read_response(bool headRequest, std::chrono::milliseconds timeout) {
  HttpResponse response;
  if (fd_ < 0) return response;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t headEnd;
  for (;;) {
    headEnd = pending_.find("\r\n\r\n");
    // An interim 100 Continue is not the response.
    if (headEnd != std::string::npos && pending_.starts_with("HTTP/1.1 100 ")) {
      pending_.erase(0, headEnd + 4);
      continue;
    }
    if (headEnd != std::string::npos) break;
    if (!read_more(fd_, pending_, deadline, response.closed)) return response;
  }
  // Keeps the line break of the last header and drops the blank line. Status codes start at index
  // 9, after "HTTP/1.1 ".
  response.head = pending_.substr(0, headEnd + 2);
  pending_.erase(0, headEnd + 4);
  if (response.head.size() > 9) response.status = std::atoi(response.head.c_str() + 9);
  std::string length = response.header("Content-Length");
  // Must come before the length check: a HEAD answer may name a Content-Length but carries no
  // body.
  if (headRequest) {
    response.complete = true;
  } else if (!length.empty()) {
    size_t want = std::strtoul(length.c_str(), nullptr, 10);
    while (pending_.size() < want) {
      if (!read_more(fd_, pending_, deadline, response.closed)) return response;
    }
    response.body = pending_.substr(0, want);
    // What follows the body stays in pending_ for the next response.
    pending_.erase(0, want);
    response.complete = true;
  } else {
    // Without a length only the close marks the end; after a timeout the partial body is returned
    // with complete false.
    while (read_more(fd_, pending_, deadline, response.closed)) {
    }
    response.body.swap(pending_);
    response.complete = response.closed;
  }
  return response;
}

bool HttpClient::wait_closed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool closed = false;
  std::string ignored;
  while (!closed && read_more(fd_, ignored, deadline, closed)) {
  }
  return closed;
}

// A failed connection or send gives a default response with status 0.
HttpResponse http_exchange(uint16_t port, const std::string& rawRequest) {
  HttpClient client(port);
  if (!client.send(rawRequest)) return {};
  return client.read_response(rawRequest.starts_with("HEAD "));
}

HttpResponse http_get(uint16_t port, const std::string& target) {
  // The target goes in as it stands, so the caller has to encode it. Asking for a close lets a
  // response without a length end.
  return http_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

}  // namespace e2e
