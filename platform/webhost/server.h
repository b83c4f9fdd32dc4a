// The web host's network side: one listening socket per site binding and
// one thread at a time per client connection, each driving an HttpSession;
// the threads stay for the next connections while there are some.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/webhost/filter_host.h"
#include "platform/webhost/site.h"

namespace webhost {

struct ServerOptions {
  // Connections beyond this many are answered 503 and closed at once.
  size_t maxConnections = 512;
  // Connections from one client address beyond this many are answered 503
  // and closed at once; 0: a quarter of maxConnections (at least 1).
  size_t maxConnectionsPerAddress = 0;
  // A connection that sends nothing for this long (and a client that takes
  // nothing for this long) is closed. A request head must come whole within
  // this long, however it trickles; a body, or a response being taken, gets
  // this long plus a second per MIN_BYTES_PER_SECOND bytes.
  int idleTimeoutSeconds = 30;
};

// The slowest a client may send a body or take a response.
constexpr size_t MIN_BYTES_PER_SECOND = 240;

struct ListenerInfo {
  std::string address;
  uint16_t port = 0;  // the port actually bound (a binding may ask for 0)
  uint32_t instanceId = 0;
  std::string serverComment;
};

// Orders filters as the web server calls them: by the priority in their
// flags (high, medium, low), keeping the load order within one priority.
std::vector<LoadedFilter*> order_by_priority(const std::vector<LoadedFilter*>& filters);

class Server {
 public:
  Server(std::vector<SiteConfig> sites, std::vector<LoadedFilter*> filters, ServerOptions options = {});
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds every binding of every site (loopback addresses only) and starts
  // accepting; false with `error` naming the binding that failed.
  bool start(std::string& error);
  const std::vector<ListenerInfo>& listeners() const { return listenerInfo_; }

  // Stops accepting and ends every open connection (a request in progress
  // gets its end notification); returns once every connection thread has
  // finished. Returns how many connections were still open.
  size_t stop();
  size_t open_connections() const;
  size_t open_connections_from(const std::string& address) const;
  uint64_t connections_refused() const { return refused_; }
  size_t connections_per_address_limit() const;
  // Connection threads waiting for the next connection.
  size_t idle_connection_threads() const;

 private:
  struct Listener;
  struct Connection;
  struct Worker;

  void accept_loop();
  void accept_one(const Listener& listener);
  bool hand_to_worker(Connection& connection);
  void worker_loop(Worker& worker);
  void serve_connection(Connection& connection, const SiteConfig& site);
  void reap_finished();

  std::vector<SiteConfig> sites_;
  std::vector<LoadedFilter*> filters_;
  ServerOptions options_;
  std::vector<std::unique_ptr<Listener>> listeners_;
  std::vector<ListenerInfo> listenerInfo_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::thread acceptThread_;
  std::atomic<bool> stopping_{false};
  bool started_ = false;
  mutable std::mutex connectionsLock_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::atomic<uint64_t> refused_{0};
  // Connection threads: a new connection goes to one that waits for work,
  // so a thread's stack is not given back and faulted in again per connection.
  mutable std::mutex workLock_;
  std::condition_variable workAvailable_;
  std::deque<Connection*> pending_;
  size_t idleWorkers_ = 0;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace webhost
