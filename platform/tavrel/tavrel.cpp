// The event client library: converts a filter event record into the bus
// record and writes it as one frame to the event bus's local socket.
#include "platform/tavrel/tavrel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/event_bus_frame.h"

// Turns one filter record into a header-plus-record frame on the stack and sends it over a fresh
// local connection, which is closed when the call returns. WriteBusA fills the whole frame first,
// then connects, then sends; a failure in either later step comes back as false and ends as FALSE.
// Connecting and sending have separate time limits, so a slow listener can cost a caller both. No
// connection or buffer is kept between calls.
#define TAVREL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Offsets in the filter's record.
constexpr size_t FILTER_COMMON_BYTES = 934;
constexpr size_t FILTER_VERSION = 966;
constexpr size_t FILTER_REFERENCE_ID = 1110;
constexpr size_t FILTER_REFERENCE_ID_SIZE = 64;
constexpr size_t FILTER_PAIRS = 1302;
constexpr size_t FILTER_PAIR_COUNT = 5880;

// A busy or stuck listener must not hold a reporting thread for long.
constexpr int CONNECT_WAIT_MS = 200;
constexpr int SEND_WAIT_MS = 1000;

// No length is passed in, and the last copy reads bytes 5880 to 5883, so the caller must supply a
// full record.
void to_bus_record(const unsigned char* in, eventbus::BusEventRecord& out) {
  // Zeroing first means that bytes no copy reaches, such as the second half of referenceId, go out
  // as zeros and not as stack contents.
  std::memset(&out, 0, sizeof out);
  auto* bytes = reinterpret_cast<unsigned char*>(&out);
  std::memcpy(bytes, in, FILTER_COMMON_BYTES);
  std::memcpy(out.version, in + FILTER_VERSION, sizeof out.version);
  // The source text may fill all 16 bytes with no terminator, so at most 15 characters are kept.
  out.version[sizeof out.version - 1] = '\0';
  std::memcpy(out.referenceId, in + FILTER_REFERENCE_ID, FILTER_REFERENCE_ID_SIZE);
  out.referenceId[FILTER_REFERENCE_ID_SIZE - 1] = '\0';
  std::memcpy(out.pairs, in + FILTER_PAIRS, sizeof out.pairs);
  std::memcpy(&out.pairCount, in + FILTER_PAIR_COUNT, sizeof out.pairCount);
}

class Socket {
 public:
  Socket() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice, the second time perhaps after another thread had
  // been given that number.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool wait_writable(int fd, int timeoutMs) {
  pollfd entry{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  // Poll can report POLLOUT together with POLLERR or POLLHUP once the peer has gone; that counts
  // as failure.
  return ready == 1 && (entry.revents & POLLOUT) != 0 && (entry.revents & (POLLERR | POLLHUP)) == 0;
}

bool connect_bus(const Socket& socket) {
  std::string path = eventbus::bus_socket_path().string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero must fit too, so a path exactly as long as sun_path is refused.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // A full backlog answers EAGAIN on a non-blocking local socket; retry
  // briefly. Nothing listening answers ENOENT or ECONNREFUSED at once.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CONNECT_WAIT_MS);
  for (;;) {
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    if (errno != EAGAIN && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::poll(nullptr, 0, 5);
  }
}

bool send_all(int fd, const unsigned char* data, size_t size) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SEND_WAIT_MS);
  while (size > 0) {
    // Without MSG_NOSIGNAL a listener that closed early would raise SIGPIPE, which by default ends
    // the whole process.
    ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent > 0) {
      data += sent;
      size -= static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // The time left is counted from one deadline, so a listener that drains slowly does not earn a
    // new full wait after each partial send.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_writable(fd, static_cast<int>(left.count()))) return false;
  }
  return true;
}

}  // namespace

TAVREL_EXPORT BOOL EventClientInit() { return TRUE; }

TAVREL_EXPORT BOOL WriteBusA(const void* record) {
  if (record == nullptr) return FALSE;
  struct {
    eventbus::FrameHeader header;
    eventbus::BusEventRecord record;
  } frame;
  // Padding between or after the members would shift the record in the frame or send unset bytes.
  static_assert(sizeof frame == sizeof(eventbus::FrameHeader) + eventbus::BUS_RECORD_SIZE);
  std::memset(&frame.header, 0, sizeof frame.header);
  std::memcpy(frame.header.magic, eventbus::FRAME_MAGIC, sizeof frame.header.magic);
  frame.header.version = eventbus::FRAME_VERSION;
  frame.header.length = eventbus::BUS_RECORD_SIZE;
  to_bus_record(static_cast<const unsigned char*>(record), frame.record);

  Socket socket;
  if (socket.fd() < 0 || !connect_bus(socket)) return FALSE;
  return send_all(socket.fd(), reinterpret_cast<const unsigned char*>(&frame), sizeof frame) ? TRUE : FALSE;
}
