// zephrin: the event bus service program. Stand-in options first
// (--sysroot DIR, --foreground, --max-connections N), then the service's
// own switches (-v, -i, -u) or the service itself.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "eventbus/foreground.h"
#include "eventbus/service_frame.h"
#include "eventbus/service_switches.h"
#include "platform/sysroot.h"

int main(int argc, char** argv) {
  std::vector<char*> rest = {argv[0]};
  bool foreground = false;
  SystemManagerOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(
          "usage: zephrin [--sysroot DIR] [--foreground] [--max-connections N] [-v | -i | -u]\n"
          "The event bus service \"Norvane Event Bus\" of the system root DIR (default\n"
          "$VEYRGUARD_SYSROOT): takes event records on DIR/eventbus/isam, hands them to the\n"
          "subscriber plug-ins of the registry and watches the central policies.\n"
          "  -v  prints the version and whether the service is installed\n"
          "  -i  installs the service (started automatically) and starts it\n"
          "  -u  removes the service\n"
          "  --foreground  runs the bus in this process until SIGINT or SIGTERM\n"
          "Without a switch it runs as the service, started by the service control manager.\n",
          stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--sysroot") == 0 && i + 1 < argc) {
      platform::set_system_root(argv[++i]);
      // Plug-ins find the same root through the environment.
      ::setenv("VEYRGUARD_SYSROOT", argv[i], 1);
    } else if (std::strcmp(argv[i], "--foreground") == 0) {
      foreground = true;
    } else if (std::strcmp(argv[i], "--max-connections") == 0 && i + 1 < argc) {
      long count = std::strtol(argv[++i], nullptr, 10);
      if (count < 1) {
        std::fprintf(stderr, "zephrin: --max-connections needs a positive number\n");
        return 2;
      }
      options.endpoint.maxConnections = static_cast<size_t>(count);
    } else {
      rest.push_back(argv[i]);
    }
  }
  eventbus::block_stop_signals();
  // The service's folder: its socket, its lock, and the plug-ins' own files.
  // Made once a stop signal can no longer end the process unannounced.
  std::error_code ec;
  std::filesystem::create_directories(platform::system_root() / "eventbus", ec);
  CEventBusService service(options);
  int handled = eventbus::ParseSwitches(service, static_cast<int>(rest.size()), rest.data());
  if (handled >= 0) return handled;
  if (foreground) {
    eventbus::run_foreground(service);
  } else {
    eventbus::StartDispatcher(service);
  }
  return static_cast<int>(service.Status().win32ExitCode);
}
