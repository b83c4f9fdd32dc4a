// A stand-in event bus for tests: one thread accepts connections on the bus
// socket and reads whole frames off each.
#include "platform/testsupport/bus_listener.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace testsupport {
namespace {

// A field that fills its whole width has no terminator, so the search for one stops at `width`:
// with width 4, "ab" followed by two zero bytes gives "ab", and "abcd" gives all four characters.
std::string field(const char* text, size_t width) { return std::string(text, strnlen(text, width)); }

// Reads exactly `size` bytes; false at the end of the stream or on error.
bool read_exact(int fd, void* buffer, size_t size) {
  auto* out = static_cast<char*>(buffer);
  while (size > 0) {
    // A stream socket may hand over fewer bytes than asked for, so each pass asks for the rest and
    // moves `out` and `size` on by what came.
    ssize_t got = ::recv(fd, out, size, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero is the peer's close. A negative result includes the receive timeout that run() sets, so
    // a silent peer ends the read here too.
    if (got <= 0) return false;
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

std::string BusEvent::pair(const std::string& pairName) const {
  for (const auto& [key, value] : pairs) {
    if (key == pairName) return value;
  }
  return {};
}

std::vector<std::string> BusEvent::pair_names() const {
  std::vector<std::string> names;
  for (const auto& entry : pairs) names.push_back(entry.first);
  return names;
}

BusEvent parse_bus_record(const eventbus::BusEventRecord& record) {
  BusEvent event;
  event.record = record;
  event.name = field(record.name, sizeof record.name);
  event.title = field(record.title, sizeof record.title);
  event.description = field(record.description, sizeof record.description);
  event.category = field(record.category, sizeof record.category);
  event.source = field(record.source, sizeof record.source);
  event.product = field(record.product, sizeof record.product);
  event.version = field(record.version, sizeof record.version);
  event.text2 = field(record.text2, sizeof record.text2);
  event.referenceId = field(record.referenceId, sizeof record.referenceId);
  event.a = record.a;
  event.b = record.b;
  event.pairCount = record.pairCount;
  // The count comes off the wire, so it is clamped before it indexes the array: -1 reads no pairs,
  // and 20 reads BUS_PAIR_COUNT of them. event.pairCount keeps the raw number, so a test can still
  // see what was sent.
  int count = record.pairCount < 0                          ? 0
              : record.pairCount > eventbus::BUS_PAIR_COUNT ? eventbus::BUS_PAIR_COUNT
                                                            : record.pairCount;
  for (int i = 0; i < count; ++i) {
    const eventbus::BusEventPair& entry = record.pairs[i];
    event.pairs.emplace_back(field(entry.name, sizeof entry.name), field(entry.value, sizeof entry.value));
  }
  return event;
}

BusListener::BusListener() {
  std::filesystem::path path = eventbus::bus_socket_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // bind() refuses a path that already exists, so a socket file left by an earlier listener has to
  // go first. Errors are left in `ec`; if they matter, bind() fails below and reports.
  std::filesystem::remove(path, ec);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string text = path.string();
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The path must fit together with its terminating zero, hence >= and not >. After this return no
  // thread runs, and the destructor closes the descriptor if one was made.
  if (fd_ < 0 || text.size() >= sizeof address.sun_path) {
    ADD_FAILURE() << "cannot create the bus socket " << text;
    return;
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, 64) != 0) {
    ADD_FAILURE() << "cannot listen on " << text << ": " << std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // Started last, once fd_ is listening, because run() reads fd_ without a lock. On the failure
  // paths above thread_ stays empty, which the destructor's joinable() test allows for.
  thread_ = std::thread([this] { run(); });
}

BusListener::~BusListener() {
  // The order matters: ask the thread to stop, join it, then close. Closing fd_ first would leave
  // run() polling a descriptor number that may already belong to something else.
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) {
    ::close(fd_);
    std::error_code ec;
    std::filesystem::remove(eventbus::bus_socket_path(), ec);
  }
}

void BusListener::run() {
  while (!stop_.load()) {
    pollfd entry{fd_, POLLIN, 0};
    // The 20 ms limit is what lets an idle loop look at stop_ again; a bare accept would block
    // until a client came.
    if (::poll(&entry, 1, 20) <= 0) continue;
    int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // Connections are served one after another on this thread, so a client that goes silent is
    // given up after 2 seconds without data, letting the next one in and the destructor's join
    // finish.
    timeval timeout{2, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    serve(connection);
    ::close(connection);
  }
}

void BusListener::serve(int connection) {
  for (;;) {
    eventbus::FrameHeader header;
    // A stream that ends here is a normal close and is not counted as a bad frame, even if part of
    // a header had arrived.
    if (!read_exact(connection, &header, sizeof header)) return;
    // The length must equal the record size exactly. After a mismatch there is no telling where
    // the next frame starts, so the connection is dropped instead of searched.
    if (std::memcmp(header.magic, eventbus::FRAME_MAGIC, sizeof header.magic) != 0 ||
        header.version != eventbus::FRAME_VERSION || header.length != eventbus::BUS_RECORD_SIZE) {
      ++badFrames_;
      return;
    }
    eventbus::BusEventRecord record;
    if (!read_exact(connection, &record, sizeof record)) {
      ++badFrames_;
      return;
    }
    // Taken after the blocking reads and released at the end of each pass, so a slow client does
    // not hold up wait_for() or events().
    std::lock_guard lock(lock_);
    events_.push_back(parse_bus_record(record));
    arrived_.notify_all();
  }
}

std::vector<BusEvent> BusListener::wait_for(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(lock_);
  // The condition is tested before sleeping, so records that came before the call count as well.
  // When the time runs out the result holds fewer than `count`, which the caller has to check.
  arrived_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  return events_;
}

std::vector<BusEvent> BusListener::events() {
  std::lock_guard lock(lock_);
  return events_;
}

}  // namespace testsupport
