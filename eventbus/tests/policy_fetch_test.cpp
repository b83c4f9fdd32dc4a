// Real fetches of central policies: a loopback HTTP server and local files.
#include "eventbus/policy_fetch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "eventbus/tests/policy_server.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

using namespace std::chrono_literals;

long peak_rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

class PolicyFetchTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
    ASSERT_EQ(session.GetState(), eventbus::PolicySession::State::Ready);
  }
  bool fetch(const std::string& uri, std::string& text) { return session.Fetch(uri, text, limits, stop); }

  bustest::PolicyServer server;
  eventbus::PolicySession session;
  eventbus::FetchLimits limits;
  eventbus::StopSignal stop;
};

TEST_F(PolicyFetchTest, BodyIsKeptByteForByteAndA404Fails) {
  server.set_policy("[Keywords]\r\n1=1,3,<SCRIPT\r\n\xff\n");
  std::string text;
  ASSERT_TRUE(fetch(server.url("/policy.ini"), text));
  EXPECT_EQ(text, "[Keywords]\r\n1=1,3,<SCRIPT\r\n\xff\n");
  EXPECT_FALSE(fetch(server.url("/missing"), text));
  EXPECT_TRUE(text.empty());
  ASSERT_TRUE(fetch(server.url("/to-policy"), text));  // a redirect to http is followed
}

TEST_F(PolicyFetchTest, BodyOverTheLimitFailsWithoutHoldingIt) {
  long before = peak_rss_kb();
  std::string text;
  EXPECT_FALSE(fetch(server.url("/large"), text));
  EXPECT_TRUE(text.empty());
  EXPECT_LT(peak_rss_kb() - before, 64 * 1024);
}

TEST_F(PolicyFetchTest, StalledTransferFailsAfterTheStallLimit) {
  limits.stallTime = 1s;
  std::string text;
  EXPECT_FALSE(fetch(server.url("/stall"), text));
}

TEST_F(PolicyFetchTest, StopEndsAStalledTransfer) {
  limits.stallTime = 300s;
  std::atomic<bool> done{false};
  bool result = true;
  std::thread fetcher([&] {
    std::string text;
    result = fetch(server.url("/stall"), text);
    done = true;
  });
  std::this_thread::sleep_for(300ms);
  stop.Raise();
  // A stop that works ends the transfer at once; the bound only turns a hang into a failure.
  for (int i = 0; i < 6000 && !done; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(done.load()) << "the transfer did not end within 60 s of the stop";
  fetcher.join();
  EXPECT_FALSE(result);
}

TEST_F(PolicyFetchTest, RedirectToAFileIsRefused) {
  std::string text;
  EXPECT_FALSE(fetch(server.url("/to-file"), text));
  EXPECT_TRUE(text.empty());
}

TEST_F(PolicyFetchTest, FilePrefixInAnyCaseReadsTheLocalFile) {
  std::filesystem::path file = sysroot.path() / "central.ini";
  testsupport::write_text(file, "local\r\npolicy");
  for (std::string prefix : {"FILE://", "file://", "File://"}) {
    std::string text;
    EXPECT_TRUE(fetch(prefix + file.string(), text)) << prefix;
    EXPECT_EQ(text, "local\r\npolicy") << prefix;
  }
  std::string text;
  EXPECT_FALSE(fetch("file://" + (sysroot.path() / "none.ini").string(), text));
  EXPECT_FALSE(fetch("ftp-less://nowhere", text));  // an unknown scheme
}

TEST_F(PolicyFetchTest, LocalFileOverTheLimitFails) {
  limits.maxBytes = 1000;
  std::filesystem::path file = sysroot.path() / "central.ini";
  testsupport::write_text(file, std::string(1001, 'x'));
  std::string text;
  EXPECT_FALSE(fetch("FILE://" + file.string(), text));
  testsupport::write_text(file, std::string(1000, 'x'));
  EXPECT_TRUE(fetch("FILE://" + file.string(), text));
}

// A FIFO is read as it answers: what a writer sends before it closes is the
// policy; one that stays silent fails after the stall time; one with no
// writer at all never holds the open, and the stop ends the wait at once.
TEST_F(PolicyFetchTest, FifoIsReadAsItAnswersAndTheStopEndsItsWait) {
  std::filesystem::path fifo = sysroot.path() / "central.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string uri = "file://" + fifo.string();
  {
    std::thread writer([&] {
      int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the reader
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::write(fd, "[Keywords]\r\n", 12), 12);
      ::close(fd);
    });
    std::string text;
    EXPECT_TRUE(fetch(uri, text));
    EXPECT_EQ(text, "[Keywords]\r\n");
    writer.join();
  }
  {
    int silent = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // a writer that never writes
    ASSERT_GE(silent, 0);
    limits.stallTime = 300ms;
    std::string text;
    EXPECT_FALSE(fetch(uri, text));
    ::close(silent);
  }
  limits.stallTime = 300s;
  bool result = true;
  std::atomic<bool> done{false};
  std::thread fetcher([&] {
    std::string text;
    result = fetch(uri, text);
    done = true;
  });
  // The stop comes once the read waits on the FIFO (or before: the read then never starts).
  std::this_thread::sleep_for(100ms);
  stop.Raise();
  for (int i = 0; i < 6000 && !done; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(done.load()) << "the read did not end within 60 s of the stop";
  fetcher.join();
  EXPECT_FALSE(result);
}

TEST_F(PolicyFetchTest, FolderIsNoPolicy) {
  std::string text;
  EXPECT_FALSE(fetch("file://" + sysroot.path().string(), text));
}

TEST_F(PolicyFetchTest, ReportsShowNoPassword) {
  EXPECT_EQ(eventbus::source_for_reports("http://user:secret@127.0.0.1:8/p?a@b"), "http://127.0.0.1:8/p?a@b");
  EXPECT_EQ(eventbus::source_for_reports("https://host/p@q"), "https://host/p@q");
  EXPECT_EQ(eventbus::source_for_reports("file:///srv/a@b.ini"), "file:///srv/a@b.ini");
}

}  // namespace
