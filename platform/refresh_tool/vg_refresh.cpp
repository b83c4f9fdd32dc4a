// vg-refresh: asks a running filter to reload its policies. Opens the refresh
// and update events, signals the first and waits up to 7000 ms on the second.
// Exit status: 0 reloaded, 1 no filter running, 2 no answer in time,
// 3 usage or system error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/named_event.h"
#include "platform/sysroot.h"
#include "platform/version.h"

namespace {

constexpr DWORD ANSWER_TIMEOUT_MS = 7000;

// The filter puts its events in the global namespace from Windows 2000 on.
bool global_names() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  return GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion >= 5;
}

int usage(FILE* out = stderr) {
  std::fprintf(out,
               "usage: vg-refresh [--sysroot DIR]\n"
               "Makes the filter running on the system root DIR (default $VEYRGUARD_SYSROOT; one of the\n"
               "two is needed) reload its policies and waits up to 7000 ms for its answer. Exit status:\n"
               "0 reloaded, 1 no filter running, 2 no answer in time, 3 usage or system error.\n");
  return out == stderr ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("VEYRGUARD_SYSROOT");
  bool rooted = env != nullptr && *env != '\0';
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sysroot") == 0 && i + 1 < argc && *argv[i + 1] != '\0') {
      platform::set_system_root(argv[++i]);
      rooted = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      return usage(stdout);
    } else {
      return usage();
    }
  }
  // Without a root the events would be looked for under the built-in default, and the answer
  // would blame a filter that is not running there.
  if (!rooted) {
    std::fprintf(stderr, "vg-refresh: no system root was given (neither --sysroot DIR nor VEYRGUARD_SYSROOT)\n");
    return 3;
  }
  const std::string prefix = global_names() ? "Global\\" : "";
  const std::string refreshName = prefix + "VEYRGUARD_REFRESH";
  const std::string updateName = prefix + "VEYRGUARD_UPDATE";

  HANDLE update = OpenEventA(EVENT_ALL_ACCESS, FALSE, updateName.c_str());
  DWORD updateError = GetLastError();
  HANDLE refresh = OpenEventA(EVENT_ALL_ACCESS, FALSE, refreshName.c_str());
  DWORD refreshError = GetLastError();
  if (update == nullptr || refresh == nullptr) {
    if (update == nullptr) {
      std::fprintf(stderr, "vg-refresh: cannot open %s (error %u)\n", updateName.c_str(), updateError);
    }
    if (refresh == nullptr) {
      std::fprintf(stderr, "vg-refresh: cannot open %s (error %u)\n", refreshName.c_str(), refreshError);
    }
    bool missing = (update == nullptr && updateError == ERROR_FILE_NOT_FOUND) ||
                   (refresh == nullptr && refreshError == ERROR_FILE_NOT_FOUND);
    if (missing) std::fprintf(stderr, "vg-refresh: the filter is not running\n");
    if (update != nullptr) CloseHandle(update);
    if (refresh != nullptr) CloseHandle(refresh);
    return missing ? 1 : 3;
  }

  DWORD result = SignalObjectAndWait(refresh, update, ANSWER_TIMEOUT_MS, TRUE);
  DWORD error = GetLastError();
  CloseHandle(refresh);
  CloseHandle(update);
  switch (result) {
    case WAIT_OBJECT_0:
      std::printf("vg-refresh: the filter reloaded its policies\n");
      return 0;
    case WAIT_TIMEOUT:
      std::fprintf(stderr, "vg-refresh: the filter did not answer within %u ms\n", ANSWER_TIMEOUT_MS);
      return 2;
    default:
      std::fprintf(stderr, "vg-refresh: signal and wait failed (error %u)\n", error);
      return 3;
  }
}
