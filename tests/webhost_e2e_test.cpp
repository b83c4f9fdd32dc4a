// The real webhost program with the real filter library: serving files,
// surviving bad clients, refusing bad configurations, stopping cleanly.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/event_log.h"
#include "platform/testsupport/temp_sysroot.h"
#include "tests/webhost_fixture.h"

namespace {

using namespace std::chrono_literals;

class WebhostEndToEnd : public testsupport::SysrootTest {
 protected:
  void SetUp() override {
    site.root = sysroot.path() / "wwwroot";
    testsupport::write_text(site.root / "index.htm", "<html>home</html>\n");
    testsupport::write_text(site.root / "docs" / "readme.txt", "read me\n");
    testsupport::write_text(sysroot.path() / "scripts" / "run.txt", "scripted\n");
    site.virtualDirs = {{"scripts", sysroot.path() / "scripts"}};
  }

  void start(const std::vector<e2e::FilterSpec>& filters = {e2e::FilterSpec{}}) {
    e2e::write_metabase(sysroot.path(), {site}, filters);
    std::string error;
    ASSERT_TRUE(webhost.start(sysroot.path(), error)) << error;
    port = webhost.port();
    ASSERT_NE(port, 0);
  }

  e2e::SiteSpec site;
  e2e::WebhostProcess webhost;
  uint16_t port = 0;
};

TEST_F(WebhostEndToEnd, ServesFilesAndStopsWithTheFilterDetached) {
  start();
  EXPECT_NE(webhost.output().find("loaded filter Veyrguard2"), std::string::npos) << webhost.output();

  e2e::HttpResponse found = e2e::http_get(port, "/docs/readme.txt");
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.body, "read me\n");
  EXPECT_EQ(e2e::http_get(port, "/").body, "<html>home</html>\n");
  EXPECT_EQ(e2e::http_get(port, "/scripts/run.txt").body, "scripted\n");
  e2e::HttpResponse missing = e2e::http_get(port, "/missing.htm");
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.complete);

  EXPECT_EQ(webhost.stop(SIGTERM), 0) << webhost.output();
  std::string output = webhost.output();
  EXPECT_NE(output.find("\ndetached Veyrguard2\n"), std::string::npos) << output;
  EXPECT_NE(output.find("\nstopped\n"), std::string::npos) << output;
}

TEST_F(WebhostEndToEnd, KeepAliveAndPipelinedRequestsShareOneConnection) {
  start();
  e2e::HttpClient client(port);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send("GET /index.htm HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(client.read_response().status, 200);
  // Two requests in one write, the second with a body the server must skip.
  ASSERT_TRUE(
      client.send("POST /docs/readme.txt HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nabcd"
                  "GET /missing HTTP/1.1\r\nHost: a\r\n\r\n"));
  e2e::HttpResponse posted = client.read_response();
  EXPECT_EQ(posted.status, 200);
  EXPECT_EQ(posted.body, "read me\n");
  EXPECT_EQ(client.read_response().status, 404);
  ASSERT_TRUE(client.send("HEAD /index.htm HTTP/1.0\r\n\r\n"));
  e2e::HttpResponse head = client.read_response(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "18");
  EXPECT_TRUE(client.wait_closed(10s));  // HTTP/1.0 without keep-alive
}

TEST_F(WebhostEndToEnd, StalledAndVanishedClientsDoNotHoldUpOthersAndStopEndsThem) {
  start();
  e2e::HttpClient stalled(port);
  ASSERT_TRUE(stalled.send("GET /index.htm HTTP/1.1\r\nHost: a\r\n"));  // head never ends
  {
    e2e::HttpClient vanished(port);
    ASSERT_TRUE(vanished.send("POST /index.htm HTTP/1.1\r\nContent-Length: 100000\r\n\r\nabc"));
  }
  EXPECT_EQ(e2e::http_get(port, "/index.htm").status, 200);
  // No end of the head within the size bound: the one case answered 400.
  EXPECT_EQ(e2e::http_exchange(port, "GET /" + std::string(70 * 1024, 'a')).status, 400);

  EXPECT_EQ(webhost.stop(SIGINT), 0) << webhost.output();
  EXPECT_TRUE(stalled.wait_closed(5s));
  std::string output = webhost.output();
  EXPECT_NE(output.find("stopping on SIGINT"), std::string::npos) << output;
  EXPECT_NE(output.find("detached Veyrguard2"), std::string::npos) << output;
}

// A raw loopback connection from a chosen source address.
int connect_from(const char* source, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Drips `bytes` one per half second; how many went out before the server
// closed the connection (all of them when it never did).
size_t drip(int fd, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size(); ++sent) {
    pollfd polled{fd, POLLIN, 0};
    if (::poll(&polled, 1, 500) > 0) {
      char answer[512];
      if (::recv(fd, answer, sizeof answer, MSG_DONTWAIT) <= 0) return sent;
    }
    if (::send(fd, bytes.data() + sent, 1, MSG_NOSIGNAL) != 1) return sent;
  }
  return bytes.size();
}

// Slow clients hold nothing for long: a head trickling one byte at a time is
// cut off at the head deadline (the idle timeout counts for the head as a
// whole), a body far below the minimum rate likewise, and one address cannot
// take more than its share of the connections while others are served.
TEST_F(WebhostEndToEnd, SlowClientsAreCutOffAndOneAddressCannotTakeEveryConnection) {
  e2e::write_metabase(sysroot.path(), {site}, {e2e::FilterSpec{}});
  std::string error;
  ASSERT_TRUE(
      webhost.start(sysroot.path(), error,
                    {"--idle-timeout", "2", "--max-connections", "16", "--max-connections-per-address", "4"}))
      << error;
  port = webhost.port();

  const std::string head =
      "GET /index.htm HTTP/1.1\r\nHost: a\r\nX-Slow: " + std::string(40, 'x') + "\r\n\r\n";
  std::atomic<size_t> headSent{0};
  std::atomic<size_t> bodySent{0};
  std::thread headDripper([&] {
    int fd = connect_from("127.0.0.2", port);
    if (fd >= 0) headSent = drip(fd, head);
    ::close(fd);
  });
  std::thread bodyDripper([&] {
    int fd = connect_from("127.0.0.3", port);
    const std::string post = "POST /index.htm HTTP/1.1\r\nHost: a\r\nContent-Length: 60\r\n\r\n";
    if (fd >= 0 && ::send(fd, post.data(), post.size(), MSG_NOSIGNAL) > 0)
      bodySent = drip(fd, std::string(60, 'b'));
    ::close(fd);
  });
  // One address opens more connections than its share and sends nothing.
  std::vector<int> hogs;
  for (int i = 0; i < 10; ++i) hogs.push_back(connect_from("127.0.0.4", port));
  size_t refused = 0;
  for (int fd : hogs) {
    pollfd polled{fd, POLLIN, 0};
    char answer[256] = {};
    if (fd >= 0 && ::poll(&polled, 1, 1000) > 0 && ::recv(fd, answer, sizeof answer - 1, 0) > 0 &&
        std::string(answer).starts_with("HTTP/1.1 503 "))
      ++refused;
  }
  EXPECT_EQ(refused, 6u);
  // Meanwhile everyone else is served.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(e2e::http_get(port, "/index.htm").status, 200);
  headDripper.join();
  bodyDripper.join();
  EXPECT_LT(headSent.load(), head.size());  // the head never came whole
  EXPECT_LT(bodySent.load(), 60u);
  for (int fd : hogs) ::close(fd);
  EXPECT_EQ(webhost.stop(SIGTERM), 0) << webhost.output();
}

TEST_F(WebhostEndToEnd, RunsWithoutFiltersAndRefusesBrokenConfigurations) {
  start({});
  EXPECT_EQ(e2e::http_get(port, "/index.htm").status, 200);
  EXPECT_EQ(webhost.stop(), 0);

  struct Case {
    const char* what;
    std::string bindings;
    std::vector<e2e::FilterSpec> filters;
    const char* message;
  };
  const Case cases[] = {
      {"non-loopback binding", "0.0.0.0:0:", {}, "not a loopback address"},
      {"unloadable filter",
       "127.0.0.1:0:",
       {{"Broken", (sysroot.path() / "none.so").string(), ""}},
       "filter Broken could not be loaded"},
  };
  for (const Case& c : cases) {
    site.bindings = c.bindings;
    e2e::write_metabase(sysroot.path(), {site}, c.filters);
    e2e::WebhostProcess refused;
    std::string error;
    EXPECT_FALSE(refused.start(sysroot.path(), error)) << c.what;
    EXPECT_EQ(refused.wait_exit(), 1) << c.what;
    EXPECT_NE(refused.output().find(c.message), std::string::npos) << c.what << ": " << refused.output();
  }
  // A filter that cannot be loaded is also in the event log.
  bool logged = false;
  for (const platform::EventLogEntry& entry : platform::read_event_log()) {
    logged |= entry.source == "W3SVC" && entry.type == EVENTLOG_ERROR_TYPE &&
              entry.data.find("filter Broken could not be loaded") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

}  // namespace
