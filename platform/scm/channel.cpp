// Record sockets for the SCM's messages.
#include "platform/scm/channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace platform::scm {
namespace {

// Carries short text records between the shim and its callers over Unix sockets that keep message
// boundaries. The listening side binds a name from control_socket_name, and ask_shim connects to
// the same name for one request and one answer. Both build the address here, so a name too long
// for the field is cut alike on both sides. The returned length covers only the leading zero and
// the name, because every counted byte is part of an abstract address.
socklen_t abstract_address(const std::string& name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  size_t length = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);  // sun_path[0] = 0: abstract
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

}  // namespace

bool send_message(int fd, const std::string& message) {
  ssize_t sent;
  do {
    // MSG_NOSIGNAL makes a vanished peer an ordinary send error instead of a SIGPIPE that would
    // end the process.
    sent = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(message.size());
}

bool receive_message(int fd, std::string& message, int timeoutMs) {
  pollfd ready{fd, POLLIN, 0};
  int polled;
  do {
    polled = ::poll(&ready, 1, timeoutMs);
  } while (polled < 0 && errno == EINTR);
  if (polled <= 0) return false;
  // One recv takes one record, and the part of a record beyond 512 bytes is lost, so messages must
  // stay within that size.
  char buffer[512];
  ssize_t got;
  do {
    got = ::recv(fd, buffer, sizeof buffer, 0);
  } while (got < 0 && errno == EINTR);
  // Zero means the peer closed; an empty record looks the same, so messages must not be empty.
  if (got <= 0) return false;
  message.assign(buffer, static_cast<size_t>(got));
  return true;
}

std::string control_socket_name(pid_t shimPid, uint64_t shimStartTime) {
  return "veyrguard-scm-" + std::to_string(shimPid) + "-" + std::to_string(shimStartTime);
}

int listen_control_socket(const std::string& name) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address;
  socklen_t length = abstract_address(name, address);
  // Abstract names leave no file behind and vanish with the socket, so nothing is unlinked first.
  // A name still in use makes bind fail.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string ask_shim(const std::string& name, const std::string& request, int timeoutMs) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_un address;
  socklen_t length = abstract_address(name, address);
  std::string answer;
  // The steps short-circuit: the answer is awaited only after the request went out whole.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || !send_message(fd, request) ||
      !receive_message(fd, answer, timeoutMs))
    answer.clear();
  ::close(fd);
  return answer;
}

}  // namespace platform::scm
