// Switch parsing; installation and the dispatcher wait for the service
// control manager stand-in.
#include "eventbus/service_switches.h"

#include <strings.h>

#include <cstdio>

namespace eventbus {

int ParseSwitches(CServiceBase& service, int argc, char** argv) {
  if (argc < 2) return -1;
  const char* name = service.Name();
  const char* first = argv[1];
  if (strcasecmp(first, "-v") == 0) {
    std::printf("%s Version %d.%d\n", name, 1, 0);
    std::printf("The service is %s installed\n", IsInstalled(service) ? "currently" : "not");
    return 0;
  }
  if (strcasecmp(first, "-i") == 0) {
    if (IsInstalled(service)) {
      std::printf("%s is already installed\n", name);
      return 0;
    }
    if (Install(service)) {
      std::printf("%s installed\n", name);
      return 0;
    }
    std::printf("%s failed to install. Error %u\n", name, GetLastError());
    return 1;
  }
  if (strcasecmp(first, "-u") == 0) {
    if (!IsInstalled(service)) {
      std::printf("%s is not installed\n", name);
      return 0;
    }
    if (Remove(service)) {
      std::printf("%s removed. (You must delete the file (%s) yourself.)\n", name, "");
      return 0;
    }
    std::printf("Could not remove %s. Error %u\n", name, GetLastError());
    return 1;
  }
  return -1;
}

// Not yet connected to a service control manager.
bool IsInstalled(const CServiceBase&) { return false; }
bool Install(CServiceBase&) {
  SetLastError(1063);
  return false;
}
bool Remove(CServiceBase&) {
  SetLastError(1063);
  return false;
}
bool StartDispatcher(CServiceBase&) {
  SetLastError(1063);
  return false;
}

}  // namespace eventbus
