// The monitor cycle of one central-policy subkey.
#include "eventbus/uri_monitor.h"

#include <cctype>

#include "eventbus/registry_key.h"

namespace eventbus {

bool monitoring_enabled(const std::string& value) {
  size_t digits = 0;
  while (digits < value.size() && std::isdigit(static_cast<unsigned char>(value[digits]))) ++digits;
  return value.find_first_not_of('0', 0) < digits;
}

bool UriMonitor::Sleep(bool force) {
  force_ = force;
  return steps_.sleep(cycle_);
}

bool UriMonitor::Cycle() {
  CRegistryKey key(keyPath_);
  if (!monitoring_enabled(key.GetValue("Enabled"))) return steps_.sleep(cycle_);
  std::string uri = key.GetValue("PolicyURI");
  // A new URI is fetched only once it has stayed the same for a cycle.
  if (uri != lastUri_ || uri.empty()) {
    lastUri_ = uri;
    return Sleep(true);
  }
  std::string text;
  if (!steps_.fetch(uri, text)) return Sleep(true);
  bool handled = true;
  if (text != previous_ || force_) {
    std::string file = key.GetValue("PolicyFullFileName");
    if (!file.empty()) {
      // A policy that could not be written, or a console that could not be
      // started, is tried again at the next cycle.
      if (!steps_.write(file, text)) {
        handled = false;
      } else if (std::string console = key.GetValue("ConsoleFullFileName"); !console.empty()) {
        handled = steps_.start({console, "/ufn", key.GetValue("ProductName")});
      }
    }
  }
  previous_ = std::move(text);
  return Sleep(!handled);
}

}  // namespace eventbus
