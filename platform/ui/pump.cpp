// The host's message-loop step, shared by every library in the process.
#include "platform/ui/pump.h"

#include <mutex>

namespace ui {
namespace {
std::mutex handlerLock;
std::function<void()> pumpHandler;
}  // namespace

void pump() {
  std::function<void()> handler;
  {
    std::lock_guard lock(handlerLock);
    handler = pumpHandler;
  }
  if (handler) handler();
}

std::function<void()> set_pump_handler(std::function<void()> handler) {
  std::lock_guard lock(handlerLock);
  std::swap(pumpHandler, handler);
  return handler;
}

}  // namespace ui
