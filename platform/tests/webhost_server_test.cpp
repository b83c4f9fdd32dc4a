// The web host's network side in-process: listeners, the connection cap,
// the idle timeout, and a stop that ends requests still in progress.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/webhost/filter_memory.h"
#include "platform/webhost/server.h"

namespace {

using namespace std::chrono_literals;

// Runs the server inside the test process on loopback ports and talks to it through plain client
// sockets. Filters are built from ordinary functions; what they observe goes into globals, guarded
// because the server calls them from its own threads. The fixture prepares one site and one
// filter, and start() passes them on, so a test that wants other settings must change them before
// that call. The server works asynchronously, so tests poll with wait_until() before relying on
// its state.
std::mutex seenLock;
// Notifications in order of arrival over all connections; the last entry tells how far the latest
// request has got.
std::vector<DWORD> seen;
std::atomic<int> rawCalls{0};

BOOL watcher_version(HTTP_FILTER_VERSION* version) {
  // Raw data shows that bytes have arrived even before the head is complete, the URL mapping that
  // the head was accepted, and the end notification that the request is over.
  version->dwFlags =
      SF_NOTIFY_READ_RAW_DATA | SF_NOTIFY_URL_MAP | SF_NOTIFY_END_OF_REQUEST | SF_NOTIFY_ORDER_LOW;
  return TRUE;
}

DWORD watcher_proc(HTTP_FILTER_CONTEXT*, DWORD notification, void*) {
  std::lock_guard lock(seenLock);
  seen.push_back(notification);
  if (notification == SF_NOTIFY_READ_RAW_DATA) ++rawCalls;
  return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

BOOL high_version(HTTP_FILTER_VERSION* version) {
  version->dwFlags = SF_NOTIFY_URL_MAP | SF_NOTIFY_ORDER_HIGH;
  return TRUE;
}

// One blocking connection, opened in the constructor and closed in the destructor. A failed
// connect is not reported there but through connected().
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  // Without MSG_NOSIGNAL, sending to a connection the server has closed would raise SIGPIPE and
  // end the test process.
  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Everything until the server closes, or what came before the timeout.
  std::string read_all(std::chrono::milliseconds timeout, bool& closed) {
    std::string data;
    closed = false;
    // The deadline is fixed once, so a server that trickles bytes cannot extend the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd polled{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) <= 0) return data;
      char buffer[4096];
      ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero is an orderly close and a negative result an error such as a reset; both count as
      // closed.
      if (got <= 0) {
        closed = true;
        return data;
      }
      data.append(buffer, static_cast<size_t>(got));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

bool wait_until(const std::function<bool()>& condition) {
  // Up to 500 tries with 10 ms between them, so about five seconds before giving up.
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class WebhostServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(seenLock);
      // The globals outlive a test, so entries from the previous one must go before a new server
      // runs.
      seen.clear();
    }
    rawCalls = 0;
    filter = webhost::LoadedFilter::from_functions("watcher", nullptr, watcher_version, watcher_proc);
    site.instanceId = 1;
    // Port 0 lets the system choose a free port, which the tests then read from the server's
    // listeners.
    site.bindings = {{"127.0.0.1", 0, ""}};
    // The root folder does not exist, which is why the tests expect 404 for an ordinary request.
    site.directories = {{"/", "/nonexistent-root"}};
  }

  std::unique_ptr<webhost::Server> start(webhost::ServerOptions options = {}) {
    // The server receives a bare pointer, so the filter must outlive it. The tests hold the server
    // in a local variable, which is destroyed before the fixture's members.
    auto server = std::make_unique<webhost::Server>(
        std::vector<webhost::SiteConfig>{site}, std::vector<webhost::LoadedFilter*>{filter.get()}, options);
    std::string error;
    EXPECT_TRUE(server->start(error)) << error;
    return server;
  }

  std::unique_ptr<webhost::LoadedFilter> filter;
  webhost::SiteConfig site;
};

TEST_F(WebhostServerTest, ConnectionsBeyondTheCapAreAnswered503) {
  webhost::ServerOptions options;
  options.maxConnections = 1;
  auto server = start(options);
  uint16_t port = server->listeners().at(0).port;
  Client first(port);
  // The head lacks its blank line, so this request stays open and occupies the single allowed
  // connection.
  first.send("GET / HTTP/1.1\r\n");
  // A client's connect can succeed before the server has accepted it. A raw data call proves that
  // the first connection is being served before the second one arrives.
  ASSERT_TRUE(wait_until([] { return rawCalls > 0; }));
  Client second(port);
  bool closed = false;
  // The second client sends nothing: the refusal must come from the connection alone, without
  // waiting for a request.
  std::string answer = second.read_all(10s, closed);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << answer;
  EXPECT_TRUE(closed);
  EXPECT_EQ(server->connections_refused(), 1u);
  // The first connection was not disturbed.
  first.send("Connection: close\r\n\r\n");
  EXPECT_TRUE(first.read_all(10s, closed).starts_with("HTTP/1.1 404 "));
}

TEST_F(WebhostServerTest, AnIdleConnectionIsClosedAndStopEndsARequestInProgress) {
  webhost::ServerOptions options;
  options.idleTimeoutSeconds = 1;
  auto server = start(options);
  uint16_t port = server->listeners().at(0).port;
  {
    Client idle(port);
    bool closed = false;
    idle.read_all(10s, closed);
    EXPECT_TRUE(closed);
  }
  // The client can see the close before the server has updated its count, so the count is polled.
  ASSERT_TRUE(wait_until([&] { return server->open_connections() == 0; }));

  Client busy(port);
  // Three of the ten announced body bytes keep the request in progress until the server is
  // stopped.
  busy.send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  ASSERT_TRUE(wait_until([] {
    std::lock_guard lock(seenLock);
    return !seen.empty() && seen.back() == SF_NOTIFY_URL_MAP;  // waiting for the rest of the body
  }));
  // stop() returns the number of requests it had to end, here the one still waiting for its body.
  EXPECT_EQ(server->stop(), 1u);
  std::lock_guard lock(seenLock);
  ASSERT_FALSE(seen.empty());
  // The filter must be told that the request ended even though its body never arrived in full.
  EXPECT_EQ(seen.back(), SF_NOTIFY_END_OF_REQUEST);
}

TEST_F(WebhostServerTest, OnlyLoopbackBindingsAreServed) {
  site.bindings = {{"0.0.0.0", 0, ""}};
  // Built directly, because the fixture's start() expects success and this address, meaning every
  // interface, must be refused.
  webhost::Server server({site}, {filter.get()});
  std::string error;
  EXPECT_FALSE(server.start(error));
  EXPECT_NE(error.find("loopback"), std::string::npos) << error;
}

BOOL hog_version(HTTP_FILTER_VERSION* version) {
  // Registering for the URL mapping alone gives one call per request here. The memory test relies
  // on that for one allocation per request, and the thread test for one recorded id.
  version->dwFlags = SF_NOTIFY_URL_MAP | SF_NOTIFY_ORDER_LOW;
  return TRUE;
}

constexpr DWORD HOG_BYTES = 100 * 1024;

// Takes HOG_BYTES for a request, the whole connection budget for one to "/all".
DWORD hog_proc(HTTP_FILTER_CONTEXT* pfc, DWORD, void*) {
  // Starts empty, so if the variable cannot be read the request counts as an ordinary one.
  char url[16] = "";
  DWORD size = sizeof url;
  pfc->GetServerVariable(pfc, "URL", url, &size);
  const DWORD bytes = std::strcmp(url, "/all") == 0 ? webhost::CONNECTION_FILTER_MEMORY_BUDGET : HOG_BYTES;
  return pfc->AllocMem(pfc, bytes, 0) != nullptr ? SF_STATUS_REQ_NEXT_NOTIFICATION : SF_STATUS_REQ_ERROR;
}

// One whole response on a connection that stays open (its head and its
// Content-Length bytes); what came within 5 s when it does not complete.
std::string read_response(Client& client) {
  std::string data;
  // On an open connection each read lasts its full 20 ms, even when the response is already there.
  for (int wait = 0; wait < 250; ++wait) {
    bool closed = false;
    data += client.read_all(20ms, closed);
    const size_t head = data.find("\r\n\r\n");
    const size_t length = data.find("Content-Length: ");
    // The 4 covers the blank line and the 16 the text "Content-Length: ". With the head's end
    // found at 100 and a length of 50, the response is whole at 154 bytes. The number is parsed
    // only once the head's end is present, so its digits cannot be cut short.
    if (head != std::string::npos && length != std::string::npos &&
        data.size() >= head + 4 + std::stoul(data.substr(length + 16)))
      return data;
    if (closed) return data;
  }
  return data;
}

TEST_F(WebhostServerTest, IdleKeepAliveConnectionsHoldNoMoreThanTheirFilterMemoryBudget) {
  // Must come before start(), which takes the filter pointer as it is at that moment.
  filter = webhost::LoadedFilter::from_functions("hog", nullptr, hog_version, hog_proc);
  auto server = start();
  const uint16_t port = server->listeners().at(0).port;
  // The pool is shared by the process, so the zero checks below hold only if no other server still
  // keeps filter memory.
  webhost::FilterMemoryPool& pool = webhost::FilterMemoryPool::shared();
  constexpr int CLIENTS = 64;
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  // Together more than the budget: a request's memory does not outlive it.
  const size_t requestsEach = 2 * webhost::CONNECTION_FILTER_MEMORY_BUDGET / HOG_BYTES;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < CLIENTS; ++i) {
    clients.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(clients.back()->connected());
    // Each stays open and idle after its requests.
    for (size_t r = 0; r < requestsEach; ++r) {
      clients.back()->send(request);
      std::string answer = read_response(*clients.back());
      ASSERT_TRUE(answer.starts_with("HTTP/1.1 404 ")) << answer;
      ASSERT_EQ(answer.find("Connection: close"), std::string::npos) << answer;
    }
  }
  // The hog's memory comes in allocations too large for a block, each
  // released at its request's end, so idle connections hold none of it.
  EXPECT_TRUE(wait_until([&] { return pool.held() == 0; }));
  // A request that takes the whole budget is answered, then the connection closes.
  clients[0]->send("GET /all HTTP/1.1\r\nHost: x\r\n\r\n");
  bool closed = false;
  std::string answer = clients[0]->read_all(10s, closed);
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  EXPECT_TRUE(closed);
  // Once every client has gone, the connections give their memory back.
  clients.clear();
  // Polled because the server notices the closed sockets on its own threads, some time after the
  // clients are gone.
  EXPECT_TRUE(wait_until([&] { return pool.held() == 0; }));
}

std::mutex threadsLock;
std::vector<std::thread::id> servingThreads;

DWORD thread_recorder_proc(HTTP_FILTER_CONTEXT*, DWORD, void*) {
  std::lock_guard lock(threadsLock);
  servingThreads.push_back(std::this_thread::get_id());
  return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

// A connection thread whose client went away serves the next connection
// (its stack stays mapped); stopping ends the threads that wait.
TEST_F(WebhostServerTest, ConnectionThreadsServeTheNextConnections) {
  filter = webhost::LoadedFilter::from_functions("threads", nullptr, hog_version, thread_recorder_proc);
  {
    std::lock_guard lock(threadsLock);
    servingThreads.clear();
  }
  auto server = start();
  const uint16_t port = server->listeners().at(0).port;
  for (int i = 0; i < 3; ++i) {
    {
      Client client(port);
      client.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      bool closed = false;
      EXPECT_TRUE(client.read_all(10s, closed).starts_with("HTTP/1.1 404 "));
      EXPECT_TRUE(closed);
    }
    // The next client may connect only once the thread is waiting again, or a second thread could
    // be started for it. The idle count also shows that the thread is still alive, so equal ids
    // mean the same thread and not a reused id.
    ASSERT_TRUE(wait_until(
        [&] { return server->open_connections() == 0 && server->idle_connection_threads() == 1; }));
  }
  {
    std::lock_guard lock(threadsLock);
    // An assertion that ends the test, because the lines below index three entries.
    ASSERT_EQ(servingThreads.size(), 3u);
    EXPECT_EQ(servingThreads[1], servingThreads[0]);
    EXPECT_EQ(servingThreads[2], servingThreads[0]);
  }
  // Nothing is in progress, so no request is cut off; the waiting thread must still be ended.
  EXPECT_EQ(server->stop(), 0u);
  EXPECT_EQ(server->idle_connection_threads(), 0u);
}

TEST(FilterOrder, HigherPriorityFirstThenLoadOrder) {
  auto low = webhost::LoadedFilter::from_functions("low", nullptr, watcher_version, watcher_proc);
  auto high = webhost::LoadedFilter::from_functions("high", nullptr, high_version, watcher_proc);
  auto low2 = webhost::LoadedFilter::from_functions("low2", nullptr, watcher_version, watcher_proc);
  // The low filter is loaded before the high one, so load order alone would give the wrong result.
  // The two low filters must keep their relative order.
  std::vector<webhost::LoadedFilter*> ordered =
      webhost::order_by_priority({low.get(), high.get(), low2.get()});
  EXPECT_EQ(ordered, (std::vector<webhost::LoadedFilter*>{high.get(), low.get(), low2.get()}));
}

}  // namespace
