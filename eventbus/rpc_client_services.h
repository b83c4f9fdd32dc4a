// The RPC server component: the bus endpoint on "<system root>/eventbus/isam"
// with its caller check, handing each record to the event manager.
#pragma once
#include <functional>
#include <memory>

#include "eventbus/bus_endpoint.h"
#include "platform/security.h"

namespace eventbus {
inline std::filesystem::path bus_lock_path() { return platform::system_root() / "eventbus" / "zephrin.lock"; }
}  // namespace eventbus

// The four tests of the caller check, in order; each true when it passes.
bool IsClientAdministrator(const platform::CallerToken& token);
bool IsPrivacyLevel(int fd);
bool IsLocalRpc(int fd);
bool IsIdentifyLevel(int fd);
// 0 (admitted) or 5 (refused), as the connection's first answer.
int32_t RpcSecurityCallback(int fd, unsigned administratorsGid);

class CRpcClientServices {
 public:
  using PostEvent = std::function<void(const eventbus::BusEventRecord*)>;
  CRpcClientServices(PostEvent post, eventbus::EndpointLimits limits)
      : post_(std::move(post)), limits_(limits) {}

  bool Init() { return true; }
  // True only when the endpoint listens; a too-long socket path is reported
  // (5066), another running instance makes it fail as an endpoint in use would.
  bool Start();
  // False when deliveries were still running after the wait (their
  // subscriptions are then reported by the caller).
  bool Stop();
  bool Listening() const { return endpoint_ != nullptr; }
  size_t Busy() const { return endpoint_ ? endpoint_->Busy() : 0; }

 private:
  PostEvent post_;
  eventbus::EndpointLimits limits_;
  std::unique_ptr<eventbus::BusEndpoint> endpoint_;
};
