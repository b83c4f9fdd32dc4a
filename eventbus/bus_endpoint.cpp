// The epoll listener, the connection state and the delivery workers of the
// bus's local socket.
#include "eventbus/bus_endpoint.h"

#include <fcntl.h>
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

#include "eventbus/diagnostics.h"

namespace eventbus {

using Clock = std::chrono::steady_clock;

struct BusEndpoint::Connection {
  int fd = -1;
  FrameReader reader;
  Clock::time_point lastActivity;
  Clock::time_point frameStart;
  bool inWork = false;
};

namespace {

constexpr std::chrono::milliseconds SWEEP_INTERVAL{200};
// At stop, a connection accepted with nothing to read yet gets this long for
// its frame to show before it counts as idle.
constexpr std::chrono::milliseconds DRAIN_GRACE{100};
constexpr std::chrono::minutes BOUND_REPORT_INTERVAL{1};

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

}  // namespace

BusEndpoint::BusEndpoint(EndpointLimits limits, Deliver deliver, Admit admit)
    : limits_(limits), deliver_(std::move(deliver)), admit_(std::move(admit)) {}

BusEndpoint::~BusEndpoint() {
  if (listener_.joinable()) Stop();
  std::unique_lock guard(lock_);
  workersGone_.wait(guard, [this] { return workers_ == 0; });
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
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  bool ok = listenFd_ >= 0 && epollFd_ >= 0 && wakeFd_ >= 0 &&
            ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // Anyone may connect: the caller check at accept is the gate.
  ok = ok && ::chmod(path.c_str(), 0666) == 0 && ::listen(listenFd_, SOMAXCONN) == 0;
  if (ok) {
    epoll_event listenEvent{EPOLLIN, {.fd = listenFd_}};
    epoll_event wakeEvent{EPOLLIN, {.fd = wakeFd_}};
    ok = ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &listenEvent) == 0 &&
         ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &wakeEvent) == 0;
  }
  if (!ok) {
    int error = errno;
    std::fprintf(stderr, "%s: cannot listen on %s: %s\n", SERVICE_NAME, path.c_str(), std::strerror(error));
    for (int* fd : {&listenFd_, &epollFd_, &wakeFd_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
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
  std::unique_lock guard(lock_);
  stopWorkers_ = true;
  work_.notify_all();
  supervise_.notify_all();
  bool finished =
      workersGone_.wait_until(guard, drainDeadline_, [this] { return workers_ == 0 && queue_.empty(); });
  ::close(epollFd_);
  ::close(wakeFd_);
  epollFd_ = wakeFd_ = -1;
  guard.unlock();
  supervisor_.join();
  instanceLock_.reset();
  return finished && busy_.load() == 0;
}

void BusEndpoint::Wake() {
  uint64_t one = 1;
  ssize_t written = ::write(wakeFd_, &one, sizeof one);
  (void)written;  // a full counter wakes the listener all the same
}

void BusEndpoint::Listen() {
  epoll_event events[64];
  Clock::time_point nextSweep = Clock::now() + SWEEP_INTERVAL;
  for (;;) {
    int ready = ::epoll_wait(epollFd_, events, 64, static_cast<int>(SWEEP_INTERVAL.count()));
    for (int i = 0; i < ready; ++i) {
      int fd = events[i].data.fd;
      if (fd == wakeFd_) {
        uint64_t count;
        while (::read(wakeFd_, &count, sizeof count) > 0) {
        }
        FinishDone();
      } else if (fd == listenFd_) {
        AcceptAll();
      } else if (auto it = connections_.find(fd); it != connections_.end()) {
        ReadFrom(*it->second);
      }
    }
    Clock::time_point now = Clock::now();
    if (draining_.load()) {
      // Everything already queued is taken before the listening socket closes.
      if (listenFd_ >= 0 && !acceptPaused_) AcceptAll();
      if (listenFd_ >= 0 && !acceptPaused_) {
        ::close(listenFd_);
        listenFd_ = -1;
      }
      Sweep(now);
      if ((listenFd_ < 0 && connections_.empty()) || now >= drainDeadline_) break;
      continue;
    }
    if (now >= nextSweep) {
      Sweep(now);
      nextSweep = now + SWEEP_INTERVAL;
    }
  }
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  // Connections still in work at the deadline stay with their workers.
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->second->inWork) {
      it->second.release();
    } else {
      ::close(it->first);
    }
    it = connections_.erase(it);
  }
}

void BusEndpoint::AcceptAll() {
  while (connections_.size() < limits_.maxConnections) {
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
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->lastActivity = Clock::now();
    epoll_event event{EPOLLIN | EPOLLONESHOT, {.fd = fd}};
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) {
      ::close(fd);
      continue;
    }
    connections_[fd] = std::move(connection);
  }
  PauseAccept();
}

void BusEndpoint::PauseAccept() {
  if (acceptPaused_ || listenFd_ < 0) return;
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
  acceptPaused_ = true;
  Clock::time_point now = Clock::now();
  if (!boundReported_ || now - lastBoundReport_ >= BOUND_REPORT_INTERVAL) {
    boundReported_ = true;
    lastBoundReport_ = now;
    ReportError(EVENTLOG_WARNING_TYPE, LoadMessageString(IDS_INTAKE_BOUND).c_str(),
                static_cast<int>(limits_.maxConnections));
  }
}

void BusEndpoint::ResumeAccept() {
  if (!acceptPaused_ || listenFd_ < 0 || connections_.size() >= limits_.maxConnections) return;
  epoll_event event{EPOLLIN, {.fd = listenFd_}};
  ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &event);
  acceptPaused_ = false;
}

void BusEndpoint::Arm(Connection& connection) {
  epoll_event event{EPOLLIN | EPOLLONESHOT, {.fd = connection.fd}};
  ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, connection.fd, &event);
}

void BusEndpoint::Close(int fd) {
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  connections_.erase(fd);
  ResumeAccept();
}

void BusEndpoint::ReadFrom(Connection& connection) {
  for (;;) {
    FrameReader& reader = connection.reader;
    bool frameStarts = !reader.InFrame();
    ssize_t got = ::recv(connection.fd, reader.WritePosition(), reader.Wanted(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Arm(connection);
      return;
    }
    if (got <= 0) {
      // A hang-up in the middle of a frame leaves a record cut short.
      if (got == 0 && reader.InFrame()) send_reply(connection.fd, REPLY_BAD_STUB_DATA);
      Close(connection.fd);
      return;
    }
    Clock::time_point now = Clock::now();
    connection.lastActivity = now;
    if (frameStarts) connection.frameStart = now;
    reader.Commit(static_cast<size_t>(got));
    if (reader.GetState() == FrameReader::State::Bad) {
      send_reply(connection.fd, REPLY_BAD_STUB_DATA);
      Close(connection.fd);
      return;
    }
    if (reader.GetState() == FrameReader::State::Complete) {
      // Not read again until its reply is written.
      connection.inWork = true;
      Submit(&connection);
      return;
    }
  }
}

void BusEndpoint::FinishDone() {
  std::vector<Connection*> done;
  {
    std::lock_guard guard(lock_);
    done.swap(done_);
  }
  for (Connection* connection : done) {
    connection->inWork = false;
    connection->reader.Next();
    connection->lastActivity = Clock::now();
    // Whatever the sender wrote meanwhile, or its hang-up, is read now.
    ReadFrom(*connection);
  }
}

void BusEndpoint::Sweep(Clock::time_point now) {
  std::vector<int> expired;
  for (auto& [fd, connection] : connections_) {
    if (connection->inWork) continue;
    if (connection->reader.InFrame()) {
      if (now - connection->frameStart >= limits_.frameTimeout) {
        send_reply(fd, REPLY_BAD_STUB_DATA);
        expired.push_back(fd);
      }
    } else if (now - connection->lastActivity >= (draining_.load() ? DRAIN_GRACE : limits_.idleTimeout)) {
      expired.push_back(fd);
    }
  }
  for (int fd : expired) Close(fd);
}

void BusEndpoint::Submit(Connection* connection) {
  std::lock_guard guard(lock_);
  queue_.push_back({connection, Clock::now()});
  ++busy_;
  if (idleWorkers_ < queue_.size() && workers_ < std::min(limits_.minWorkers, limits_.maxWorkers))
    SpawnWorker();
  work_.notify_one();
  if (queue_.size() == 1) supervise_.notify_one();
}

// Beyond the first few, a worker is added only when a frame has waited for
// one: a fast plug-in never needs more, a slow or hung one gets them.
void BusEndpoint::Supervise() {
  std::unique_lock guard(lock_);
  while (!stopWorkers_) {
    if (queue_.empty() || workers_ >= limits_.maxWorkers) {
      supervise_.wait(guard);
      continue;
    }
    Clock::time_point due = queue_.front().since + limits_.spawnDelay;
    if (Clock::now() < due) {
      supervise_.wait_until(guard, due);
      continue;
    }
    if (idleWorkers_ < queue_.size()) SpawnWorker();
    supervise_.wait_for(guard, limits_.spawnDelay);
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

void BusEndpoint::Work() {
  std::unique_lock guard(lock_);
  for (;;) {
    ++idleWorkers_;
    work_.wait(guard, [this] { return stopWorkers_ || !queue_.empty(); });
    --idleWorkers_;
    if (queue_.empty()) break;
    Connection* connection = queue_.front().connection;
    queue_.pop_front();
    guard.unlock();
    deliver_(connection->reader.Record());
    send_reply(connection->fd, REPLY_OK);
    guard.lock();
    done_.push_back(connection);
    --busy_;
    if (wakeFd_ >= 0) Wake();  // closed once Stop has given up waiting
  }
  --workers_;
  workersGone_.notify_all();
}

}  // namespace eventbus
