// Named events and mutexes as small shared-memory files under
// <system root>/kernel. The folder, its namespace lock and every object file
// belong to the account that made them and are writable by it alone; other
// accounts reach an object through its creator's channel, which checks them
// against the object's access list. Every open handle of the owner holds a
// shared flock on the file; an object whose file nobody holds locked belongs
// to processes that have all gone, and is removed by whoever finds it. Create,
// open and close run under the namespace lock so that check and removal
// never race; every wait for a lock is bounded.
#include "platform/named_event.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/hex.h"
#include "platform/kernel_object.h"
#include "platform/kernel_object_channel.h"
#include "platform/sysroot.h"

namespace {

using namespace platform::kernel;

constexpr size_t MAX_FILE_NAME = 240;
constexpr auto NAMESPACE_LOCK_WAIT = std::chrono::milliseconds(LOCK_WAIT_MS);

// One open handle. Operations hold a shared_ptr, so a handle closed while
// another thread still uses it is torn down only when that use ends.
struct KernelHandle {
  SharedObject* object = nullptr;  // NULL for an object reached through its channel
  int fd = -1;                     // -1 for an unnamed object
  std::filesystem::path path;
  DWORD access = 0;
  uint32_t kind = 0;
  uint32_t ownerUid = 0;  // of an object reached through its channel
  uint64_t servedId = 0;  // the creator's handle serves the object's channel
  ~KernelHandle();
  bool brokered() const { return object == nullptr && !path.empty(); }
};

std::mutex handleTableLock;
std::unordered_map<HANDLE, std::shared_ptr<KernelHandle>> handleTable;

std::filesystem::path kernel_dir() { return platform::system_root() / "kernel"; }

// Letters, digits, '_' and '-' stay; everything else becomes %XX, so names
// such as "Global\X" map to one flat file name and ".." cannot escape.
std::string escape_name(const char* name) {
  return platform::percent_encode(name, [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool owned_by_me(const struct stat& info) { return info.st_uid == ::geteuid(); }

// A file of the folder that is not the owner's alone (left by an earlier,
// world-writable layout or planted) is replaced rather than trusted.
bool trustworthy(const struct stat& info) {
  return owned_by_me(info) && S_ISREG(info.st_mode) && (info.st_mode & 077) == 0;
}

// Serialises create/open/close across the owner's processes and threads
// (each holder opens its own description, so threads of one process exclude
// each other). Only the owner can open it at all; its wait is bounded.
class NamespaceLock {
 public:
  // Only a creator makes the folder; an open in a root without one finds nothing.
  explicit NamespaceLock(bool mayCreate) {
    std::error_code ec;
    std::filesystem::path dir = kernel_dir();
    struct stat folder {};
    if (::stat(dir.c_str(), &folder) != 0) {
      if (!mayCreate) return;
      std::filesystem::create_directories(dir, ec);
      ::chmod(dir.c_str(), 0755);
    } else if (owned_by_me(folder) && (folder.st_mode & 022) != 0) {
      ::chmod(dir.c_str(), 0755);  // an earlier layout let every account write here
    }
    std::filesystem::path path = dir / ".namespace.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat info {};
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && !trustworthy(info)) {
      ::close(fd_);
      fd_ = -1;
      if (::unlink(path.c_str()) == 0)
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd_ < 0) {
      error_ = errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
      return;
    }
    const auto until = std::chrono::steady_clock::now() + NAMESPACE_LOCK_WAIT;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= until) {
        error_ = errno == EWOULDBLOCK ? ERROR_TIMEOUT : ERROR_INVALID_HANDLE;
        ::close(fd_);
        fd_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~NamespaceLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  NamespaceLock(const NamespaceLock&) = delete;
  NamespaceLock& operator=(const NamespaceLock&) = delete;
  bool held() const { return fd_ >= 0; }
  DWORD error() const { return error_; }

 private:
  int fd_ = -1;
  DWORD error_ = ERROR_PATH_NOT_FOUND;
};

SharedObject* map_object(int fd) {
  void* memory = ::mmap(nullptr, sizeof(SharedObject), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return memory == MAP_FAILED ? nullptr : static_cast<SharedObject*>(memory);
}

void remove_object_files(const std::filesystem::path& path) {
  ::unlink(path.c_str());
  ::unlink((path.parent_path() / channel_file_name(path.filename().string())).c_str());
}

KernelHandle::~KernelHandle() {
  stop_serving(servedId);
  if (fd >= 0) {
    NamespaceLock nsLock(false);
    // Converting our shared lock to an exclusive one succeeds only when no
    // other handle anywhere holds the object: then it goes with us.
    struct stat byFd {};
    struct stat byPath {};
    if (nsLock.held() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &byFd) == 0 &&
        ::stat(path.c_str(), &byPath) == 0 && byFd.st_ino == byPath.st_ino && byFd.st_dev == byPath.st_dev) {
      remove_object_files(path);
    }
    if (object != nullptr) ::munmap(object, sizeof(SharedObject));
    ::close(fd);
  } else if (object != nullptr) {
    ::munmap(object, sizeof(SharedObject));
  }
}

HANDLE register_handle(std::unique_ptr<KernelHandle> handle) {
  HANDLE key = handle.get();
  try {
    std::lock_guard lock(handleTableLock);
    handleTable.emplace(key, std::shared_ptr<KernelHandle>(std::move(handle)));
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return key;
}

std::shared_ptr<KernelHandle> find_handle(HANDLE handle) {
  std::lock_guard lock(handleTableLock);
  auto it = handleTable.find(handle);
  if (it == handleTable.end()) return nullptr;
  return it->second;
}

// Opens an existing named object of the caller's own under the namespace
// lock. Returns the handle, or NULL with the last error set; `found` tells
// whether a living object of that name exists at all. A creator
// (`replaceBroken`) removes a file that is not a whole object of its own
// and makes the object afresh.
std::unique_ptr<KernelHandle> open_existing(const std::filesystem::path& path, uint32_t kind, DWORD desired,
                                            bool replaceBroken, bool& found) {
  found = false;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM || errno == ELOOP) {
      found = true;
      SetLastError(ERROR_ACCESS_DENIED);
    } else {
      SetLastError(ERROR_FILE_NOT_FOUND);
    }
    if (found && replaceBroken && ::unlink(path.c_str()) == 0) found = false;
    return nullptr;
  }
  // Nobody holds it: its processes have all gone. Remove it.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    remove_object_files(path);
    ::close(fd);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  found = true;
  struct stat info {};
  SharedObject* object = nullptr;
  bool whole = ::fstat(fd, &info) == 0 && trustworthy(info) &&
               static_cast<size_t>(info.st_size) >= sizeof(SharedObject) &&
               (object = map_object(fd)) != nullptr &&
               __atomic_load_n(&object->magic, __ATOMIC_ACQUIRE) == OBJECT_MAGIC;
  if (!whole || object->kind != kind) {
    if (object != nullptr) ::munmap(object, sizeof(SharedObject));
    ::close(fd);
    if (!whole && replaceBroken) {
      // Its holders keep the broken copy; the name gets a sound object.
      remove_object_files(path);
      found = false;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  desired = map_requested(desired, kind);
  if ((desired & ~granted_to(object, static_cast<unsigned>(::geteuid()))) != 0 ||
      ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    DWORD error = (desired & ~granted_to(object, static_cast<unsigned>(::geteuid()))) != 0
                      ? ERROR_ACCESS_DENIED
                      : ERROR_INVALID_HANDLE;
    ::munmap(object, sizeof(SharedObject));
    ::close(fd);
    SetLastError(error);
    return nullptr;
  }
  auto handle = std::make_unique<KernelHandle>();
  handle->object = object;
  handle->fd = fd;
  handle->path = path;
  handle->access = desired;
  handle->kind = kind;
  return handle;
}

HANDLE create_unnamed(const SECURITY_ATTRIBUTES* attributes, uint32_t kind, BOOL manualReset,
                      BOOL initialState) {
  auto handle = std::make_unique<KernelHandle>();
  handle->access = all_access(kind);
  handle->kind = kind;
  void* memory =
      ::mmap(nullptr, sizeof(SharedObject), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  handle->object = static_cast<SharedObject*>(memory);
  DWORD error = ERROR_SUCCESS;
  if (!prepare_object(handle->object, kind, attributes, manualReset, initialState, error)) {
    SetLastError(error);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return register_handle(std::move(handle));
}

HANDLE create_object(const SECURITY_ATTRIBUTES* attributes, uint32_t kind, BOOL manualReset,
                     BOOL initialState, const char* name) {
  if (name == nullptr || *name == '\0') return create_unnamed(attributes, kind, manualReset, initialState);
  std::string fileName = escape_name(name);
  if (fileName.size() > MAX_FILE_NAME) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SharedObject probe{};
  if (!record_dacl(&probe, attributes)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  NamespaceLock nsLock(true);
  if (!nsLock.held()) {
    SetLastError(nsLock.error());
    return nullptr;
  }
  std::filesystem::path path = kernel_dir() / fileName;
  bool found = false;
  if (auto existing = open_existing(path, kind, all_access(kind), true, found)) {
    HANDLE result = register_handle(std::move(existing));
    if (result != nullptr) SetLastError(ERROR_ALREADY_EXISTS);
    return result;
  }
  if (found) return nullptr;  // the last error says why

  // Owner only, whatever the access list: other accounts go through the channel.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  auto handle = std::make_unique<KernelHandle>();
  handle->access = all_access(kind);
  handle->kind = kind;
  handle->fd = fd;
  handle->path = path;
  DWORD error = ERROR_NOT_ENOUGH_MEMORY;
  bool made = ::fchmod(fd, 0600) == 0 && ::ftruncate(fd, sizeof(SharedObject)) == 0 &&
              (handle->object = map_object(fd)) != nullptr &&
              prepare_object(handle->object, kind, attributes, manualReset, initialState, error) &&
              ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  if (made && others_may_open(handle->object)) {
    handle->servedId = serve_object(kernel_dir(), fileName, fd);
    made = handle->servedId != 0;
  }
  if (!made) {
    stop_serving(handle->servedId);
    handle->servedId = 0;
    ::unlink(path.c_str());
    if (handle->object != nullptr) ::munmap(handle->object, sizeof(SharedObject));
    handle->object = nullptr;
    handle->fd = -1;
    ::close(fd);
    SetLastError(error);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return register_handle(std::move(handle));
}

// An object of another account: reached through its creator's channel,
// which decides on the access asked for.
HANDLE open_through_channel(const std::string& fileName, uint32_t ownerUid, uint32_t kind, DWORD desired) {
  DWORD opened = channel_request(kernel_dir(), fileName, ownerUid, kind, ChannelOp::Open, desired, 0,
                                 std::function<bool()>());
  if (opened != TRUE) return nullptr;
  auto handle = std::make_unique<KernelHandle>();
  handle->path = kernel_dir() / fileName;
  handle->access = map_requested(desired, kind);
  handle->kind = kind;
  handle->ownerUid = ownerUid;
  return register_handle(std::move(handle));
}

HANDLE open_object(DWORD desiredAccess, const char* name, uint32_t kind) {
  if (name == nullptr || *name == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string fileName = escape_name(name);
  if (fileName.size() > MAX_FILE_NAME) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  struct stat info {};
  if (::lstat((kernel_dir() / fileName).c_str(), &info) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (!owned_by_me(info)) return open_through_channel(fileName, info.st_uid, kind, desiredAccess);
  NamespaceLock nsLock(false);
  if (!nsLock.held()) {
    SetLastError(nsLock.error() == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : nsLock.error());
    return nullptr;
  }
  bool found = false;
  auto handle = open_existing(kernel_dir() / fileName, kind, desiredAccess, false, found);
  if (!handle) return nullptr;
  return register_handle(std::move(handle));
}

std::shared_ptr<KernelHandle> event_handle(HANDLE handle, DWORD needed) {
  auto found = find_handle(handle);
  if (!found || found->kind != KIND_EVENT) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if ((found->access & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return found;
}

DWORD through_channel(const KernelHandle& handle, ChannelOp op, DWORD timeoutMs,
                      const std::function<bool()>& entered = {}) {
  return channel_request(handle.path.parent_path(), handle.path.filename().string(), handle.ownerUid,
                         handle.kind, op, handle.access, timeoutMs, entered);
}

BOOL change_event_state(HANDLE event, EventAction action) {
  auto handle = event_handle(event, EVENT_MODIFY_STATE);
  if (!handle) return FALSE;
  if (handle->brokered()) {
    ChannelOp op = action == EventAction::Set     ? ChannelOp::Set
                   : action == EventAction::Reset ? ChannelOp::Reset
                                                  : ChannelOp::Pulse;
    return through_channel(*handle, op, 0) == TRUE ? TRUE : FALSE;
  }
  if (!lock_object(handle->object)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  change_event(handle->object, action);
  unlock_object(handle->object);
  return TRUE;
}

}  // namespace

HANDLE CreateEventA(const SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState,
                    const char* name) {
  return create_object(attributes, KIND_EVENT, manualReset, initialState, name);
}

HANDLE OpenEventA(DWORD desiredAccess, BOOL, const char* name) {
  return open_object(desiredAccess, name, KIND_EVENT);
}

BOOL SetEvent(HANDLE event) { return change_event_state(event, EventAction::Set); }
BOOL ResetEvent(HANDLE event) { return change_event_state(event, EventAction::Reset); }
BOOL PulseEvent(HANDLE event) { return change_event_state(event, EventAction::Pulse); }

HANDLE CreateMutexA(const SECURITY_ATTRIBUTES* attributes, BOOL, const char* name) {
  return create_object(attributes, KIND_MUTEX, FALSE, FALSE, name);
}

HANDLE OpenMutexA(DWORD desiredAccess, BOOL, const char* name) {
  return open_object(desiredAccess, name, KIND_MUTEX);
}

DWORD WaitForSingleObject(HANDLE object, DWORD timeoutMs) {
  auto handle = event_handle(object, SYNCHRONIZE);
  if (!handle) return WAIT_FAILED;
  if (handle->brokered()) return through_channel(*handle, ChannelOp::Wait, timeoutMs);
  SharedObject* shared = handle->object;
  if (!lock_object(shared)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  WaiterSlot* slot = nullptr;
  bool satisfied = false;
  DWORD result;
  if (!enter_wait(shared, static_cast<int32_t>(::getpid()), slot, satisfied)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    result = WAIT_FAILED;
  } else if (satisfied) {
    result = WAIT_OBJECT_0;
  } else {
    result = finish_wait(shared, slot, timeoutMs);
  }
  unlock_object(shared);
  return result;
}

DWORD SignalObjectAndWait(HANDLE toSignal, HANDLE toWait, DWORD timeoutMs, BOOL) {
  auto waitHandle = event_handle(toWait, SYNCHRONIZE);
  if (!waitHandle || !event_handle(toSignal, EVENT_MODIFY_STATE)) return WAIT_FAILED;
  // The waiter is in place before the signal goes out, so an answer given at
  // once finds it. The two objects' locks are never held together.
  if (waitHandle->brokered()) {
    return through_channel(*waitHandle, ChannelOp::Wait, timeoutMs,
                           [toSignal] { return SetEvent(toSignal) != FALSE; });
  }
  SharedObject* shared = waitHandle->object;
  if (!lock_object(shared)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  WaiterSlot* slot = nullptr;
  bool satisfied = false;
  if (!enter_wait(shared, static_cast<int32_t>(::getpid()), slot, satisfied)) {
    unlock_object(shared);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return WAIT_FAILED;
  }
  unlock_object(shared);
  BOOL signalled = SetEvent(toSignal);
  if (!lock_object(shared)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  DWORD result;
  if (!signalled) {
    if (slot != nullptr) slot->inUse = 0;
    result = WAIT_FAILED;
  } else if (satisfied) {
    result = WAIT_OBJECT_0;
  } else {
    result = finish_wait(shared, slot, timeoutMs);
  }
  unlock_object(shared);
  return result;
}

BOOL CloseHandle(HANDLE object) {
  std::shared_ptr<KernelHandle> handle;
  {
    std::lock_guard lock(handleTableLock);
    auto it = handleTable.find(object);
    if (it == handleTable.end()) {
      if (platform::close_token_handle(object)) return TRUE;
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    handle = std::move(it->second);
    handleTable.erase(it);
  }
  handle.reset();  // torn down here unless another thread still uses it
  return TRUE;
}

namespace platform {

int event_waiter_count(HANDLE event) {
  auto handle = find_handle(event);
  if (!handle || handle->kind != KIND_EVENT || handle->object == nullptr) return -1;
  if (!lock_object(handle->object)) return -1;
  int count = waiter_count(handle->object);
  unlock_object(handle->object);
  return count;
}

}  // namespace platform
