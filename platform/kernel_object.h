// A named event or mutex as it lies in its shared memory, and the operations
// on that state. Only processes of the object's owner map the memory; other
// accounts reach it through the owner's channel (kernel_object_channel.h).
#pragma once
#include <pthread.h>

#include <cstdint>

#include "platform/named_event.h"

namespace platform::kernel {

constexpr uint32_t OBJECT_MAGIC = 0x56474B4F;  // "VGKO"
constexpr uint32_t KIND_EVENT = 1;
constexpr uint32_t KIND_MUTEX = 2;
constexpr int MAX_WAITERS = 64;
constexpr size_t ACL_ROOM = 512;
// No wait for an object's lock lasts longer than this: a holder that keeps
// it longer is taken for broken.
constexpr uint32_t LOCK_WAIT_MS = 5000;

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

enum class EventAction { Set, Reset, Pulse };

// Fills a fresh object (the magic last, so a half-made one never passes).
bool prepare_object(SharedObject* object, uint32_t kind, const SECURITY_ATTRIBUTES* attributes,
                    BOOL manualReset, BOOL initialState, DWORD& error);
// Records the creator's access list; false when it does not fit.
bool record_dacl(SharedObject* object, const SECURITY_ATTRIBUTES* attributes);
// Whether the access list may grant anyone but the creator's account.
bool others_may_open(const SharedObject* object);
DWORD all_access(uint32_t kind);
DWORD map_requested(DWORD desired, uint32_t kind);
// What the object's access list grants a Linux user.
DWORD granted_to(const SharedObject* object, unsigned uid);

// Takes the object's lock, waiting at most LOCK_WAIT_MS; false when it
// cannot be had.
bool lock_object(SharedObject* object);
void unlock_object(SharedObject* object);

// The rest run with the object's lock held.
void change_event(SharedObject* object, EventAction action);
// Either consumes a signalled state (`satisfied`, no slot) or takes a waiter
// slot for process `pid`; false when every slot is taken.
bool enter_wait(SharedObject* object, int32_t pid, WaiterSlot*& slot, bool& satisfied);
// Waits until the slot is released or the time is up, and gives the slot back.
DWORD finish_wait(SharedObject* object, WaiterSlot* slot, DWORD timeoutMs);
int waiter_count(SharedObject* object);

}  // namespace platform::kernel
