// The test client of the event bus socket.
#include "platform/testsupport/bus_client.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace testsupport {
namespace {

// Builds bus records and speaks the frame protocol as a client over one Unix stream socket. The
// constructor connects; if that fails the descriptor stays -1, and later calls report it through
// their results without touching a socket. Sends loop until all bytes are out, and timed waits
// turn their timeout into one fixed deadline. Text fields are cut to leave a last byte that this
// copy does not write, so the record must be zeroed beforehand.
void copy_field(char* field, size_t width, const std::string& text) {
  std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

bool read_exact(int fd, void* buffer, size_t size, std::chrono::steady_clock::time_point deadline) {
  auto* out = static_cast<char*>(buffer);
  while (size > 0) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{fd, POLLIN, 0};
    // The remaining time is worked out again on each pass, so neither partial reads nor
    // interruptions lengthen the wait.
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    ssize_t got = ::recv(fd, out, size, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the peer closed before the full size arrived; bytes already read are lost to the
    // caller.
    if (got <= 0) return false;
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

eventbus::BusEventRecord make_bus_record(const std::string& name, const std::string& title,
                                         const std::string& category, int pairCount) {
  eventbus::BusEventRecord record{};
  copy_field(record.name, sizeof record.name, name);
  copy_field(record.title, sizeof record.title, title);
  copy_field(record.category, sizeof record.category, category);
  // Writing stops at the record's capacity. A count of 2 fills Name0/Value0 and Name1/Value1.
  for (int i = 0; i < pairCount && i < eventbus::BUS_PAIR_COUNT; ++i) {
    copy_field(record.pairs[i].name, sizeof record.pairs[i].name, "Name" + std::to_string(i));
    copy_field(record.pairs[i].value, sizeof record.pairs[i].value, "Value" + std::to_string(i));
  }
  // The requested count is stored unchanged, even beyond the capacity, so a test can send a record
  // whose count does not match its pairs.
  record.pairCount = pairCount;
  return record;
}

BusClient::BusClient(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = socket.string();
  // A path of exactly the field's size is refused too, since its terminator needs one more byte.
  if (path.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) close();
}

BusClient::~BusClient() { close(); }

void BusClient::close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting to -1 makes a second close harmless, as happens when the destructor follows an
  // explicit one.
  fd_ = -1;
}

bool BusClient::send_bytes(const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (fd_ >= 0 && size > 0) {
    ssize_t sent = ::send(fd_, p, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    p += sent;
    size -= static_cast<size_t>(sent);
  }
  // True for an empty send on an open connection, false when there is no connection.
  return fd_ >= 0;
}

bool BusClient::send_frame(const eventbus::BusEventRecord& record) {
  eventbus::FrameHeader header{};
  std::memcpy(header.magic, eventbus::FRAME_MAGIC, sizeof header.magic);
  header.version = eventbus::FRAME_VERSION;
  header.length = eventbus::BUS_RECORD_SIZE;
  return send_bytes(&header, sizeof header) && send_bytes(&record, sizeof record);
}

void BusClient::finish_sending() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

int32_t BusClient::read_reply(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return -1;
  eventbus::ReplyFrame reply;
  if (!read_exact(fd_, &reply, sizeof reply, std::chrono::steady_clock::now() + timeout)) return -1;
  // The stream has no other boundaries, so a wrong mark or length means the bytes are not a reply,
  // and their status is not used.
  if (std::memcmp(reply.header.magic, eventbus::FRAME_MAGIC, 4) != 0 ||
      reply.header.length != eventbus::REPLY_LENGTH) {
    return -1;
  }
  return reply.body.status;
}

bool BusClient::wait_closed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char byte;
  while (fd_ >= 0) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    // Replies not yet read are discarded byte by byte, because the close becomes visible only
    // after them.
    ssize_t got = ::recv(fd_, &byte, 1, 0);
    if (got == 0 || (got < 0 && errno != EINTR)) return true;
  }
  // Without a connection there is nothing left to wait for, which counts as closed.
  return true;
}

bool BusClient::wait_read(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fd_ >= 0) {
    // On a local socket the send queue holds what the reader has not taken yet.
    int unread = 0;
    if (::ioctl(fd_, SIOCOUTQ, &unread) != 0) return false;
    if (unread == 0) return true;
    // Tested after the queue, so a queue that empties just at the deadline still counts as read.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::poll(nullptr, 0, 2);
  }
  return false;
}

}  // namespace testsupport
