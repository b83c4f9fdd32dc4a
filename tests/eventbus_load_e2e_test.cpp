// The event bus under load: persistent clients and the event client library
// at once lose and duplicate nothing; a slow plug-in behind a small
// connection bound delivers every accepted event.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "platform/tavrel/tavrel.h"
#include "platform/testsupport/bus_client.h"
#include "platform/testsupport/temp_sysroot.h"
#include "tests/bus_fixture.h"

namespace {

using namespace std::chrono_literals;

// Peak resident memory of a process, in kB.
long process_status(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length);
  }
  return -1;
}

long peak_rss_kb(pid_t pid) { return process_status(pid, "VmHWM:"); }

// What one more bus thread may add to the peak under the sanitizers: its
// touched stack and the allocator's per-thread caches.
constexpr long PER_THREAD_KB = 2048;

// A filter event record (the event client library's input) with this title.
std::vector<unsigned char> filter_record(const std::string& title) {
  std::vector<unsigned char> record(FILTER_EVENT_RECORD_SIZE, 0);
  std::memcpy(record.data(), "VGRD-FLT-42", 11);
  std::memcpy(record.data() + 128, title.data(), std::min<size_t>(title.size(), 127));
  return record;
}

class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    if (old) old_ = old;
    had_ = old != nullptr;
    ::setenv(name, value, 1);
  }
  ~ScopedEnvironment() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

class BusLoadEndToEnd : public testsupport::SysrootTest {
 protected:
  std::filesystem::path root() const { return sysroot.path(); }

  std::multiset<std::string> received_titles() {
    std::multiset<std::string> titles;
    for (const auto& entry : e2e::calls_named(e2e::plugin_log(root()), "MessageProc"))
      titles.insert(entry["title"]);
    return titles;
  }

  // One round: the titles sent with a TRUE or 0 answer; `failedReplies` counts the others.
  std::multiset<std::string> round(int number, int& failedReplies) {
    std::mutex lock;
    std::multiset<std::string> sent;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 32; ++t) {
      threads.emplace_back([&, t] {
        testsupport::BusClient client;
        std::vector<std::string> mine;
        for (int i = 0; i < 1000; ++i) {
          std::string title =
              "r" + std::to_string(number) + "c" + std::to_string(t) + "-" + std::to_string(i);
          if (client.post(testsupport::make_bus_record("VGRD-FLT-42", title)) == 0) {
            mine.push_back(title);
          } else {
            ++failed;
          }
        }
        std::lock_guard guard(lock);
        sent.insert(mine.begin(), mine.end());
      });
      threads.emplace_back([&, t] {
        std::vector<std::string> mine;
        for (int i = 0; i < 500; ++i) {
          std::string title =
              "r" + std::to_string(number) + "w" + std::to_string(t) + "-" + std::to_string(i);
          if (WriteBusA(filter_record(title).data())) mine.push_back(title);
        }
        std::lock_guard guard(lock);
        sent.insert(mine.begin(), mine.end());
      });
    }
    for (auto& thread : threads) thread.join();
    failedReplies = failed.load();
    return sent;
  }

  e2e::WebhostProcess bus;
};

TEST_F(BusLoadEndToEnd, EveryAcceptedFrameIsDeliveredOnceAndMemoryStaysLevel) {
  e2e::subscribe_test_plugin("T", "P", "All", {{"Workgroup", "*"}});
  e2e::configure_test_plugin(root(), "Mode=titles\n");
  // The sanitizer holds freed memory back for a while; a small hold keeps the
  // peak about the service's own memory.
  ScopedEnvironment quarantine("ASAN_OPTIONS", "quarantine_size_mb=16");
  std::string error;
  ASSERT_TRUE(e2e::start_bus(bus, root(), error)) << error;
  std::multiset<std::string> sent;
  // The peak of one round moves with how many frames happen to be in flight
  // at once, by up to a tenth either way; a leak grows it every round. So the
  // last of three rounds is held to the higher of the two before.
  // Workers are added while frames wait, as scheduling has it, and each
  // new thread brings its stack and the sanitizer's per-thread caches: a
  // round that ends with more workers may peak higher by that much.
  long peaks[3] = {0, 0, 0};
  long threads[3] = {0, 0, 0};
  for (int number = 0; number < 3; ++number) {
    int failedReplies = 0;
    std::multiset<std::string> round_sent = round(number, failedReplies);
    EXPECT_EQ(failedReplies, 0);
    sent.insert(round_sent.begin(), round_sent.end());
    // WriteBusA does not wait for delivery: wait for the log to catch up.
    e2e::wait_for_log(
        root(), [&](const auto& log) { return e2e::calls_named(log, "MessageProc").size() >= sent.size(); },
        60s);
    peaks[number] = peak_rss_kb(bus.pid());
    threads[number] = process_status(bus.pid(), "Threads:");
  }
  EXPECT_GE(sent.size(), 96000u);  // every persistent frame at least
  EXPECT_TRUE(received_titles() == sent)
      << "sent " << sent.size() << ", received " << received_titles().size();
  const long before = std::max(peaks[0], peaks[1]);
  const long newThreads = std::max(0L, threads[2] - threads[1]);
  EXPECT_LE(peaks[2], before + before / 10 + newThreads * PER_THREAD_KB)
      << "peak RSS " << peaks[0] << ", " << peaks[1] << " then " << peaks[2] << " kB with " << threads[0]
      << ", " << threads[1] << " then " << threads[2] << " threads";
  EXPECT_EQ(bus.stop(SIGTERM), 0);
}

TEST_F(BusLoadEndToEnd, SlowPluginBehindTheConnectionBoundDeliversEveryAcceptedEvent) {
  e2e::subscribe_test_plugin("T", "P", "All", {{"Workgroup", "*"}});
  e2e::configure_test_plugin(root(), "Mode=titles\nDelayMs=20\n");
  std::string error;
  ASSERT_TRUE(e2e::start_bus(bus, root(), error, {"--max-connections", "16"})) << error;
  std::mutex lock;
  std::multiset<std::string> sent;
  std::vector<std::thread> writers;
  for (int t = 0; t < 64; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string title = "w" + std::to_string(t) + "-" + std::to_string(i);
        if (WriteBusA(filter_record(title).data())) {
          std::lock_guard guard(lock);
          sent.insert(title);
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_GT(sent.size(), 0u);
  e2e::wait_for_log(
      root(), [&](const auto& log) { return e2e::calls_named(log, "MessageProc").size() >= sent.size(); },
      60s);
  EXPECT_TRUE(received_titles() == sent)
      << "sent " << sent.size() << ", received " << received_titles().size();
  EXPECT_LT(peak_rss_kb(bus.pid()), 512 * 1024);
  int bound = 0;
  for (const std::string& text : e2e::bus_report_texts())
    bound += text.find("limit of 16 connections") != std::string::npos;
  EXPECT_EQ(bound, 1);
  EXPECT_EQ(bus.stop(SIGTERM), 0);
}

}  // namespace
