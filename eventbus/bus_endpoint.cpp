// The listener, the connection state and the delivery workers of the bus's
// local socket.
//
// A worker that takes a connection from the epoll set owns it until it gives
// it back: it reads the frame, delivers it and writes the reply, so an event
// crosses no thread between its arrival and its reply. The listener never
// touches a connection's reading state; it ends one by shutting down its
// reading side, which the worker that takes it next sees as a hang-up.
#include "eventbus/bus_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "eventbus/delivery_gate.h"
#include "eventbus/diagnostics.h"

namespace eventbus {

using Clock = std::chrono::steady_clock;

namespace {

// Clock readings kept in atomics, so that the listener reads them while a worker writes.
int64_t ticks(Clock::time_point at) { return at.time_since_epoch().count(); }
Clock::time_point at_ticks(int64_t ticks) { return Clock::time_point(Clock::duration(ticks)); }

}  // namespace

struct BusEndpoint::Connection {
  int fd = -1;
  FrameReader reader;  // the holding worker's alone
  // A worker has it out of the epoll set. The set passes a connection from
  // worker to worker inside the kernel, out of ThreadSanitizer's sight: the
  // giver clears this (release) only once its re-arm has returned, and the
  // taker sets it (acquire) before it reads anything, so all the giver did
  // with the connection, its re-arm included, comes before in its eyes too.
  std::atomic<bool> held{false};
  std::atomic<bool> shut{false};  // the listener has ended it
  std::atomic<int64_t> lastActivity{0};
  std::atomic<int64_t> frameStart{0};   // 0 between frames
  std::atomic<bool> delivering{false};  // in deliver_ or writing the reply
  size_t frames = 0;                    // delivered so far
  bool dedicated = false;               // its worker stays on it (the holder's alone)
  bool blocking = false;                // set up for the dedicated reader's waits
};

namespace {

constexpr std::chrono::milliseconds SWEEP_INTERVAL{200};
// At stop, a connection accepted with nothing to read yet gets this long for
// its frame to show before it counts as idle.
constexpr std::chrono::milliseconds DRAIN_GRACE{100};
// How long a dedicated reader waits for the next frame before it hands its
// connection back to the epoll set; it also bounds how late such a reader
// sees a stop or an idle connection.
constexpr std::chrono::milliseconds DEDICATED_WAIT{20};

// The reply is 20 bytes into an empty socket buffer: it never blocks. A
// sender that has gone away is no fault of ours (MSG_NOSIGNAL: no SIGPIPE).
void send_reply(int fd, int32_t status) {
  ReplyFrame reply = make_reply(status);
  ssize_t sent;
  do {
    sent = ::send(fd, &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
  std::string text = path.string();
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// A socket file left by a service that ended without unlinking it refuses
// connections; a live one accepts them.
bool socket_is_live(const sockaddr_un& address) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  bool live = rc == 0 || errno == EAGAIN;
  ::close(fd);
  return live;
}

void signal_counter(int fd) {
  uint64_t one = 1;
  ssize_t written = ::write(fd, &one, sizeof one);
  (void)written;  // a full counter is still readable, which is all a waiter needs
}

}  // namespace

size_t dedicated_readers_for_machine() {
  size_t processors = std::max(1u, std::thread::hardware_concurrency());
  // Below a plug-in's bound on deliveries at once, with room for the workers
  // that watch the epoll set: readers of their own never fill it alone.
  size_t most = DELIVERIES_PER_PLUGIN - START_WORKERS;
  return std::clamp<size_t>(8 * processors, 16, most);
}

BusEndpoint::BusEndpoint(EndpointLimits limits, Deliver deliver, Admit admit)
    : limits_(limits), deliver_(std::move(deliver)), admit_(std::move(admit)) {}

BusEndpoint::~BusEndpoint() {
  if (listener_.joinable()) Stop();
  {
    std::unique_lock guard(lock_);
    workersGone_.wait(guard, [this] { return workers_ == 0; });
  }
  CloseDescriptors();
}

void BusEndpoint::CloseDescriptors() {
  for (auto& [fd, connection] : connections_) ::close(fd);
  connections_.clear();
  for (int* fd : {&listenFd_, &listenerEpollFd_, &connectionsEpollFd_, &wakeFd_, &stopFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

BusEndpoint::StartResult BusEndpoint::Start(const std::filesystem::path& path,
                                            const std::filesystem::path& lockPath) {
  sockaddr_un address;
  if (!fill_address(path, address)) return StartResult::PathTooLong;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  instanceLock_ = std::make_unique<platform::FileLock>(lockPath, platform::FileLock::Mode::Try);
  if (!instanceLock_->held()) {
    instanceLock_.reset();
    return StartResult::InUse;
  }
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    if (socket_is_live(address)) {
      instanceLock_.reset();
      return StartResult::InUse;
    }
    ::unlink(path.c_str());
  }
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  listenerEpollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  connectionsEpollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  bool ok = listenFd_ >= 0 && listenerEpollFd_ >= 0 && connectionsEpollFd_ >= 0 && wakeFd_ >= 0 &&
            stopFd_ >= 0 &&
            ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // Anyone may connect: the caller check at accept is the gate.
  ok = ok && ::chmod(path.c_str(), 0666) == 0 && ::listen(listenFd_, SOMAXCONN) == 0;
  if (ok) {
    epoll_event listenEvent{EPOLLIN, {.fd = listenFd_}};
    epoll_event wakeEvent{EPOLLIN, {.fd = wakeFd_}};
    // Level-triggered and never read: once signalled, it wakes every worker.
    epoll_event stopEvent{EPOLLIN, {.ptr = nullptr}};
    ok = ::epoll_ctl(listenerEpollFd_, EPOLL_CTL_ADD, listenFd_, &listenEvent) == 0 &&
         ::epoll_ctl(listenerEpollFd_, EPOLL_CTL_ADD, wakeFd_, &wakeEvent) == 0 &&
         ::epoll_ctl(connectionsEpollFd_, EPOLL_CTL_ADD, stopFd_, &stopEvent) == 0;
  }
  if (!ok) {
    int error = errno;
    std::fprintf(stderr, "%s: cannot listen on %s: %s\n", SERVICE_NAME, path.c_str(), std::strerror(error));
    CloseDescriptors();
    ::unlink(path.c_str());
    instanceLock_.reset();
    return StartResult::Failed;
  }
  path_ = path;
  listener_ = std::thread([this] { Listen(); });
  supervisor_ = std::thread([this] { Supervise(); });
  return StartResult::Listening;
}

bool BusEndpoint::Stop() {
  if (!listener_.joinable()) return true;
  // New connects fail from here on; those already queued are still read.
  ::unlink(path_.c_str());
  drainDeadline_ = Clock::now() + limits_.stopWait;
  draining_.store(true);
  Wake();
  listener_.join();
  {
    std::lock_guard guard(lock_);
    stopWorkers_ = true;
    supervise_.notify_all();
  }
  signal_counter(stopFd_);
  std::unique_lock guard(lock_);
  bool finished = workersGone_.wait_until(guard, drainDeadline_, [this] { return workers_ == 0; });
  guard.unlock();
  supervisor_.join();
  // Workers still delivering keep their connections and the descriptors they use.
  if (finished) CloseDescriptors();
  instanceLock_.reset();
  return finished && Busy() == 0;
}

size_t BusEndpoint::Busy() const {
  std::lock_guard guard(lock_);
  size_t busy = 0;
  for (const auto& [fd, connection] : connections_)
    busy += connection->delivering.load(std::memory_order_acquire);
  return busy;
}

void BusEndpoint::Wake() { signal_counter(wakeFd_); }

void BusEndpoint::Listen() {
  epoll_event events[8];
  Clock::time_point nextSweep = Clock::now() + SWEEP_INTERVAL;
  for (;;) {
    // Rounded up: a wake a little early would only sweep for nothing.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextSweep - Clock::now());
    wait = std::clamp(wait, std::chrono::milliseconds(0), SWEEP_INTERVAL);
    int ready = ::epoll_wait(listenerEpollFd_, events, 8, static_cast<int>(wait.count()));
    for (int i = 0; i < ready; ++i) {
      if (events[i].data.fd == wakeFd_) {
        uint64_t count;
        while (::read(wakeFd_, &count, sizeof count) > 0) {
        }
        ResumeAccept();
      } else if (events[i].data.fd == listenFd_) {
        AcceptAll();
      }
    }
    Clock::time_point now = Clock::now();
    if (draining_.load()) {
      // Everything already queued is taken before the listening socket closes.
      if (listenFd_ >= 0 && !acceptPaused_.load()) AcceptAll();
      if (listenFd_ >= 0 && !acceptPaused_.load()) {
        ::close(listenFd_);
        listenFd_ = -1;
      }
      Sweep();
      bool empty;
      {
        std::lock_guard guard(lock_);
        empty = connections_.empty();
      }
      if ((listenFd_ < 0 && empty) || now >= drainDeadline_) break;
      continue;
    }
    if (now >= nextSweep) nextSweep = now + Sweep();
  }
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
}

void BusEndpoint::AcceptAll() {
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (connections_.size() >= limits_.maxConnections) break;
    }
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN: the queue is empty; anything else is retried at the next wake
    }
    int32_t status = admit_(fd);
    if (status != REPLY_OK) {
      send_reply(fd, status);
      ::close(fd);
      continue;
    }
    auto owned = std::make_unique<Connection>();
    Connection* connection = owned.get();
    connection->fd = fd;
    connection->lastActivity.store(ticks(now_()));
    bool startWorker;
    {
      std::lock_guard guard(lock_);
      connections_[fd] = std::move(owned);
      startWorker = idleWorkers_.load() == 0 && workers_ < std::min(limits_.minWorkers, limits_.maxWorkers);
      if (startWorker) SpawnWorker();
    }
    // From here on the connection belongs to whichever worker takes it.
    connection->held.store(false, std::memory_order_release);
    epoll_event event{EPOLLIN | EPOLLRDHUP | EPOLLONESHOT, {.ptr = connection}};
    if (::epoll_ctl(connectionsEpollFd_, EPOLL_CTL_ADD, fd, &event) != 0) {
      std::lock_guard guard(lock_);
      connections_.erase(fd);
      ::close(fd);
    }
  }
  PauseAccept();
}

void BusEndpoint::PauseAccept() {
  if (acceptPaused_.load() || listenFd_ < 0) return;
  ::epoll_ctl(listenerEpollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
  acceptPaused_.store(true);
  Clock::time_point now = Clock::now();
  if (!boundReported_ || now - lastBoundReport_ >= REPEAT_REPORT_INTERVAL) {
    boundReported_ = true;
    lastBoundReport_ = now;
    ReportError(EVENTLOG_WARNING_TYPE, LoadMessageString(IDS_INTAKE_BOUND).c_str(),
                static_cast<int>(limits_.maxConnections));
  }
}

void BusEndpoint::ResumeAccept() {
  if (!acceptPaused_.load() || listenFd_ < 0) return;
  {
    std::lock_guard guard(lock_);
    if (connections_.size() >= limits_.maxConnections) return;
  }
  epoll_event event{EPOLLIN, {.fd = listenFd_}};
  ::epoll_ctl(listenerEpollFd_, EPOLL_CTL_ADD, listenFd_, &event);
  acceptPaused_.store(false);
}

// Ends the connections that passed a time limit while no worker held them: a
// frame begun and not finished (the worker answers it as cut short), or no
// frame at all. Answers when to look again: at the next frame's limit, so
// that a stalled frame is answered at its limit and not up to a sweep later.
Clock::duration BusEndpoint::Sweep() {
  const Clock::time_point now = now_();
  Clock::duration idle =
      draining_.load() ? Clock::duration(DRAIN_GRACE) : Clock::duration(limits_.idleTimeout);
  Clock::duration next = SWEEP_INTERVAL;
  std::lock_guard guard(lock_);
  for (auto& [fd, connection] : connections_) {
    if (connection->shut.load()) continue;
    int64_t frameStart = connection->frameStart.load();
    Clock::duration left = frameStart != 0 ? at_ticks(frameStart) + limits_.frameTimeout - now
                                           : at_ticks(connection->lastActivity.load()) + idle - now;
    if (connection->held.load()) {
      // A worker reading a frame past its limit answers it at its next
      // bytes, or gives it back within a dedicated reader's wait.
      if (frameStart != 0 && left <= Clock::duration::zero())
        next = std::min<Clock::duration>(next, DEDICATED_WAIT);
      continue;
    }
    if (left > Clock::duration::zero()) {
      if (frameStart != 0) next = std::min(next, left);
      continue;
    }
    connection->shut.store(true);
    ::shutdown(fd, SHUT_RD);
  }
  return next;
}

void BusEndpoint::Work() {
  epoll_event event;
  for (;;) {
    ++idleWorkers_;
    int ready = ::epoll_wait(connectionsEpollFd_, &event, 1, -1);
    size_t idleBefore = idleWorkers_.fetch_sub(1);
    if (ready <= 0) continue;
    if (event.data.ptr == nullptr) break;  // the stop counter
    if (idleBefore == 1) AllWorkersBusy();
    Serve(*static_cast<Connection*>(event.data.ptr), (event.events & (EPOLLRDHUP | EPOLLHUP)) != 0);
  }
  std::lock_guard guard(lock_);
  --workers_;
  workersGone_.notify_all();
}

void BusEndpoint::Serve(Connection& connection, bool hungUp) {
  // The worker that re-armed it may still be on its way out of the re-arm.
  while (connection.held.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  FrameReader& reader = connection.reader;
  for (;;) {
    bool frameStarts = !reader.InFrame();
    // Only a dedicated reader waits in recv; every other read takes what is there.
    int flags = connection.dedicated ? 0 : MSG_DONTWAIT;
    ssize_t got = ::recv(connection.fd, reader.WritePosition(), reader.Room(), flags);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Release(connection);
      return;
    }
    if (got <= 0) {
      // A hang-up in the middle of a frame leaves a record cut short.
      if (got == 0 && reader.InFrame()) send_reply(connection.fd, REPLY_BAD_STUB_DATA);
      Close(connection);
      return;
    }
    // The listener reads these only for a connection no worker holds, or to
    // time its next sweep; giving the connection back (held, release) orders
    // them: the stores themselves need no fence.
    int64_t now = ticks(now_());
    connection.lastActivity.store(now, std::memory_order_relaxed);
    if (frameStarts) connection.frameStart.store(now, std::memory_order_relaxed);
    if (readObserver_) readObserver_(static_cast<size_t>(got));
    reader.Commit(static_cast<size_t>(got));
    // A sender that trickles its frame in keeps its worker reading, out of
    // the sweep's sight: the time limit is kept here as well.
    bool late =
        reader.InFrame() && at_ticks(now) - at_ticks(connection.frameStart.load(std::memory_order_relaxed)) >=
                                limits_.frameTimeout;
    if (reader.GetState() == FrameReader::State::Bad || late) {
      send_reply(connection.fd, REPLY_BAD_STUB_DATA);
      Close(connection);
      return;
    }
    if (reader.GetState() == FrameReader::State::Complete) {
      // The connection is read again only once its reply is written.
      connection.frameStart.store(0, std::memory_order_relaxed);
      // A flag of the connection's own, not a count shared by every worker:
      // Busy() adds them up when asked.
      connection.delivering.store(true, std::memory_order_relaxed);
      deliver_(reader.Record());
      send_reply(connection.fd, REPLY_OK);
      connection.delivering.store(false, std::memory_order_release);
      if (!connection.dedicated) ++sharedDelivered_;
      reader.Next();
      connection.lastActivity.store(ticks(now_()), std::memory_order_relaxed);
      if (++connection.frames >= 2 && !connection.dedicated && !hungUp) Dedicate(connection);
      // A sender that hung up is read to its end. One still connected writes
      // again only after reading its reply: its dedicated reader waits for
      // that here, for any other the epoll set tells when.
      if (!hungUp && !connection.dedicated) {
        Release(connection);
        return;
      }
    }
  }
}

// A sender that sends frame after frame on one connection has its next one
// on the way: its worker stays and waits for it in recv, one system call per
// frame, instead of going round the epoll set. At most maxDedicatedReaders
// connections are read so; while a worker stays, another is started if
// fewer than the minimum are left watching the epoll set for the rest.
void BusEndpoint::Dedicate(Connection& connection) {
  size_t readers = dedicatedReaders_.load();
  do {
    if (readers >= limits_.maxDedicatedReaders) return;
  } while (!dedicatedReaders_.compare_exchange_weak(readers, readers + 1));
  if (!connection.blocking) {
    timeval wait{0, static_cast<suseconds_t>(std::chrono::microseconds(DEDICATED_WAIT).count())};
    // Accepted non-blocking; the epoll path reads with MSG_DONTWAIT whatever the mode.
    if (::setsockopt(connection.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0 ||
        ::fcntl(connection.fd, F_SETFL, 0) != 0) {
      --dedicatedReaders_;
      return;
    }
    connection.blocking = true;
  }
  connection.dedicated = true;
  std::lock_guard guard(lock_);
  if (!stopWorkers_ && workers_ - dedicatedReaders_.load() < limits_.minWorkers &&
      workers_ < limits_.maxWorkers)
    SpawnWorker();
}

// The holding worker lets the connection go back to the epoll set, and then
// go: it touches the connection no more once it is not held.
void BusEndpoint::Release(Connection& connection) {
  if (connection.dedicated) {
    connection.dedicated = false;
    --dedicatedReaders_;
  }
  Arm(connection);
  connection.held.store(false, std::memory_order_release);
}

// Back into the epoll set: whatever the sender wrote meanwhile, or its
// hang-up, shows at once.
void BusEndpoint::Arm(Connection& connection) {
  epoll_event event{EPOLLIN | EPOLLRDHUP | EPOLLONESHOT, {.ptr = &connection}};
  ::epoll_ctl(connectionsEpollFd_, EPOLL_CTL_MOD, connection.fd, &event);
}

void BusEndpoint::Close(Connection& connection) {
  if (connection.dedicated) --dedicatedReaders_;
  int fd = connection.fd;
  {
    // Out of the table before the number can be given to a new connection.
    std::lock_guard guard(lock_);
    connections_.erase(fd);
  }
  ::close(fd);
  if (acceptPaused_.load() || draining_.load()) Wake();
}

// The last idle worker has taken a connection: start another while below the
// minimum, and let the supervisor watch for frames that find no worker.
void BusEndpoint::AllWorkersBusy() {
  std::lock_guard guard(lock_);
  if (stopWorkers_) return;
  if (workers_ < std::min(limits_.minWorkers, limits_.maxWorkers)) SpawnWorker();
  if (!superviseAwake_) {
    superviseAwake_ = true;
    supervise_.notify_one();
  }
}

// Ready connections that no worker has taken.
bool BusEndpoint::FramesWaiting() const {
  pollfd ready{connectionsEpollFd_, POLLIN, 0};
  return ::poll(&ready, 1, 0) == 1;
}

// Beyond the first few, a worker is added only when a frame has waited for
// one: a fast plug-in never needs more, a slow or hung one gets them. While
// every worker is busy the supervisor keeps looking, since a frame may come
// long after the last worker was taken: workers held by a plug-in that never
// returns give no sign when it does.
void BusEndpoint::Supervise() {
  std::unique_lock guard(lock_);
  while (!stopWorkers_) {
    if (!superviseAwake_) {
      supervise_.wait(guard);
      continue;
    }
    if (idleWorkers_.load() > 0 || workers_ >= limits_.maxWorkers) {
      superviseAwake_ = false;
      continue;
    }
    if (!FramesWaiting()) {
      supervise_.wait_for(guard, limits_.spawnDelay);
      continue;
    }
    // Frames wait while every worker is busy. Fewer deliveries than workers
    // over the delay means each worker spends that long on its frame, so the
    // frames behind wait as long: only then is another worker added. Only
    // the workers that serve the epoll set count: a dedicated reader never
    // takes a waiting frame, however fast it delivers its own.
    size_t deliveredBefore = sharedDelivered_.load();
    supervise_.wait_for(guard, limits_.spawnDelay);
    if (!stopWorkers_ && idleWorkers_.load() == 0 && FramesWaiting() &&
        sharedDelivered_.load() - deliveredBefore < workers_ - dedicatedReaders_.load())
      SpawnWorker();
  }
}

bool BusEndpoint::SpawnWorker() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // Plug-ins are written for a default thread stack; the space is only reserved.
  pthread_attr_setstacksize(&attributes, limits_.workerStackBytes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  auto entry = [](void* self) -> void* {
    static_cast<BusEndpoint*>(self)->Work();
    return nullptr;
  };
  bool started = ::pthread_create(&thread, &attributes, entry, this) == 0;
  pthread_attr_destroy(&attributes);
  if (started) ++workers_;
  return started;
}

}  // namespace eventbus
