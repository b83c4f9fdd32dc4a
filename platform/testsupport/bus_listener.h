// A stand-in event bus for tests: listens on the bus socket of the current
// system root and collects the records that arrive, parsed into fields.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/event_bus_frame.h"

namespace testsupport {

struct BusEvent {
  std::string name, title, description, category, source, product, version, text2, referenceId;
  int32_t a = 0;
  int32_t b = 0;
  int32_t pairCount = 0;
  std::vector<std::pair<std::string, std::string>> pairs;  // the first min(pairCount, 16)
  eventbus::BusEventRecord record{};                       // the bytes as received

  // The value of the first pair with this name; empty when there is none.
  std::string pair(const std::string& pairName) const;
  std::vector<std::string> pair_names() const;
};

BusEvent parse_bus_record(const eventbus::BusEventRecord& record);

class BusListener {
 public:
  BusListener();  // binds; ADD_FAILURE when it cannot
  ~BusListener();
  BusListener(const BusListener&) = delete;
  BusListener& operator=(const BusListener&) = delete;

  // Waits until at least `count` records arrived or the time is up, and
  // returns every record received so far. The default is long enough for any
  // load: the wait ends as soon as the records are there.
  std::vector<BusEvent> wait_for(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  std::vector<BusEvent> events();
  // Frames whose header or length was wrong.
  size_t bad_frames() const { return badFrames_.load(); }

 private:
  void run();
  void serve(int connection);

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> badFrames_{0};
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<BusEvent> events_;
  std::thread thread_;
};

}  // namespace testsupport
