// A test client of the event bus: sends frames (or any bytes) over one
// connection to the bus socket and reads the service's reply frames.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/event_bus_frame.h"

namespace testsupport {

// A record with these texts (cut to their fields) and `pairs` name/value pairs.
eventbus::BusEventRecord make_bus_record(const std::string& name, const std::string& title = "",
                                         const std::string& category = "", int pairCount = 0);

class BusClient {
 public:
  explicit BusClient(const std::filesystem::path& socket = eventbus::bus_socket_path());
  ~BusClient();
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send_bytes(const void* data, size_t size);
  bool send_frame(const eventbus::BusEventRecord& record);
  // Closes the sending side only: replies can still be read.
  void finish_sending();
  // The status of the next reply; -1 when none arrives in time or the
  // connection closes first.
  int32_t read_reply(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends one frame and reads its reply.
  int32_t post(const eventbus::BusEventRecord& record) { return send_frame(record) ? read_reply() : -1; }
  // True when the service closes the connection within the time.
  bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True once the service has read every byte sent so far, within the time.
  bool wait_read(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void close();

 private:
  int fd_ = -1;
};

}  // namespace testsupport
