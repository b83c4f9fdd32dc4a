// Named kernel objects shared between processes: events with Windows
// semantics (auto- or manual-reset, set, pulse, waits with a time-out,
// signal-and-wait in one step) and named mutexes. Names live in the system
// root, so systems under different roots never meet. An object lives while a
// handle to it is open in some living process.
#pragma once
#include "platform/security.h"
#include "platform/windows_types.h"

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD INFINITE = 0xFFFFFFFF;

constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;
constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
constexpr DWORD MUTEX_ALL_ACCESS = 0x1F0001;

// The creator's access list is recorded with the object; a later open is
// checked against it (no list: only the creator's user). An existing object
// of the same name is opened instead, with ERROR_ALREADY_EXISTS.
HANDLE CreateEventA(const SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState,
                    const char* name);
// NULL with ERROR_FILE_NOT_FOUND when no such event exists (or every process
// that held it has gone), ERROR_ACCESS_DENIED when its list denies the caller.
HANDLE OpenEventA(DWORD desiredAccess, BOOL inheritHandle, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Releases a thread waiting at this instant (auto-reset: one, manual: all)
// and leaves the event not signalled; nobody else ever sees it.
BOOL PulseEvent(HANDLE event);

HANDLE CreateMutexA(const SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, const char* name);
HANDLE OpenMutexA(DWORD desiredAccess, BOOL inheritHandle, const char* name);

// Events only; a mutex handle fails with ERROR_INVALID_HANDLE.
DWORD WaitForSingleObject(HANDLE object, DWORD timeoutMs);
// Signals `toSignal` and waits on `toWait`; the waiter is in place before the
// signal is given, so an answer that follows at once is never missed.
DWORD SignalObjectAndWait(HANDLE toSignal, HANDLE toWait, DWORD timeoutMs, BOOL alertable);
BOOL CloseHandle(HANDLE object);

namespace platform {

// Threads of all processes waiting on an event now (for tests and diagnostics);
// -1 for a handle that is not an event.
int event_waiter_count(HANDLE event);

}  // namespace platform
