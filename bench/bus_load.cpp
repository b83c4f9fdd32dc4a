// vg-bus-load: load for the event bus socket, and a bare listener to compare
// the bus against.
//   vg-bus-load --sysroot R serve-bare
//       accepts on the bus socket, reads frames, answers each at once
//   vg-bus-load --sysroot R send writebus|persistent CLIENTS EVENTS [RATE]
//       CLIENTS threads send EVENTS each, by the event client library (a
//       connection per event) or over one connection each (reply read);
//       prints events/s, and for persistent the p50/p99 frame-to-reply time.
//       With RATE (events/s, all clients together) each client sends on a
//       fixed schedule (a frame due while the last reply is still awaited
//       goes as soon as it comes); times count from the send, as unpaced.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_bus_frame.h"
#include "platform/sysroot.h"
#include "platform/tavrel/tavrel.h"
#include "platform/testsupport/bus_client.h"

namespace {

using Clock = std::chrono::steady_clock;

bool read_exact(int fd, void* buffer, size_t size) {
  auto* out = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t got = ::recv(fd, out, size, 0);
    if (got <= 0) return false;
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// One accept thread hands connections to a fixed pool of workers, each of
// which reads frames off its connection and answers each at once: the least a
// server must do per event.
int serve_bare() {
  std::string path = eventbus::bus_socket_path().string();
  ::unlink(path.c_str());
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, SOMAXCONN) != 0) {
    std::perror("bare listener");
    return 1;
  }
  std::mutex lock;
  std::condition_variable ready;
  std::deque<int> connections;
  for (int w = 0; w < 128; ++w) {
    std::thread([&] {
      struct {
        eventbus::FrameHeader header;
        eventbus::BusEventRecord record;
      } frame;
      eventbus::ReplyFrame reply = eventbus::make_reply(eventbus::REPLY_OK);
      for (;;) {
        int fd;
        {
          std::unique_lock guard(lock);
          ready.wait(guard, [&] { return !connections.empty(); });
          fd = connections.front();
          connections.pop_front();
        }
        while (read_exact(fd, &frame, sizeof frame)) ::send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
        ::close(fd);
      }
    }).detach();
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard guard(lock);
    connections.push_back(fd);
    ready.notify_one();
  }
}

int send_load(const std::string& mode, int clients, int events, double rate) {
  std::atomic<long> failed{0};
  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  auto started = Clock::now();
  // Paced clients start spread over one interval, not all at once.
  Clock::duration interval = rate > 0 ? std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(clients / rate))
                                      : Clock::duration::zero();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      Clock::time_point first = started + interval * c / clients;
      auto wait_turn = [&](int i) {
        if (rate > 0) std::this_thread::sleep_until(first + interval * i);
      };
      std::vector<unsigned char> filterRecord(FILTER_EVENT_RECORD_SIZE, 0);
      std::memcpy(filterRecord.data(), "VGRD-FLT-42", 11);
      if (mode == "writebus") {
        for (int i = 0; i < events; ++i) {
          wait_turn(i);
          if (!WriteBusA(filterRecord.data())) ++failed;
        }
        return;
      }
      testsupport::BusClient client;
      eventbus::BusEventRecord record = testsupport::make_bus_record("VGRD-FLT-42", "load");
      for (int i = 0; i < events; ++i) {
        wait_turn(i);
        auto sent = Clock::now();
        if (client.post(record) != 0) ++failed;
        latencies[static_cast<size_t>(c)].push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  long total = static_cast<long>(clients) * events;
  std::printf("events/s %.0f failed %ld", static_cast<double>(total) / seconds, failed.load());
  std::vector<double> all;
  for (auto& one : latencies) all.insert(all.end(), one.begin(), one.end());
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    std::printf(" p50_us %.0f p99_us %.0f", all[all.size() / 2], all[all.size() * 99 / 100]);
  }
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "--sysroot") == 0) {
    platform::set_system_root(argv[i + 1]);
    i += 2;
  }
  if (i < argc && std::strcmp(argv[i], "serve-bare") == 0) return serve_bare();
  if (i + 3 < argc && std::strcmp(argv[i], "send") == 0) {
    double rate = i + 4 < argc ? std::atof(argv[i + 4]) : 0;
    return send_load(argv[i + 1], std::atoi(argv[i + 2]), std::atoi(argv[i + 3]), rate);
  }
  std::fprintf(stderr,
               "usage: vg-bus-load [--sysroot R] serve-bare | send writebus|persistent CLIENTS EVENTS "
               "[RATE]\n");
  return 2;
}
