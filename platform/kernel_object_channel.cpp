// The channel of named objects: a sequenced-packet socket per served object,
// one serving thread per process, one request per connection. The thread
// polls without blocking on anyone; a waiter of another account is held as a
// waiter slot of this process and checked on a short tick.
#include "platform/kernel_object_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::kernel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t CHANNEL_MAGIC = 0x56474348;  // "VGCH"
constexpr size_t MAX_NAME = 256;
constexpr size_t MAX_CLIENTS_PER_OBJECT = 64;
// One account cannot take every connection of an object.
constexpr size_t MAX_CLIENTS_PER_ACCOUNT = 8;
constexpr int TICK_MS = 10;
// A connection must bring its request within this, and a server answer
// anything but the end of a wait within this.
constexpr int REQUEST_WAIT_MS = 5000;

struct Request {
  uint32_t magic;
  uint32_t op;
  uint32_t kind;
  uint32_t desiredAccess;
  uint32_t timeoutMs;
  char name[MAX_NAME];
};

struct Reply {
  uint32_t magic;
  uint32_t final;  // 0: the waiter is in place, the result follows
  uint32_t result;
  uint32_t error;
};

struct Client {
  int fd = -1;
  unsigned uid = 0;
  Clock::time_point connectedAt;
  bool requested = false;
  WaiterSlot* slot = nullptr;  // a wait in progress
  bool infinite = false;
  Clock::time_point deadline;
};

struct Served {
  uint64_t id = 0;
  std::string fileName;
  std::filesystem::path socketPath;
  int listenFd = -1;
  SharedObject* object = nullptr;
  bool retired = false;
  std::vector<Client> clients;
};

struct Run {
  std::thread thread;
  std::atomic<bool> stop{false};
  int wake[2] = {-1, -1};
};

// Lives to the end of the process: the serving thread may outlast every static.
struct Broker {
  std::mutex lock;
  std::condition_variable retiredDone;
  std::vector<std::unique_ptr<Served>> served;
  Run* run = nullptr;
  pid_t pid = 0;
  uint64_t nextId = 1;
};

Broker& broker() {
  static Broker* instance = new Broker;
  return *instance;
}

void close_served(Served& served) {
  for (Client& client : served.clients) {
    if (client.fd >= 0) ::close(client.fd);
  }
  served.clients.clear();
  if (served.listenFd >= 0) ::close(served.listenFd);
  if (served.object != nullptr) ::munmap(served.object, sizeof(SharedObject));
  served.listenFd = -1;
  served.object = nullptr;
}

// After a fork the child has the memory of the parent's channels but not
// their thread: it forgets them (without removing the parent's sockets).
void forget_inherited_channels(Broker& b) {
  if (b.pid == ::getpid()) return;
  for (auto& served : b.served) close_served(*served);
  b.served.clear();
  if (b.run != nullptr) {
    if (b.run->wake[0] >= 0) ::close(b.run->wake[0]);
    if (b.run->wake[1] >= 0) ::close(b.run->wake[1]);
    b.run = nullptr;  // its thread does not exist here; the record is let go
  }
  b.pid = ::getpid();
}

void install_fork_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_atfork([] { broker().lock.lock(); }, [] { broker().lock.unlock(); },
                   [] {
                     broker().lock.unlock();
                     forget_inherited_channels(broker());
                   });
  });
}

void wake(Run* run) {
  if (run == nullptr) return;
  char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(run->wake[1], &byte, 1);
}

// A socket address for a path that may be longer than sun_path allows:
// through the folder's descriptor.
bool socket_address(const std::filesystem::path& folder, const std::string& name, sockaddr_un& address,
                    int& folderFd) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  folderFd = -1;
  std::string path = (folder / name).string();
  if (path.size() >= sizeof address.sun_path) {
    folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return false;
    path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
    if (path.size() >= sizeof address.sun_path) return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size());
  return true;
}

bool send_reply(Client& client, bool final, DWORD result, DWORD error) {
  Reply reply{CHANNEL_MAGIC, final ? 1u : 0u, result, error};
  return ::send(client.fd, &reply, sizeof reply, MSG_DONTWAIT | MSG_NOSIGNAL) ==
         static_cast<ssize_t>(sizeof reply);
}

// Ends a connection; a wait it had in progress gives its slot back.
void drop(Served& served, Client& client) {
  if (client.slot != nullptr && lock_object(served.object)) {
    client.slot->inUse = 0;
    unlock_object(served.object);
  }
  client.slot = nullptr;
  if (client.fd >= 0) ::close(client.fd);
  client.fd = -1;
}

void answer(Served& served, Client& client, DWORD result, DWORD error) {
  send_reply(client, true, result, error);
  drop(served, client);
}

void accept_clients(Served& served) {
  for (;;) {
    int fd = ::accept4(served.listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
      ::close(fd);
      continue;
    }
    size_t mine = std::count_if(served.clients.begin(), served.clients.end(),
                                [&](const Client& c) { return c.fd >= 0 && c.uid == peer.uid; });
    if (served.clients.size() >= MAX_CLIENTS_PER_OBJECT || mine >= MAX_CLIENTS_PER_ACCOUNT) {
      ::close(fd);  // the caller sees the connection end and reports a failure
      continue;
    }
    Client client;
    client.fd = fd;
    client.uid = peer.uid;
    client.connectedAt = Clock::now();
    served.clients.push_back(client);
  }
}

void handle_request(Served& served, Client& client, const Request& request) {
  client.requested = true;
  SharedObject* object = served.object;
  if (std::strncmp(request.name, served.fileName.c_str(), MAX_NAME) != 0) {
    answer(served, client, FALSE, ERROR_FILE_NOT_FOUND);
    return;
  }
  if (request.kind != object->kind) {
    answer(served, client, FALSE, ERROR_INVALID_HANDLE);
    return;
  }
  DWORD desired = map_requested(request.desiredAccess, object->kind);
  if ((desired & ~granted_to(object, client.uid)) != 0) {
    answer(served, client, FALSE, ERROR_ACCESS_DENIED);
    return;
  }
  auto op = static_cast<ChannelOp>(request.op);
  if (op == ChannelOp::Open) {
    answer(served, client, TRUE, ERROR_SUCCESS);
    return;
  }
  DWORD needed = op == ChannelOp::Wait ? SYNCHRONIZE : EVENT_MODIFY_STATE;
  bool known =
      op == ChannelOp::Set || op == ChannelOp::Reset || op == ChannelOp::Pulse || op == ChannelOp::Wait;
  if (!known || object->kind != KIND_EVENT || (desired & needed) != needed) {
    answer(served, client, op == ChannelOp::Wait ? WAIT_FAILED : FALSE,
           known ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
    return;
  }
  if (!lock_object(object)) {
    answer(served, client, op == ChannelOp::Wait ? WAIT_FAILED : FALSE, ERROR_INVALID_HANDLE);
    return;
  }
  if (op != ChannelOp::Wait) {
    change_event(object, op == ChannelOp::Set     ? EventAction::Set
                         : op == ChannelOp::Reset ? EventAction::Reset
                                                  : EventAction::Pulse);
    unlock_object(object);
    answer(served, client, TRUE, ERROR_SUCCESS);
    return;
  }
  WaiterSlot* slot = nullptr;
  bool satisfied = false;
  bool entered = enter_wait(object, static_cast<int32_t>(::getpid()), slot, satisfied);
  unlock_object(object);
  if (!entered) {
    answer(served, client, WAIT_FAILED, ERROR_NOT_ENOUGH_MEMORY);
  } else if (satisfied) {
    answer(served, client, WAIT_OBJECT_0, ERROR_SUCCESS);
  } else {
    client.slot = slot;
    client.infinite = request.timeoutMs == INFINITE;
    client.deadline = Clock::now() + std::chrono::milliseconds(client.infinite ? 0 : request.timeoutMs);
    if (!send_reply(client, false, WAIT_OBJECT_0, ERROR_SUCCESS)) drop(served, client);
  }
}

void read_client(Served& served, Client& client) {
  Request request{};
  ssize_t got = ::recv(client.fd, &request, sizeof request, MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // One well-formed request per connection; anything else, or a hang-up, ends it.
  if (got != static_cast<ssize_t>(sizeof request) || request.magic != CHANNEL_MAGIC || client.requested) {
    drop(served, client);
    return;
  }
  request.name[MAX_NAME - 1] = '\0';
  handle_request(served, client, request);
}

// Ends waits whose slot was released or whose time is up, and connections
// that brought no request in time.
void tick(Served& served) {
  Clock::time_point now = Clock::now();
  for (Client& client : served.clients) {
    if (client.fd < 0) continue;
    if (client.slot == nullptr) {
      if (!client.requested && now - client.connectedAt > std::chrono::milliseconds(REQUEST_WAIT_MS))
        drop(served, client);
      continue;
    }
    if (!lock_object(served.object)) {
      answer(served, client, WAIT_FAILED, ERROR_INVALID_HANDLE);
      continue;
    }
    DWORD result = WAIT_FAILED;
    if (client.slot->released) {
      result = WAIT_OBJECT_0;
    } else if (!client.infinite && now >= client.deadline) {
      result = WAIT_TIMEOUT;
    }
    if (result != WAIT_FAILED) {
      client.slot->inUse = 0;
      client.slot = nullptr;
    }
    unlock_object(served.object);
    if (result != WAIT_FAILED) answer(served, client, result, ERROR_SUCCESS);
  }
  std::erase_if(served.clients, [](const Client& c) { return c.fd < 0; });
}

void retire_finished(Broker& b) {
  bool any = false;
  for (auto& served : b.served) {
    if (!served->retired) continue;
    for (Client& client : served->clients) drop(*served, client);
    close_served(*served);
    any = true;
  }
  if (!any) return;
  std::erase_if(b.served, [](const std::unique_ptr<Served>& s) { return s->listenFd < 0; });
  b.retiredDone.notify_all();
}

void serve_loop(Run* run) {
  Broker& b = broker();
  std::vector<pollfd> polled;
  std::vector<std::pair<Served*, size_t>> owners;  // SIZE_MAX: the listening socket
  std::unique_lock lock(b.lock);
  while (!run->stop) {
    retire_finished(b);
    polled.assign(1, pollfd{run->wake[0], POLLIN, 0});
    owners.clear();
    bool ticking = false;
    for (auto& served : b.served) {
      polled.push_back({served->listenFd, POLLIN, 0});
      owners.emplace_back(served.get(), SIZE_MAX);
      for (size_t i = 0; i < served->clients.size(); ++i) {
        polled.push_back({served->clients[i].fd, POLLIN, 0});
        owners.emplace_back(served.get(), i);
        ticking = true;
      }
    }
    lock.unlock();
    ::poll(polled.data(), polled.size(), ticking ? TICK_MS : -1);
    lock.lock();
    if (run->stop) break;
    if (polled[0].revents != 0) {
      char drain[64];
      while (::read(run->wake[0], drain, sizeof drain) > 0) {
      }
    }
    // Entries are only removed by this thread, and clients only appended
    // meanwhile, so every recorded owner is still there.
    for (size_t k = 1; k < polled.size(); ++k) {
      if (polled[k].revents == 0) continue;
      auto [served, index] = owners[k - 1];
      if (served->retired) continue;
      if (index == SIZE_MAX) {
        accept_clients(*served);
      } else if (served->clients[index].fd >= 0) {
        read_client(*served, served->clients[index]);
      }
    }
    for (auto& served : b.served) {
      if (!served->retired) tick(*served);
    }
  }
}

void stop_run(std::unique_lock<std::mutex>& lock, Broker& b) {
  Run* run = b.run;
  if (run == nullptr) return;
  b.run = nullptr;
  run->stop = true;
  wake(run);
  lock.unlock();
  run->thread.join();
  ::close(run->wake[0]);
  ::close(run->wake[1]);
  delete run;
  lock.lock();
}

// The serving thread runs code of whatever library holds it: it is stopped
// before that library's statics go, at exit or at an unload without detach.
struct StopServingAtExit {
  ~StopServingAtExit() {
    std::unique_lock lock(broker().lock);
    if (broker().pid == ::getpid()) stop_run(lock, broker());
  }
};

bool start_run(Broker& b) {
  if (b.run != nullptr) return true;
  auto* run = new Run;
  if (::pipe2(run->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    delete run;
    return false;
  }
  try {
    run->thread = std::thread([run] { serve_loop(run); });
  } catch (...) {
    ::close(run->wake[0]);
    ::close(run->wake[1]);
    delete run;
    return false;
  }
  b.run = run;
  return true;
}

// 1: a reply came; 0: none within `timeoutMs` (-1: no limit); -1: the
// connection ended or brought something else.
int read_reply(int fd, int timeoutMs, Reply& reply) {
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int left =
        timeoutMs < 0
            ? -1
            : static_cast<int>(std::max<int64_t>(
                  0, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count()));
    pollfd polled{fd, POLLIN, 0};
    int ready = ::poll(&polled, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ready;
    ssize_t got = ::recv(fd, &reply, sizeof reply, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return got == static_cast<ssize_t>(sizeof reply) && reply.magic == CHANNEL_MAGIC ? 1 : -1;
  }
}

uint64_t fnv1a(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
  return hash;
}

}  // namespace

std::string channel_file_name(const std::string& objectFileName) {
  static const char hex[] = "0123456789abcdef";
  uint64_t hash = fnv1a(objectFileName);
  std::string name = ".";
  for (int shift = 60; shift >= 0; shift -= 4) name += hex[(hash >> shift) & 15];
  return name + ".chan";
}

uint64_t serve_object(const std::filesystem::path& folder, const std::string& objectFileName, int objectFd) {
  static StopServingAtExit stopServingAtExit;
  install_fork_handlers();
  auto served = std::make_unique<Served>();
  served->fileName = objectFileName;
  served->socketPath = folder / channel_file_name(objectFileName);
  sockaddr_un address{};
  int folderFd = -1;
  bool addressed = socket_address(folder, channel_file_name(objectFileName), address, folderFd);
  served->listenFd = addressed ? ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) : -1;
  // A channel left by a process that died goes; the object's folder is the owner's alone.
  ::unlink(served->socketPath.c_str());
  bool listening = served->listenFd >= 0 &&
                   ::bind(served->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                   ::chmod(served->socketPath.c_str(), 0666) == 0 && ::listen(served->listenFd, 64) == 0;
  if (folderFd >= 0) ::close(folderFd);
  void* memory = listening
                     ? ::mmap(nullptr, sizeof(SharedObject), PROT_READ | PROT_WRITE, MAP_SHARED, objectFd, 0)
                     : MAP_FAILED;
  if (memory == MAP_FAILED) {
    if (served->listenFd >= 0) {
      ::close(served->listenFd);
      ::unlink(served->socketPath.c_str());
    }
    return 0;
  }
  served->object = static_cast<SharedObject*>(memory);
  Broker& b = broker();
  std::lock_guard lock(b.lock);
  forget_inherited_channels(b);
  if (!start_run(b)) {
    ::unlink(served->socketPath.c_str());
    close_served(*served);
    return 0;
  }
  served->id = b.nextId++;
  uint64_t id = served->id;
  b.served.push_back(std::move(served));
  wake(b.run);
  return id;
}

void stop_serving(uint64_t id) {
  if (id == 0) return;
  Broker& b = broker();
  std::unique_lock lock(b.lock);
  forget_inherited_channels(b);
  auto find = [&] {
    return std::find_if(b.served.begin(), b.served.end(), [&](const auto& s) { return s->id == id; });
  };
  auto it = find();
  if (it == b.served.end()) return;
  // Removed only while still ours: a later creator may have put its own there.
  struct stat byPath {};
  struct stat byFd {};
  if (::stat((*it)->socketPath.c_str(), &byPath) == 0 && ::fstat((*it)->listenFd, &byFd) == 0 &&
      byPath.st_ino == byFd.st_ino && byPath.st_dev == byFd.st_dev)
    ::unlink((*it)->socketPath.c_str());
  (*it)->retired = true;
  if (b.run != nullptr) {
    wake(b.run);
    b.retiredDone.wait(lock, [&] { return find() == b.served.end(); });
  } else {
    retire_finished(b);
  }
  if (b.served.empty()) stop_run(lock, b);
}

DWORD channel_request(const std::filesystem::path& folder, const std::string& objectFileName,
                      uint32_t ownerUid, uint32_t kind, ChannelOp op, DWORD desiredAccess, DWORD timeoutMs,
                      const std::function<bool()>& entered) {
  const DWORD failed = op == ChannelOp::Wait ? WAIT_FAILED : FALSE;
  sockaddr_un address{};
  int folderFd = -1;
  if (objectFileName.size() >= MAX_NAME ||
      !socket_address(folder, channel_file_name(objectFileName), address, folderFd)) {
    if (folderFd >= 0) ::close(folderFd);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return failed;
  }
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int rc = -1;
  const Clock::time_point connectBy = Clock::now() + std::chrono::milliseconds(REQUEST_WAIT_MS);
  // A full backlog is a busy server, not a missing one: try again for a while.
  while (fd >= 0 && (rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)) != 0 &&
         errno == EAGAIN && Clock::now() < connectBy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  int connectError = errno;
  if (folderFd >= 0) ::close(folderFd);
  if (rc != 0) {
    if (fd >= 0) ::close(fd);
    // The object's file exists (the caller saw it) but it has no channel:
    // its access list lets no other account in.
    SetLastError(connectError == ECONNREFUSED ? ERROR_FILE_NOT_FOUND
                 : connectError == EAGAIN     ? ERROR_TIMEOUT
                                              : ERROR_ACCESS_DENIED);
    return failed;
  }
  ucred peer{};
  socklen_t length = sizeof peer;
  Request request{};
  request.magic = CHANNEL_MAGIC;
  request.op = static_cast<uint32_t>(op);
  request.kind = kind;
  request.desiredAccess = desiredAccess;
  request.timeoutMs = timeoutMs;
  std::memcpy(request.name, objectFileName.c_str(), objectFileName.size());
  // Only the object's owner may answer for it.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ownerUid ||
      ::send(fd, &request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return failed;
  }
  Reply reply{};
  int got = read_reply(fd, REQUEST_WAIT_MS, reply);
  if (got == 1 && !reply.final) {
    if (entered && !entered()) {
      ::close(fd);
      return WAIT_FAILED;
    }
    // The waiter is in place: the result comes when the wait ends.
    got = read_reply(
        fd,
        timeoutMs == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(timeoutMs, 86400000)) + REQUEST_WAIT_MS,
        reply);
    if (got == 1 && !reply.final) got = -1;
  }
  ::close(fd);
  if (got != 1) {
    SetLastError(got == 0 ? ERROR_TIMEOUT : ERROR_INVALID_HANDLE);
    return failed;
  }
  SetLastError(reply.error);
  return reply.result;
}

}  // namespace platform::kernel
