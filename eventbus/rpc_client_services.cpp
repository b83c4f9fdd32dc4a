// The caller check and the start and stop of the bus endpoint.
#include "eventbus/rpc_client_services.h"

#include <sys/socket.h>

#include "eventbus/diagnostics.h"

// Admits callers to the bus endpoint and controls its life. Start builds the endpoint with two
// callbacks: one answers for a connection's descriptor through RpcSecurityCallback, the other
// passes each record to post_. Whether endpoint_ is set is what Listening, Busy and Stop go by.
bool IsClientAdministrator(const platform::CallerToken& token) {
  return platform::token_is_administrator(token);
}

// The transport is a kernel-local socket whose data is never seen by others.
bool IsPrivacyLevel(int fd) { return fd >= 0; }

bool IsLocalRpc(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
         address.ss_family == AF_UNIX;
}

// The service never acts as its caller: a caller is only ever identified.
bool IsIdentifyLevel(int fd) { return fd >= 0; }

// The token is filled first because the administrator test reads it. Every failure gives the same
// answer, so the caller does not learn which test refused it.
int32_t RpcSecurityCallback(int fd, unsigned administratorsGid) {
  platform::CallerToken token;
  if (!platform::peer_caller_token(fd, administratorsGid, token) || !IsClientAdministrator(token)) {
    return eventbus::REPLY_ACCESS_DENIED;
  }
  if (!IsPrivacyLevel(fd) || !IsLocalRpc(fd) || !IsIdentifyLevel(fd)) return eventbus::REPLY_ACCESS_DENIED;
  return eventbus::REPLY_OK;
}

bool CRpcClientServices::Start() {
  unsigned administrators = 0;
  bool known = platform::administrators_gid(administrators);
  // Values are captured by copy since the callback outlives this call. If the group id is unknown,
  // the endpoint still starts but refuses everyone.
  auto admit = [known, administrators](int fd) {
    return known ? RpcSecurityCallback(fd, administrators) : eventbus::REPLY_ACCESS_DENIED;
  };
  auto deliver = [this](const eventbus::BusEventRecord& record) { post_(&record); };
  endpoint_ = std::make_unique<eventbus::BusEndpoint>(limits_, deliver, admit);
  std::filesystem::path path = eventbus::bus_socket_path();
  auto result = endpoint_->Start(path, eventbus::bus_lock_path());
  if (result == eventbus::BusEndpoint::StartResult::PathTooLong) {
    eventbus::ReportError(EVENTLOG_ERROR_TYPE,
                          eventbus::LoadMessageString(eventbus::IDS_SOCKET_PATH_TOO_LONG).c_str(),
                          path.c_str());
  }
  if (result != eventbus::BusEndpoint::StartResult::Listening) {
    // Keeps Listening() false and makes a later Stop() a successful no-op.
    endpoint_.reset();
    return false;
  }
  return true;
}

// The endpoint object is kept, so Busy() can still be asked when deliveries outlast the stop.
bool CRpcClientServices::Stop() { return endpoint_ ? endpoint_->Stop() : true; }
