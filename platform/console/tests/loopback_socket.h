// A raw loopback socket for the page servers' tests: it can hold a port, or send a request in
// parts (begun before a click, finished after it) and read the whole answer.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace steptest {

// A loopback socket: listening on a port of its own (`listen`) or connected to `port`.
struct Socket {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { ::close(fd); }
  static sockaddr_in address(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  int listen() {
    sockaddr_in a = address(0);
    socklen_t size = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
      return -1;
    return ntohs(a.sin_port);
  }
  bool connect(int port) {
    sockaddr_in a = address(port);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  bool send(const std::string& text) { return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }
  // Everything until the other end closes (60 s at most).
  std::string read_all() {
    std::string got;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    for (ssize_t n; poll(&p, 1, 60000) == 1 && (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, n);
    return got;
  }
};

}  // namespace steptest
