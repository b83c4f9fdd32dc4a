// Named events and mutexes as small shared-memory files under
// <system root>/kernel: a process-shared robust mutex and condition variable
// guard the state. Every open handle holds a shared flock on the file; an
// object whose file nobody holds locked belongs to processes that have all
// gone, and is removed by whoever finds it. Create, open and close run under
// one namespace lock so that check and removal never race.
#include "platform/named_event.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/sysroot.h"

namespace {

constexpr uint32_t OBJECT_MAGIC = 0x56474B4F;  // "VGKO"
constexpr uint32_t KIND_EVENT = 1;
constexpr uint32_t KIND_MUTEX = 2;
constexpr int MAX_WAITERS = 64;
constexpr size_t ACL_ROOM = 512;
constexpr size_t MAX_FILE_NAME = 240;

enum DaclMode : uint32_t { DACL_DEFAULT = 0, DACL_NULL = 1, DACL_LIST = 2 };

struct WaiterSlot {
  int32_t pid;
  uint32_t inUse;
  uint32_t released;
  uint64_t sequence;
};

struct SharedObject {
  uint32_t magic;
  uint32_t kind;
  pthread_mutex_t lock;
  pthread_cond_t changed;
  uint32_t manualReset;
  uint32_t signalled;
  uint64_t nextSequence;
  WaiterSlot waiters[MAX_WAITERS];
  uint32_t creatorUid;
  uint32_t daclMode;
  uint32_t aclSize;
  alignas(8) BYTE acl[ACL_ROOM];
};

// One open handle. Operations hold a shared_ptr, so a handle closed while
// another thread still uses it is torn down only when that use ends.
struct KernelHandle {
  SharedObject* object = nullptr;
  int fd = -1;  // -1 for an unnamed object
  std::filesystem::path path;
  DWORD access = 0;
  ~KernelHandle();
};

std::mutex handleTableLock;
std::unordered_map<HANDLE, std::shared_ptr<KernelHandle>> handleTable;

std::filesystem::path kernel_dir() { return platform::system_root() / "kernel"; }

// Letters, digits, '_' and '-' stay; everything else becomes %XX, so names
// such as "Global\X" map to one flat file name and ".." cannot escape.
std::string escape_name(const char* name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char* p = name; *p != '\0'; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Serialises create/open/close across processes and threads (each holder
// opens its own description, so threads of one process exclude each other).
class NamespaceLock {
 public:
  // Only a creator makes the folder; an open in a root without one finds nothing.
  explicit NamespaceLock(bool mayCreate) {
    std::error_code ec;
    std::filesystem::path dir = kernel_dir();
    if (!std::filesystem::exists(dir, ec)) {
      if (!mayCreate) return;
      std::filesystem::create_directories(dir, ec);
      // World-writable with the sticky bit, like /tmp: every user may create
      // objects and open the lock file, only an owner may remove them.
      ::chmod(dir.c_str(), 01777);
    }
    std::filesystem::path path = dir / ".namespace.lock";
    fd_ = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      ::fchmod(fd_, 0666);
    } else {
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~NamespaceLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  NamespaceLock(const NamespaceLock&) = delete;
  NamespaceLock& operator=(const NamespaceLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

int lock_object(SharedObject* object) {
  int rc = pthread_mutex_lock(&object->lock);
  if (rc == EOWNERDEAD) {
    // A process died holding the lock; the state is a few words, still whole.
    pthread_mutex_consistent(&object->lock);
    rc = 0;
  }
  return rc;
}

void unlock_object(SharedObject* object) { pthread_mutex_unlock(&object->lock); }

bool init_shared_object(SharedObject* object, uint32_t kind) {
  std::memset(object, 0, sizeof *object);
  pthread_mutexattr_t mutexAttr;
  pthread_mutexattr_init(&mutexAttr);
  pthread_mutexattr_setpshared(&mutexAttr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&mutexAttr, PTHREAD_MUTEX_ROBUST);
  int rc = pthread_mutex_init(&object->lock, &mutexAttr);
  pthread_mutexattr_destroy(&mutexAttr);
  if (rc != 0) return false;
  pthread_condattr_t condAttr;
  pthread_condattr_init(&condAttr);
  pthread_condattr_setpshared(&condAttr, PTHREAD_PROCESS_SHARED);
  pthread_condattr_setclock(&condAttr, CLOCK_MONOTONIC);
  rc = pthread_cond_init(&object->changed, &condAttr);
  pthread_condattr_destroy(&condAttr);
  if (rc != 0) return false;
  object->kind = kind;
  object->creatorUid = static_cast<uint32_t>(::geteuid());
  return true;
}

DWORD all_access(uint32_t kind) { return kind == KIND_EVENT ? EVENT_ALL_ACCESS : MUTEX_ALL_ACCESS; }

DWORD map_requested(DWORD desired, uint32_t kind) {
  if (desired & GENERIC_ALL) desired = (desired & ~GENERIC_ALL) | all_access(kind);
  return desired;
}

// Records the creator's access list; false when it does not fit.
bool record_dacl(SharedObject* object, const SECURITY_ATTRIBUTES* attributes) {
  object->daclMode = DACL_DEFAULT;
  if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr) return true;
  const auto* descriptor = static_cast<const SECURITY_DESCRIPTOR*>(attributes->lpSecurityDescriptor);
  if (!(descriptor->Control & SE_DACL_PRESENT)) return true;
  if (descriptor->Dacl == nullptr) {
    object->daclMode = DACL_NULL;
    return true;
  }
  if (descriptor->Dacl->AclSize > ACL_ROOM || descriptor->Dacl->AclSize < sizeof(ACL)) return false;
  std::memcpy(object->acl, descriptor->Dacl, descriptor->Dacl->AclSize);
  object->aclSize = descriptor->Dacl->AclSize;
  object->daclMode = DACL_LIST;
  return true;
}

bool everyone_may_open(const SharedObject* object) {
  return object->daclMode == DACL_NULL ||
         (object->daclMode == DACL_LIST &&
          platform::world_granted(reinterpret_cast<const ACL*>(object->acl)));
}

DWORD granted_to_caller(const SharedObject* object) {
  auto uid = static_cast<unsigned>(::geteuid());
  switch (object->daclMode) {
    case DACL_NULL:
      return all_access(object->kind);
    case DACL_LIST:
      return platform::granted_access(reinterpret_cast<const ACL*>(object->acl), uid,
                                      all_access(object->kind));
    default:
      return uid == object->creatorUid ? all_access(object->kind) : 0;
  }
}

SharedObject* map_object(int fd) {
  void* memory = ::mmap(nullptr, sizeof(SharedObject), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return memory == MAP_FAILED ? nullptr : static_cast<SharedObject*>(memory);
}

KernelHandle::~KernelHandle() {
  if (fd >= 0) {
    NamespaceLock nsLock(false);
    // Converting our shared lock to an exclusive one succeeds only when no
    // other handle anywhere holds the object: then it goes with us.
    struct stat byFd {};
    struct stat byPath {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &byFd) == 0 &&
        ::stat(path.c_str(), &byPath) == 0 && byFd.st_ino == byPath.st_ino && byFd.st_dev == byPath.st_dev) {
      ::unlink(path.c_str());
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

// Opens an existing named object under the namespace lock. Returns the
// handle, or NULL with the last error set; `found` tells whether a living
// object of that name exists at all.
std::unique_ptr<KernelHandle> open_existing(const std::filesystem::path& path, uint32_t kind, DWORD desired,
                                            bool& found) {
  found = false;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM) {
      found = true;
      SetLastError(ERROR_ACCESS_DENIED);
    } else {
      SetLastError(ERROR_FILE_NOT_FOUND);
    }
    return nullptr;
  }
  // Nobody holds it: its processes have all gone. Remove it.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    ::unlink(path.c_str());
    ::close(fd);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  found = true;
  struct stat info {};
  SharedObject* object = nullptr;
  if (::fstat(fd, &info) != 0 || static_cast<size_t>(info.st_size) < sizeof(SharedObject) ||
      (object = map_object(fd)) == nullptr || object->magic != OBJECT_MAGIC || object->kind != kind) {
    if (object != nullptr) ::munmap(object, sizeof(SharedObject));
    ::close(fd);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  desired = map_requested(desired, kind);
  if ((desired & ~granted_to_caller(object)) != 0) {
    ::munmap(object, sizeof(SharedObject));
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    ::munmap(object, sizeof(SharedObject));
    ::close(fd);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto handle = std::make_unique<KernelHandle>();
  handle->object = object;
  handle->fd = fd;
  handle->path = path;
  handle->access = desired;
  return handle;
}

// Fills a fresh object; for a named one `fd` is its new, still empty file.
bool prepare_object(SharedObject* object, uint32_t kind, const SECURITY_ATTRIBUTES* attributes,
                    BOOL manualReset, BOOL initialState) {
  if (!init_shared_object(object, kind)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (!record_dacl(object, attributes)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  object->manualReset = manualReset ? 1 : 0;
  object->signalled = initialState ? 1 : 0;
  object->magic = OBJECT_MAGIC;
  return true;
}

HANDLE create_object(const SECURITY_ATTRIBUTES* attributes, uint32_t kind, BOOL manualReset,
                     BOOL initialState, const char* name) {
  auto handle = std::make_unique<KernelHandle>();
  handle->access = all_access(kind);
  if (name == nullptr || *name == '\0') {
    void* memory =
        ::mmap(nullptr, sizeof(SharedObject), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    handle->object = static_cast<SharedObject*>(memory);
    if (!prepare_object(handle->object, kind, attributes, manualReset, initialState)) return nullptr;
    SetLastError(ERROR_SUCCESS);
    return register_handle(std::move(handle));
  }
  std::string fileName = escape_name(name);
  if (fileName.size() > MAX_FILE_NAME) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  NamespaceLock nsLock(true);
  if (!nsLock.held()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  std::filesystem::path path = kernel_dir() / fileName;
  bool found = false;
  if (auto existing = open_existing(path, kind, all_access(kind), found)) {
    HANDLE result = register_handle(std::move(existing));
    if (result != nullptr) SetLastError(ERROR_ALREADY_EXISTS);
    return result;
  }
  if (found) return nullptr;  // the last error says why

  SharedObject probe{};
  if (!record_dacl(&probe, attributes)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const mode_t mode = everyone_may_open(&probe) ? 0666 : 0600;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  handle->fd = fd;
  handle->path = path;
  SetLastError(ERROR_SUCCESS);
  // The umask must not take away what the access list grants.
  if (::fchmod(fd, mode) != 0 || ::ftruncate(fd, sizeof(SharedObject)) != 0 ||
      (handle->object = map_object(fd)) == nullptr ||
      !prepare_object(handle->object, kind, attributes, manualReset, initialState) ||
      ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    DWORD error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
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
  NamespaceLock nsLock(false);
  if (!nsLock.held()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  bool found = false;
  auto handle = open_existing(kernel_dir() / fileName, kind, desiredAccess, found);
  if (!handle) return nullptr;
  return register_handle(std::move(handle));
}

// ---- event state -----------------------------------------------------------

bool process_alive(int32_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// Caller holds the object lock. Releases the longest-waiting live waiter;
// slots of waiters whose process died are reclaimed on the way.
bool release_one(SharedObject* object) {
  WaiterSlot* oldest = nullptr;
  for (WaiterSlot& slot : object->waiters) {
    if (!slot.inUse || slot.released) continue;
    if (!process_alive(slot.pid)) {
      slot.inUse = 0;
      continue;
    }
    if (oldest == nullptr || slot.sequence < oldest->sequence) oldest = &slot;
  }
  if (oldest == nullptr) return false;
  oldest->released = 1;
  pthread_cond_broadcast(&object->changed);
  return true;
}

void release_all(SharedObject* object) {
  for (WaiterSlot& slot : object->waiters) {
    if (slot.inUse && !slot.released) slot.released = 1;
  }
  pthread_cond_broadcast(&object->changed);
}

// Caller holds the object lock. Either consumes a signalled state (true,
// `slot` stays NULL) or takes a waiter slot; false when all slots are taken.
bool enter_wait(SharedObject* object, WaiterSlot*& slot, bool& satisfied) {
  slot = nullptr;
  satisfied = false;
  if (object->signalled) {
    if (!object->manualReset) object->signalled = 0;
    satisfied = true;
    return true;
  }
  for (WaiterSlot& candidate : object->waiters) {
    if (candidate.inUse && !process_alive(candidate.pid)) candidate.inUse = 0;
    if (!candidate.inUse) {
      candidate.inUse = 1;
      candidate.released = 0;
      candidate.pid = static_cast<int32_t>(::getpid());
      candidate.sequence = object->nextSequence++;
      slot = &candidate;
      return true;
    }
  }
  return false;
}

timespec deadline_after(DWORD timeoutMs) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  long long nanos = now.tv_nsec + static_cast<long long>(timeoutMs % 1000) * 1000000LL;
  now.tv_sec += static_cast<time_t>(timeoutMs / 1000) + static_cast<time_t>(nanos / 1000000000LL);
  now.tv_nsec = static_cast<long>(nanos % 1000000000LL);
  return now;
}

// Caller holds the object lock and owns `slot`; returns with the lock held
// and the slot given back.
DWORD finish_wait(SharedObject* object, WaiterSlot* slot, DWORD timeoutMs) {
  const timespec deadline = deadline_after(timeoutMs);
  for (;;) {
    if (slot->released) {
      slot->inUse = 0;
      return WAIT_OBJECT_0;
    }
    int rc = timeoutMs == INFINITE ? pthread_cond_wait(&object->changed, &object->lock)
                                   : pthread_cond_timedwait(&object->changed, &object->lock, &deadline);
    if (rc == EOWNERDEAD) {
      pthread_mutex_consistent(&object->lock);
    } else if (rc == ETIMEDOUT) {
      if (slot->released) continue;
      slot->inUse = 0;
      return WAIT_TIMEOUT;
    } else if (rc != 0) {
      slot->inUse = 0;
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
}

std::shared_ptr<KernelHandle> event_handle(HANDLE handle, DWORD needed) {
  auto found = find_handle(handle);
  if (!found || found->object->kind != KIND_EVENT) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if ((found->access & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return found;
}

enum class EventAction { Set, Reset, Pulse };

BOOL change_event(HANDLE event, EventAction action) {
  auto handle = event_handle(event, EVENT_MODIFY_STATE);
  if (!handle) return FALSE;
  SharedObject* object = handle->object;
  if (lock_object(object) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  switch (action) {
    case EventAction::Set:
      if (object->manualReset) {
        object->signalled = 1;
        release_all(object);
      } else if (!release_one(object)) {
        object->signalled = 1;
      }
      break;
    case EventAction::Reset:
      object->signalled = 0;
      break;
    case EventAction::Pulse:
      if (object->manualReset) {
        release_all(object);
      } else {
        release_one(object);
      }
      object->signalled = 0;
      break;
  }
  unlock_object(object);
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

BOOL SetEvent(HANDLE event) { return change_event(event, EventAction::Set); }
BOOL ResetEvent(HANDLE event) { return change_event(event, EventAction::Reset); }
BOOL PulseEvent(HANDLE event) { return change_event(event, EventAction::Pulse); }

HANDLE CreateMutexA(const SECURITY_ATTRIBUTES* attributes, BOOL, const char* name) {
  return create_object(attributes, KIND_MUTEX, FALSE, FALSE, name);
}

HANDLE OpenMutexA(DWORD desiredAccess, BOOL, const char* name) {
  return open_object(desiredAccess, name, KIND_MUTEX);
}

DWORD WaitForSingleObject(HANDLE object, DWORD timeoutMs) {
  auto handle = event_handle(object, SYNCHRONIZE);
  if (!handle) return WAIT_FAILED;
  SharedObject* shared = handle->object;
  if (lock_object(shared) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  WaiterSlot* slot = nullptr;
  bool satisfied = false;
  DWORD result;
  if (!enter_wait(shared, slot, satisfied)) {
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
  SharedObject* shared = waitHandle->object;
  if (lock_object(shared) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  WaiterSlot* slot = nullptr;
  bool satisfied = false;
  if (!enter_wait(shared, slot, satisfied)) {
    unlock_object(shared);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return WAIT_FAILED;
  }
  unlock_object(shared);
  // The waiter is counted before the signal goes out, so an answer given at
  // once finds it. The two locks are never held together.
  BOOL signalled = SetEvent(toSignal);
  lock_object(shared);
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
  if (!handle || handle->object->kind != KIND_EVENT) return -1;
  if (lock_object(handle->object) != 0) return -1;
  int count = 0;
  for (const WaiterSlot& slot : handle->object->waiters) {
    if (slot.inUse && !slot.released && process_alive(slot.pid)) ++count;
  }
  unlock_object(handle->object);
  return count;
}

}  // namespace platform
