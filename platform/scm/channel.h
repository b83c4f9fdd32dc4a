// The messages between a service program, its shim and the callers of
// ControlService: one record per message on SOCK_SEQPACKET sockets.
//
// program -> shim (the inherited socket named by VEYRGUARD_SCM_READY):
//   "running" | "handler" | "status STATE CONTROLS WIN32 SPECIFIC CHECKPOINT HINT" | "ack CODE"
// shim -> program: "control CODE"
// caller -> shim (the shim's control socket): "control CODE"; answer "ok" or "error CODE"
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace platform::scm {

bool send_message(int fd, const std::string& message);
// Waits at most `timeoutMs` (-1: no limit); false on time-out, error or end.
bool receive_message(int fd, std::string& message, int timeoutMs);

// The shim's control socket, in the abstract namespace: named by the shim's
// pid and start time, so a reused pid never reaches a stranger.
std::string control_socket_name(pid_t shimPid, uint64_t shimStartTime);
// A listening socket for the shim; -1 on failure.
int listen_control_socket(const std::string& name);
// Connects and asks; the answer, or "" when the shim cannot be reached or
// does not answer in time.
std::string ask_shim(const std::string& name, const std::string& request, int timeoutMs);

}  // namespace platform::scm
