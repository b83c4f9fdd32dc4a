// The filter's side of the refresh handshake: it creates the refresh and
// update events (open to its own account and to everyone), reloads every
// policy when the refresh event is signalled and then pulses the update event.
#include "filter/refresh_listener.h"

#include "filter/guarded_heap.h"
#include "filter/policy_fingerprint.h"
#include "filter/policy_loader.h"
#include "filter/thread_registry.h"
#include "platform/named_event.h"
#include "platform/version.h"

std::atomic<uint32_t> refreshEventRetryMs{5000};

namespace {

std::atomic<HANDLE> refreshEvent{nullptr};
std::atomic<HANDLE> updateEvent{nullptr};

void close_event(std::atomic<HANDLE>& event) {
  HANDLE handle = event.exchange(nullptr);
  if (handle != nullptr) CloseHandle(handle);
}

// Creates both events with an access list granting full access to this
// process's user and to everyone. On failure nothing stays open and `failed`
// names the event that could not be made.
bool create_refresh_events(const char*& failed, DWORD& error) {
  failed = "access list";
  error = ERROR_NOT_ENOUGH_MEMORY;
  PSID user = GetProcessUserSid();
  PSID world = GetWorldSid();
  ACL* acl = nullptr;
  bool created = false;
  if (user != nullptr && world != nullptr) {
    const DWORD aclSize = static_cast<DWORD>(sizeof(ACL) + 2 * sizeof(ACCESS_ALLOWED_ACE)) +
                          GetLengthSid(user) + GetLengthSid(world);
    acl = static_cast<ACL*>(smalloc(aclSize));
    SECURITY_DESCRIPTOR descriptor;
    if (acl != nullptr && InitializeAcl(acl, aclSize, ACL_REVISION) &&
        AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, user) &&
        AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, world) &&
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE)) {
      SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
      // A run before an unload that left its handles open: start afresh.
      close_refresh_events();
      HANDLE refresh = CreateEventA(&attributes, FALSE, FALSE, refresh_event_name());
      if (refresh == nullptr) {
        failed = refresh_event_name();
        error = GetLastError();
      } else {
        HANDLE update = CreateEventA(&attributes, FALSE, FALSE, update_event_name());
        if (update == nullptr) {
          failed = update_event_name();
          error = GetLastError();
          CloseHandle(refresh);
        } else {
          refreshEvent.store(refresh);
          updateEvent.store(update);
          created = true;
        }
      }
    } else if (acl != nullptr) {
      error = GetLastError();
    }
  }
  sfree(acl);
  sfree(user);
  sfree(world);
  return created;
}

}  // namespace

const char* refresh_event_name() {
  return IsNt5OrLater() ? "Global\\VEYRGUARD_REFRESH" : "VEYRGUARD_REFRESH";
}
const char* update_event_name() { return IsNt5OrLater() ? "Global\\VEYRGUARD_UPDATE" : "VEYRGUARD_UPDATE"; }

int IsNt5OrLater() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  return GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion >= 5 ? 1
                                                                                                        : 0;
}

PSID GetProcessUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  void* information = size != 0 ? smalloc(size) : nullptr;
  PSID copy = nullptr;
  if (information != nullptr && GetTokenInformation(token, TokenUser, information, size, &size)) {
    PSID sid = static_cast<TOKEN_USER*>(information)->User.Sid;
    DWORD length = GetLengthSid(sid);
    copy = smalloc(length);
    if (copy != nullptr && !CopySid(length, copy, sid)) {
      sfree(copy);
      copy = nullptr;
    }
  }
  sfree(information);
  CloseHandle(token);
  return copy;
}

PSID GetWorldSid() {
  PSID sid = smalloc(GetSidLengthRequired(1));
  if (sid == nullptr) return nullptr;
  InitializeSid(sid, &SECURITY_WORLD_SID_AUTHORITY, 1);
  *GetSidSubAuthority(sid, 0) = SECURITY_WORLD_RID;
  return sid;
}

void run_refresh_listener(const std::function<void()>& reload) {
  // Without its events the listener cannot serve: it says so once and tries
  // again after a pause, never in a busy loop. Events that stop working
  // (damaged) are made afresh the same way.
  bool reported = false;
  for (;;) {
    const char* failed = nullptr;
    DWORD error = 0;
    while (!create_refresh_events(failed, error)) {
      if (!reported) {
        ReportEventLog(EVENT_REFRESH_EVENTS_FAILED,
                       "The policy refresh event %s could not be created (error %u); retrying every %u ms",
                       failed, error, refreshEventRetryMs.load());
        reported = true;
      }
      if (!thread_sleep(refreshEventRetryMs.load())) return;
    }
    reported = false;
    HANDLE refresh = refreshEvent.load();
    HANDLE update = updateEvent.load();
    for (;;) {
      // Waited in slices so that an unload is seen within one slice.
      DWORD result = WaitForSingleObject(refresh, REFRESH_WAIT_SLICE_MS);
      if (thread_stop_requested()) return;
      if (result == WAIT_TIMEOUT) continue;
      if (result != WAIT_OBJECT_0) {
        ReportEventLog(EVENT_REFRESH_EVENTS_FAILED,
                       "Waiting on the policy refresh event failed (error %u); the events are made afresh",
                       GetLastError());
        reported = true;
        if (!thread_sleep(refreshEventRetryMs.load())) return;
        break;
      }
      reload();
      // Whoever waits at this instant learns that the new tree is in force; a
      // management side that gave up already is not told later.
      PulseEvent(update);
    }
  }
}

void reload_changed_policies() {
  // Only the listener reloads after start, so this needs no lock.
  static PolicyFingerprint lastLoaded;
  PolicyFingerprint now = policy_files_fingerprint();
  if (now.valid && lastLoaded.valid && now.value == lastLoaded.value) return;  // nothing new to publish
  PolicyRoot* before = currentPolicyRoot.load();
  LoadPolicies();
  // A load that kept the old tree (it failed) is tried again at the next signal.
  lastLoaded = currentPolicyRoot.load() != before ? now : PolicyFingerprint{};
}

void RefreshListenerThread() { run_refresh_listener(reload_changed_policies); }

void close_refresh_events() {
  close_event(refreshEvent);
  close_event(updateEvent);
}
