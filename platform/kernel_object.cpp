/*
 * Keeps an event's or mutex's state in memory shared between processes, guarded by a
 * process-shared lock and announced through a single condition variable. prepare_object runs
 * first, and lock_object refuses an object it has not completed. A waiter that finds no signal
 * gets a slot from enter_wait, and change_event marks individual slots as released, so a wake-up
 * belongs to a particular waiter and stays recorded until that waiter looks. finish_wait sleeps
 * until its slot is marked or time runs out. Access is judged separately, from the list that
 * record_dacl copies into the object.
 */
#include "platform/kernel_object.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::kernel {
namespace {

// Signal 0 delivers nothing and only tests for existence; EPERM means the process exists under
// another account. Zero and negative pids are refused first because kill would address process
// groups.
bool process_alive(int32_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

timespec deadline_after(clockid_t clock, DWORD timeoutMs) {
  timespec now{};
  clock_gettime(clock, &now);
  // Carries surplus nanoseconds into seconds, since timed waits reject a tv_nsec of a full second
  // or more. With 2700 ms and tv_nsec at 600000000, the sum is 1300000000: seconds grow by 2 + 1
  // and tv_nsec becomes 300000000.
  long long nanos = now.tv_nsec + static_cast<long long>(timeoutMs % 1000) * 1000000LL;
  now.tv_sec += static_cast<time_t>(timeoutMs / 1000) + static_cast<time_t>(nanos / 1000000000LL);
  now.tv_nsec = static_cast<long>(nanos % 1000000000LL);
  return now;
}

// Releases the longest-waiting live waiter; slots of waiters whose process
// died are reclaimed on the way.
bool release_one(SharedObject* object) {
  WaiterSlot* oldest = nullptr;
  for (WaiterSlot& slot : object->waiters) {
    if (!slot.inUse || slot.released) continue;
    if (!process_alive(slot.pid)) {
      slot.inUse = 0;
      continue;
    }
    // Slots are reused, so table position says nothing about arrival; the lowest sequence does.
    if (oldest == nullptr || slot.sequence < oldest->sequence) oldest = &slot;
  }
  if (oldest == nullptr) return false;
  oldest->released = 1;
  // All waiters share this condition, so waking just one might pick a thread whose slot was not
  // released and leave the chosen one asleep.
  pthread_cond_broadcast(&object->changed);
  return true;
}

void release_all(SharedObject* object) {
  for (WaiterSlot& slot : object->waiters) {
    if (slot.inUse && !slot.released) slot.released = 1;
  }
  pthread_cond_broadcast(&object->changed);
}

bool init_primitives(SharedObject* object) {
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
  // Must match the clock finish_wait uses for its deadline.
  pthread_condattr_setclock(&condAttr, CLOCK_MONOTONIC);
  rc = pthread_cond_init(&object->changed, &condAttr);
  pthread_condattr_destroy(&condAttr);
  return rc == 0;
}

}  // namespace

bool prepare_object(SharedObject* object, uint32_t kind, const SECURITY_ATTRIBUTES* attributes,
                    BOOL manualReset, BOOL initialState, DWORD& error) {
  std::memset(object, 0, sizeof *object);
  if (!init_primitives(object)) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  if (!record_dacl(object, attributes)) {
    error = ERROR_INVALID_PARAMETER;
    return false;
  }
  object->kind = kind;
  object->creatorUid = static_cast<uint32_t>(::geteuid());
  object->manualReset = manualReset ? 1 : 0;
  object->signalled = initialState ? 1 : 0;
  // Pairs with the acquire load in lock_object, so whoever sees the magic also sees the fields
  // written before it.
  __atomic_store_n(&object->magic, OBJECT_MAGIC, __ATOMIC_RELEASE);
  return true;
}

bool record_dacl(SharedObject* object, const SECURITY_ATTRIBUTES* attributes) {
  object->daclMode = DACL_DEFAULT;
  if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr) return true;
  const auto* descriptor = static_cast<const SECURITY_DESCRIPTOR*>(attributes->lpSecurityDescriptor);
  if (!(descriptor->Control & SE_DACL_PRESENT)) return true;
  // A present but null list admits everyone, unlike an absent one, which leaves access to the
  // creator alone.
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

bool others_may_open(const SharedObject* object) {
  return object->daclMode == DACL_NULL ||
         (object->daclMode == DACL_LIST && world_granted(reinterpret_cast<const ACL*>(object->acl)));
}

DWORD all_access(uint32_t kind) { return kind == KIND_EVENT ? EVENT_ALL_ACCESS : MUTEX_ALL_ACCESS; }

DWORD map_requested(DWORD desired, uint32_t kind) {
  if (desired & GENERIC_ALL) desired = (desired & ~GENERIC_ALL) | all_access(kind);
  return desired;
}

DWORD granted_to(const SharedObject* object, unsigned uid) {
  switch (object->daclMode) {
    case DACL_NULL:
      return all_access(object->kind);
    case DACL_LIST:
      return granted_access(reinterpret_cast<const ACL*>(object->acl), uid, all_access(object->kind));
    default:
      return uid == object->creatorUid ? all_access(object->kind) : 0;
  }
}

bool lock_object(SharedObject* object) {
  // A damaged object is not acted on: its creator makes it afresh.
  if (__atomic_load_n(&object->magic, __ATOMIC_ACQUIRE) != OBJECT_MAGIC) return false;
  // pthread_mutex_timedlock measures against the realtime clock, unlike the condition variable.
  const timespec deadline = deadline_after(CLOCK_REALTIME, LOCK_WAIT_MS);
  int rc = pthread_mutex_timedlock(&object->lock, &deadline);
  if (rc == EOWNERDEAD) {
    // A process died holding the lock; the state is a few words, still whole.
    pthread_mutex_consistent(&object->lock);
    rc = 0;
  }
  return rc == 0;
}

void unlock_object(SharedObject* object) { pthread_mutex_unlock(&object->lock); }

void change_event(SharedObject* object, EventAction action) {
  switch (action) {
    case EventAction::Set:
      if (object->manualReset) {
        object->signalled = 1;
        release_all(object);
      } else if (!release_one(object)) {
        // Kept only when no live waiter took the signal; otherwise one Set would satisfy two
        // waits.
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
      // Nothing is stored for later, so a pulse with no waiters is lost.
      object->signalled = 0;
      break;
  }
}

bool enter_wait(SharedObject* object, int32_t pid, WaiterSlot*& slot, bool& satisfied) {
  slot = nullptr;
  satisfied = false;
  if (object->signalled) {
    // An auto-reset event is consumed by the wait it satisfies.
    if (!object->manualReset) object->signalled = 0;
    satisfied = true;
    return true;
  }
  for (WaiterSlot& candidate : object->waiters) {
    if (candidate.inUse && !process_alive(candidate.pid)) candidate.inUse = 0;
    if (!candidate.inUse) {
      candidate.inUse = 1;
      candidate.released = 0;
      candidate.pid = pid;
      candidate.sequence = object->nextSequence++;
      slot = &candidate;
      return true;
    }
  }
  return false;
}

DWORD finish_wait(SharedObject* object, WaiterSlot* slot, DWORD timeoutMs) {
  // Fixed once, so wake-ups meant for other slots do not lengthen the wait.
  const timespec deadline = deadline_after(CLOCK_MONOTONIC, timeoutMs);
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
      // A release can arrive while the timed-out thread is getting the lock back. It wins over the
      // timeout, or an auto-reset signal already handed to this slot would vanish.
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

int waiter_count(SharedObject* object) {
  int count = 0;
  for (const WaiterSlot& slot : object->waiters) {
    if (slot.inUse && !slot.released && process_alive(slot.pid)) ++count;
  }
  return count;
}

}  // namespace platform::kernel
