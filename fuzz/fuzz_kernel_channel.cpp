// Fuzzes the channel through which other accounts reach a named event: the
// input is sent as one message to the channel of a world-accessible event
// served by this process, as a hostile local account could send it.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/kernel_object_channel.h"
#include "platform/named_event.h"
#include "platform/sysroot.h"

namespace {

constexpr char EVENT_NAME[] = "Global\\VEYRGUARD_REFRESH";
constexpr char EVENT_FILE[] = "Global%5CVEYRGUARD_REFRESH";

struct Harness {
  Harness() {
    root = std::filesystem::temp_directory_path() / ("vg-fuzz-channel-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    ::setenv("VEYRGUARD_SYSROOT", root.c_str(), 1);
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);  // everyone
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    event = CreateEventA(&attributes, FALSE, FALSE, EVENT_NAME);
    channel = (root / "kernel" / platform::kernel::channel_file_name(EVENT_FILE)).string();
  }
  std::filesystem::path root;
  HANDLE event = nullptr;
  std::string channel;
};

Harness* harness = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (harness == nullptr) {
    harness = new Harness;
    // The channel's thread is stopped before the statics it uses go.
    std::atexit([] {
      CloseHandle(harness->event);
      std::error_code ec;
      std::filesystem::remove_all(harness->root, ec);
    });
  }
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, harness->channel.c_str(), sizeof address.sun_path - 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    ::send(fd, input, size < 4096 ? size : 4096, MSG_NOSIGNAL);
    char reply[64];
    ::recv(fd, reply, sizeof reply, 0);  // the answer, or the end of the connection
  }
  if (fd >= 0) ::close(fd);
  // The event is still whole and its lock free for the owner.
  if (!SetEvent(harness->event) || !ResetEvent(harness->event)) std::abort();
  return 0;
}
