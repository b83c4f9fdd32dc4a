// Listening sockets, the accept loop and the connection threads of the web
// host. Only the reaper and stop() close a connection's socket, after its
// thread is done with it, so a socket number is never reused under a thread.
#include "platform/webhost/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "platform/webhost/http_session.h"
#include "platform/webhost/metabase_sites.h"

namespace webhost {

// `site` points into the server's sites_, which must therefore not change while listeners exist.
// stop() sets fd back to -1 so that the destructor does not close the same number twice.
struct Server::Listener {
  int fd = -1;
  const SiteConfig* site = nullptr;
};

// Owned by connections_, while the pending_ queue and the serving thread hold plain references. It
// must therefore stay alive until `done` is set or the thread has been joined.
struct Server::Connection {
  int fd = -1;
  std::string address;  // the client's
  const SiteConfig* site = nullptr;
  std::atomic<bool> done{false};  // its thread has let go of it
};

// `ended` tells the reaper that a join will return almost at once, so the accept loop is not held
// up by a busy thread.
struct Server::Worker {
  std::thread thread;
  std::atomic<bool> ended{false};
};

namespace {

constexpr size_t READ_CHUNK = 16 * 1024;
// How long a connection thread without a connection waits for the next one.
constexpr std::chrono::seconds WORKER_IDLE{10};
// After the last response, how long and how much of a client's unread
// request is drained so that closing does not reset the connection under
// the response.
constexpr int LINGER_MILLISECONDS = 500;
constexpr size_t LINGER_BYTES = 256 * 1024;
constexpr std::string_view REQUEST_TIMEOUT =
    "HTTP/1.1 408 Request Timeout\r\nServer: webhost\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, for poll.
int left_ms(Clock::time_point deadline) {
  // A deadline already passed gives 0, not a negative number, which poll would take as "wait
  // forever".
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX));
}

// Time a client gets to move `bytes`: the idle timeout plus a second per
// MIN_BYTES_PER_SECOND bytes.
Clock::duration allowance(int idleSeconds, uint64_t bytes) {
  // Multiplying before dividing keeps fractions of a second: half of MIN_BYTES_PER_SECOND adds 500
  // ms, where whole-second division would add nothing.
  return std::chrono::seconds(idleSeconds) + std::chrono::milliseconds(bytes * 1000 / MIN_BYTES_PER_SECOND);
}

// Borrows the socket and never closes it. Once a send fails, broken_ stays set and later sends
// fail at once, so a session that goes on writing cannot wait through the timeout again.
class SocketTransport : public Transport {
 public:
  SocketTransport(int fd, int idleSeconds) : fd_(fd), idleSeconds_(idleSeconds) {}
  // A client that takes a response too slowly, or nothing for the idle
  // timeout, is given up on.
  bool send(std::string_view bytes) override {
    // Fixed once per call from the full size. Partial progress restarts the idle wait below but
    // never moves this deadline, so a client taking a few bytes at a time still runs out.
    const Clock::time_point deadline = Clock::now() + allowance(idleSeconds_, bytes.size());
    while (!broken_ && !bytes.empty()) {
      // MSG_DONTWAIT leaves all waiting to the poll below, where both limits apply. MSG_NOSIGNAL
      // turns a closed peer into an error return instead of SIGPIPE.
      ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        bytes.remove_prefix(static_cast<size_t>(sent));
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      pollfd polled{fd_, POLLOUT, 0};
      int wait = std::min(left_ms(deadline), idleSeconds_ * 1000);
      // Only a full send buffer is worth waiting for. Another error, no time left or a poll that
      // times out falls through to broken_.
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait > 0 && ::poll(&polled, 1, wait) > 0)
        continue;
      broken_ = true;  // the client went away or stopped reading
    }
    return !broken_;
  }
  bool broken() const { return broken_; }

 private:
  int fd_;
  int idleSeconds_;
  bool broken_ = false;
};

// Splits into seconds and microseconds: 2500 becomes 2 s and 500000 us. A value of 0 would mean no
// timeout at all to the socket.
void set_timeouts(int fd, int milliseconds) {
  timeval tv{};
  tv.tv_sec = milliseconds / 1000;
  tv.tv_usec = (milliseconds % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Tries IPv4, then IPv6; false when the text is neither. `length` must match the family because
// bind checks it. start() can ignore the result, since is_loopback_address has already parsed the
// same text.
bool make_address(const std::string& address, uint16_t port, sockaddr_storage& storage, socklen_t& length) {
  std::memset(&storage, 0, sizeof storage);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

void describe_address(const sockaddr_storage& storage, std::string& address, uint16_t& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  } else {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  }
  address = text;
}

// Takes out of `list`, under `lock`, the entries whose `flag` is set, keeping the others in order.
template <typename Entry>
std::vector<std::unique_ptr<Entry>> take_finished(std::mutex& lock, std::vector<std::unique_ptr<Entry>>& list,
                                                  std::atomic<bool> Entry::*flag) {
  std::vector<std::unique_ptr<Entry>> finished;
  std::lock_guard guard(lock);
  // Unfinished entries move to the front and the tail is handed out. The caller then closes or
  // joins without holding the lock. An entry whose flag is set just after its test is picked up on
  // the next pass.
  auto split = std::stable_partition(
      list.begin(), list.end(), [flag](const std::unique_ptr<Entry>& entry) { return !((*entry).*flag); });
  std::move(split, list.end(), std::back_inserter(finished));
  list.erase(split, list.end());
  return finished;
}

// Lower ranks run first. A filter with both bits set counts as high; one with neither ranks with
// the low ones.
int priority_rank(DWORD flags) {
  if (flags & SF_NOTIFY_ORDER_HIGH) return 0;
  if (flags & SF_NOTIFY_ORDER_MEDIUM) return 1;
  return 2;
}

}  // namespace

std::vector<LoadedFilter*> order_by_priority(const std::vector<LoadedFilter*>& filters) {
  std::vector<LoadedFilter*> ordered = filters;
  // The sort must be stable: filters of equal priority keep their load order. With A low, B high
  // and C low, the result is B, A, C.
  std::stable_sort(ordered.begin(), ordered.end(), [](const LoadedFilter* a, const LoadedFilter* b) {
    return priority_rank(a->flags()) < priority_rank(b->flags());
  });
  return ordered;
}

// The chain is ordered once, here. The filters are not owned: whoever loaded them must keep them
// until the server is gone, since connection threads call into them.
Server::Server(std::vector<SiteConfig> sites, std::vector<LoadedFilter*> filters, ServerOptions options)
    : sites_(std::move(sites)), filters_(order_by_priority(filters)), options_(options) {}

// stop() comes first so that no thread still polls or serves when the descriptors close. After a
// failed start it does nothing, and the loop closes the listeners opened up to the failure.
Server::~Server() {
  stop();
  for (auto& listener : listeners_) {
    if (listener->fd >= 0) ::close(listener->fd);
  }
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

bool Server::start(std::string& error) {
  if (started_) {
    error = "the server is already running";
    return false;
  }
  for (const SiteConfig& site : sites_) {
    for (const Binding& binding : site.bindings) {
      std::string where = "site " + std::to_string(site.instanceId) + ": binding " + binding.address + ":" +
                          std::to_string(binding.port);
      if (!is_loopback_address(binding.address)) {
        error = where + " is not a loopback address; the web host listens on loopback addresses only";
        return false;
      }
      sockaddr_storage address{};
      socklen_t length = 0;
      make_address(binding.address, binding.port, address, length);
      auto listener = std::make_unique<Listener>();
      listener->site = &site;
      listener->fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (listener->fd < 0) {
        error = where + ": socket: " + std::strerror(errno);
        return false;
      }
      int one = 1;
      // Lets a restarted host bind its port again while connections of the previous run are still
      // in TIME_WAIT.
      setsockopt(listener->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (::bind(listener->fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
          ::listen(listener->fd, SOMAXCONN) != 0) {
        // The message is built before the close, which could overwrite errno.
        error = where + ": " + std::strerror(errno);
        ::close(listener->fd);
        return false;
      }
      // Asks the socket for its address instead of copying the binding: with port 0 only the
      // system knows the port it chose.
      sockaddr_storage bound{};
      socklen_t boundLength = sizeof bound;
      getsockname(listener->fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
      ListenerInfo info;
      describe_address(bound, info.address, info.port);
      info.instanceId = site.instanceId;
      info.serverComment = site.serverComment;
      listenerInfo_.push_back(info);
      listeners_.push_back(std::move(listener));
    }
  }
  if (listeners_.empty()) {
    error = "no site has a binding to listen on";
    return false;
  }
  // The pipe lets stop() interrupt the poll in accept_loop at once. It has to exist before the
  // thread starts, because the loop puts wakeRead_ in its poll set.
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  started_ = true;
  acceptThread_ = std::thread([this] { accept_loop(); });
  return true;
}

// polled[i] belongs to listeners_[i], with the pipe last, so listeners_ must not change while this
// runs. The pipe is never read: it only wakes the poll, and stopping_ ends the loop. The
// one-second timeout keeps finished connections being reaped when no client comes.
void Server::accept_loop() {
  std::vector<pollfd> polled;
  for (auto& listener : listeners_) polled.push_back({listener->fd, POLLIN, 0});
  polled.push_back({wakeRead_, POLLIN, 0});
  while (!stopping_) {
    int ready = ::poll(polled.data(), polled.size(), 1000);
    reap_finished();
    if (ready <= 0) continue;
    for (size_t i = 0; i < listeners_.size() && !stopping_; ++i) {
      if (polled[i].revents & POLLIN) accept_one(*listeners_[i]);
    }
  }
}

void Server::accept_one(const Listener& listener) {
  sockaddr_storage peer{};
  socklen_t peerLength = sizeof peer;
  int fd = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
  if (fd < 0) return;  // the client gave up already, or descriptors ran out: the next poll retries
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  set_timeouts(fd, options_.idleTimeoutSeconds * 1000);
  std::string address;
  uint16_t port = 0;
  describe_address(peer, address, port);
  // This thread alone adds connections, so the counts can only fall between this test and the
  // insertion. Both calls take connectionsLock_ themselves and must stay ahead of the lock below,
  // or the thread would deadlock on itself.
  if (open_connections() >= options_.maxConnections ||
      open_connections_from(address) >= connections_per_address_limit()) {
    static const char busy[] =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ++refused_;
    // This send runs on the accept thread and may block, so its wait is cut to 100 ms; otherwise
    // one refused client could hold up all new ones.
    set_timeouts(fd, 100);
    ::send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL);
    ::close(fd);
    return;
  }
  // Held by pointer so that its address stays the same when connections_ grows; the worker keeps
  // using it.
  auto connection = std::make_unique<Connection>();
  connection->fd = fd;
  connection->address = address;
  connection->site = listener.site;
  Connection& ref = *connection;
  // Held through hand_to_worker, which takes workLock_. Code needing both locks must take them in
  // this order, or the two could deadlock.
  std::lock_guard lock(connectionsLock_);
  connections_.push_back(std::move(connection));
  if (!hand_to_worker(ref)) {
    // No thread to be had: the client is dropped, the others go on.
    connections_.pop_back();
    ::close(fd);
    ++refused_;
  }
}

bool Server::hand_to_worker(Connection& connection) {
  std::lock_guard lock(workLock_);
  pending_.push_back(&connection);
  // A woken worker counts as idle until it has the lock again, so the test compares with the whole
  // queue. With one idle worker, a first connection wakes it; a second arriving before it runs
  // makes the queue 2 and starts a new thread.
  if (idleWorkers_ >= pending_.size()) {
    workAvailable_.notify_one();
    return true;
  }
  auto worker = std::make_unique<Worker>();
  Worker& ref = *worker;
  try {
    // The new thread first waits for workLock_, held here, so it cannot end before it is in
    // workers_, where the reaper and stop() look for it.
    ref.thread = std::thread([this, &ref] { worker_loop(ref); });
  } catch (const std::system_error&) {
    // The lock has been held since the push, so the last entry is still this connection and no
    // worker has seen it.
    pending_.pop_back();
    return false;
  }
  workers_.push_back(std::move(worker));
  return true;
}

// Holds workLock_ except while serving. The queue is checked before stopping_, so connections
// already handed over are still run through serve_connection during a stop.
void Server::worker_loop(Worker& worker) {
  std::unique_lock lock(workLock_);
  for (;;) {
    if (!pending_.empty()) {
      Connection* connection = pending_.front();
      pending_.pop_front();
      lock.unlock();
      serve_connection(*connection, *connection->site);
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idleWorkers_;
    bool woken =
        workAvailable_.wait_for(lock, WORKER_IDLE, [this] { return stopping_ || !pending_.empty(); });
    --idleWorkers_;
    // wait_for returns false only if the timeout passed and the condition is still false under the
    // lock, so a connection queued at the last moment is not lost.
    if (!woken) break;  // idle too long: the reaper joins it
  }
  // Set with workLock_ still held, as the thread's last act on the worker; the reaper frees the
  // Worker only after the join.
  worker.ended = true;
}

void Server::serve_connection(Connection& connection, const SiteConfig& site) {
  SessionInfo info;
  info.keepTrace = false;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // If the client has already gone and this fails, the defaults of SessionInfo stay in place.
  if (getpeername(connection.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    describe_address(address, info.remoteAddr, info.remotePort);
  }
  length = sizeof address;
  if (getsockname(connection.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    describe_address(address, info.localAddr, info.localPort);
  }
  {
    SocketTransport transport(connection.fd, options_.idleTimeoutSeconds);
    // Declared after the transport it refers to, so it is destroyed first. The inner block ends
    // both before the socket is shut down and `done` is set.
    HttpSession session(site, filters_, transport, info);
    std::vector<char> buffer(READ_CHUNK);
    const int idle = options_.idleTimeoutSeconds;
    // A head must come whole within the idle timeout of its start (the end
    // of the previous response), a body at the minimum rate, and no read
    // may wait longer than the idle timeout.
    Clock::time_point phaseStart = Clock::now();
    uint64_t bodyBytes = 0;
    bool inHead = true;
    uint64_t requestsSeen = 0;
    for (;;) {
      // The head's deadline stays put however many bytes trickle in, while a body's moves on with
      // each read. With a 60 s idle timeout, a body that has brought ten seconds' worth of bytes
      // at the minimum rate has 70 s from its start.
      Clock::time_point deadline =
          inHead ? phaseStart + std::chrono::seconds(idle) : phaseStart + allowance(idle, bodyBytes);
      pollfd polled{connection.fd, POLLIN, 0};
      int ready = ::poll(&polled, 1, std::min(left_ms(deadline), idle * 1000));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        // Too slow: a request begun gets its answer, an idle connection just ends.
        if (session.head_begun() || !inHead) transport.send(REQUEST_TIMEOUT);
        break;
      }
      ssize_t received = ::recv(connection.fd, buffer.data(), buffer.size(), 0);
      if (received < 0 && errno == EINTR) continue;
      if (received <= 0) break;  // closed, or shut down by stop()
      if (!session.on_bytes(std::string_view(buffer.data(), static_cast<size_t>(received)))) break;
      if (transport.broken()) break;
      // The phase alone cannot show this: a small request arriving in one read starts and ends in
      // the head phase. The changed count reveals it and gives the next head a fresh deadline.
      bool nextRequest = session.requests_completed() != requestsSeen;
      requestsSeen = session.requests_completed();
      if (session.awaiting_head()) {
        if (nextRequest || !inHead) phaseStart = Clock::now();
        // A head still incomplete keeps its old phaseStart, since only a finished request or a
        // finished body restarts the clock.
        inHead = true;
      } else if (inHead || nextRequest) {
        inHead = false;
        phaseStart = Clock::now();
        // Body bytes that came in the same read as the head are not counted; the allowance starts
        // from the idle timeout alone.
        bodyBytes = 0;
      } else {
        bodyBytes += static_cast<uint64_t>(received);
      }
    }
    // The session's destructor ends a request in progress and frees the filters' memory.
  }
  ::shutdown(connection.fd, SHUT_WR);
  set_timeouts(connection.fd, LINGER_MILLISECONDS);
  char drain[4096];
  size_t drained = 0;
  // Ends at the byte limit, when the client closes, after 500 ms of silence or on a stop. The
  // responses are out by now, so what is read is thrown away.
  while (drained < LINGER_BYTES && !stopping_) {
    ssize_t received = ::recv(connection.fd, drain, sizeof drain, 0);
    if (received <= 0) break;
    drained += static_cast<size_t>(received);
  }
  // Must remain the last use of the connection: from here on the reaper may close the socket and
  // free the object.
  connection.done = true;
}

// Runs on the accept thread. Connections leave the list before their sockets close, so a number
// the system hands out again cannot belong to two entries.
void Server::reap_finished() {
  for (auto& connection : take_finished(connectionsLock_, connections_, &Connection::done))
    ::close(connection->fd);
  for (auto& worker : take_finished(workLock_, workers_, &Worker::ended)) worker->thread.join();
}

size_t Server::open_connections_from(const std::string& address) const {
  std::lock_guard lock(connectionsLock_);
  size_t open = 0;
  for (const auto& connection : connections_)
    open += !connection->done && connection->address == address ? 1 : 0;
  return open;
}

// 0 means a quarter of the total, at least 1: a maximum of 100 gives 25, and a maximum of 3 gives
// 1, where plain division would refuse everyone.
size_t Server::connections_per_address_limit() const {
  if (options_.maxConnectionsPerAddress != 0) return options_.maxConnectionsPerAddress;
  return std::max<size_t>(1, options_.maxConnections / 4);
}

size_t Server::idle_connection_threads() const {
  std::lock_guard lock(workLock_);
  return idleWorkers_;
}

// Connections done but not yet reaped are left out, so they do not use up the limits in
// accept_one.
size_t Server::open_connections() const {
  std::lock_guard lock(connectionsLock_);
  size_t open = 0;
  for (const auto& connection : connections_) open += connection->done ? 0 : 1;
  return open;
}

// Returns how many connections were still being served; a second call, such as the destructor's,
// returns 0. The order matters: accept thread, then connections, then workers, and the sockets
// last.
size_t Server::stop() {
  if (!started_) return 0;
  started_ = false;
  // Set before the write, so that the accept loop sees it when the pipe wakes it.
  stopping_ = true;
  char wake = 1;
  [[maybe_unused]] ssize_t ignored = ::write(wakeWrite_, &wake, 1);
  // After this join no connection or worker can be added and nothing else reaps, so the two swaps
  // below catch them all.
  acceptThread_.join();
  for (auto& listener : listeners_) {
    ::close(listener->fd);
    listener->fd = -1;
  }
  size_t open = 0;
  std::vector<std::unique_ptr<Connection>> all;
  {
    std::lock_guard lock(connectionsLock_);
    all.swap(connections_);
  }
  for (auto& connection : all) {
    if (!connection->done) {
      ++open;
      ::shutdown(connection->fd, SHUT_RDWR);  // wakes its thread's read or write
    }
  }
  std::vector<std::unique_ptr<Worker>> workers;
  {
    // Taking the lock closes the gap between a worker's test of stopping_ and its sleep; a
    // notification falling there would be missed, and the join would wait out WORKER_IDLE.
    std::lock_guard lock(workLock_);
    workAvailable_.notify_all();
    workers.swap(workers_);
  }
  // Each serves what it has (its connections are shut down, so at once) and ends.
  for (auto& worker : workers) worker->thread.join();
  // Only after the joins, for both finished and interrupted connections: until then a worker may
  // still be using the number.
  for (auto& connection : all) ::close(connection->fd);
  return open;
}

}  // namespace webhost
