// The event bus's intake on its local socket: a listener thread that admits
// callers and watches the time limits, and a pool of delivery workers that
// wait on the connections themselves, read each frame, deliver it and answer
// with a reply frame.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "eventbus/frame_reader.h"
#include "platform/atomic_file.h"

namespace eventbus {

// How many connections a machine can give a worker of their own: such a
// worker sleeps in recv but for its connection's frames, so what bounds them
// is threads rather than processor time. Eight per processor, at least 16,
// and fewer than the deliveries one plug-in may hold at once.
size_t dedicated_readers_for_machine();

// Workers started as soon as frames wait.
inline constexpr size_t START_WORKERS = 8;

struct EndpointLimits {
  size_t maxConnections = 1024;
  size_t maxWorkers = 1234;
  // Workers started as soon as frames wait; more only after a frame waited this long.
  size_t minWorkers = START_WORKERS;
  std::chrono::milliseconds spawnDelay{20};
  // Connections that carry frame after frame each keep a worker waiting on them.
  size_t maxDedicatedReaders = dedicated_readers_for_machine();
  size_t workerStackBytes = 1 << 20;
  std::chrono::milliseconds frameTimeout{5000};
  std::chrono::milliseconds idleTimeout{60000};
  std::chrono::milliseconds stopWait{10000};
};

class BusEndpoint {
 public:
  // `deliver` runs on a worker for each complete frame; `admit` runs once per
  // connection at accept and answers a reply status (0 admits).
  using Deliver = std::function<void(const BusEventRecord&)>;
  using Admit = std::function<int32_t(int fd)>;

  BusEndpoint(EndpointLimits limits, Deliver deliver, Admit admit);
  ~BusEndpoint();
  BusEndpoint(const BusEndpoint&) = delete;
  BusEndpoint& operator=(const BusEndpoint&) = delete;

  enum class StartResult { Listening, PathTooLong, InUse, Failed };
  // Binds and listens on `path` (mode 0666) under the one-instance lock `lockPath`.
  StartResult Start(const std::filesystem::path& path, const std::filesystem::path& lockPath);
  // Unlinks the socket, reads the connections already queued, stops
  // accepting and finishes the frames received. False when deliveries were
  // still running at the end of the wait; they are then left running.
  bool Stop();
  // Deliveries in progress.
  size_t Busy() const;
  // Test seam, before Start: the clock that frame and idle limits are kept by.
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  void SetClock(Now now) { now_ = std::move(now); }
  // Test seam, before Start: told of the bytes of each read from a connection
  // once their time is taken, so that a test moves the clock only after the
  // bus has read the time for the bytes it sent.
  using ReadObserver = std::function<void(size_t bytes)>;
  void ObserveReads(ReadObserver observer) { readObserver_ = std::move(observer); }

 private:
  struct Connection;
  void Listen();
  void AcceptAll();
  std::chrono::steady_clock::duration Sweep();
  void PauseAccept();
  void ResumeAccept();
  void Wake();
  void Work();
  // `hungUp`: the sender had closed its end when the connection was taken.
  void Serve(Connection& connection, bool hungUp);
  void Dedicate(Connection& connection);
  void Release(Connection& connection);
  void Arm(Connection& connection);
  void Close(Connection& connection);
  void AllWorkersBusy();
  bool FramesWaiting() const;
  void Supervise();
  bool SpawnWorker();
  void CloseDescriptors();

  EndpointLimits limits_;
  Deliver deliver_;
  Admit admit_;
  Now now_ = [] { return std::chrono::steady_clock::now(); };
  ReadObserver readObserver_;
  std::filesystem::path path_;
  std::unique_ptr<platform::FileLock> instanceLock_;
  int listenFd_ = -1;
  int listenerEpollFd_ = -1;     // the listening socket and the wake counter: the listener's
  int connectionsEpollFd_ = -1;  // the admitted connections and the stop counter: the workers'
  int wakeFd_ = -1;
  int stopFd_ = -1;
  std::atomic<bool> acceptPaused_{false};
  std::chrono::steady_clock::time_point lastBoundReport_{};
  bool boundReported_ = false;
  std::thread listener_;
  std::atomic<bool> draining_{false};
  std::chrono::steady_clock::time_point drainDeadline_{};

  // Between the listener, the workers and the supervisor.
  mutable std::mutex lock_;
  std::unordered_map<int, std::unique_ptr<Connection>> connections_;
  std::condition_variable supervise_;
  bool superviseAwake_ = false;
  std::thread supervisor_;
  size_t workers_ = 0;
  bool stopWorkers_ = false;
  std::condition_variable workersGone_;
  std::atomic<size_t> idleWorkers_{0};
  std::atomic<size_t> dedicatedReaders_{0};
  std::atomic<size_t> sharedDelivered_{0};  // by workers serving the epoll set
};

}  // namespace eventbus
