// SIDs, tokens and access lists built from the Linux process credentials.
#include "platform/security.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <unordered_set>

namespace {

// Layout offsets of a SID record (the header is 8 bytes, then the sub-authorities).
constexpr DWORD SID_HEADER_SIZE = 8;

SID* as_sid(PSID sid) { return static_cast<SID*>(sid); }

// The address of this record is the token handle. The uid is stored at opening, so a later change
// of the process's user does not alter an open token.
struct ProcessToken {
  unsigned uid;
};

// Open tokens, so that CloseHandle and GetTokenInformation know them apart
// from every other handle.
std::mutex tokenLock;
// Guarded by tokenLock. A record stays allocated while its address is in the set, and
// close_token_handle removes and frees it.
std::unordered_set<HANDLE> openTokens;

// Membership is tested before the handle is dereferenced, so a value that is no token is never
// read through. The uid is copied while the lock is held, because another thread could close the
// token right after.
bool known_token(HANDLE token, unsigned& uid) {
  std::lock_guard lock(tokenLock);
  if (openTokens.count(token) == 0) return false;
  uid = static_cast<ProcessToken*>(token)->uid;
  return true;
}

int processMarker;  // its address stands for the current process

// Entries have varying sizes and are found by byte offset from the start of the list. No bounds
// are checked here; the caller makes sure the offset lies inside the list.
ACCESS_ALLOWED_ACE* ace_at(ACL* acl, size_t offset) {
  return reinterpret_cast<ACCESS_ALLOWED_ACE*>(reinterpret_cast<BYTE*>(acl) + offset);
}

}  // namespace

// Eight header bytes plus four for each sub-authority: one gives 12 bytes, five give 28.
DWORD GetSidLengthRequired(BYTE subAuthorityCount) { return SID_HEADER_SIZE + 4u * subAuthorityCount; }

// The buffer must hold GetSidLengthRequired(subAuthorityCount) bytes, as its size is not passed
// in.
BOOL InitializeSid(PSID sid, const SID_IDENTIFIER_AUTHORITY* authority, BYTE subAuthorityCount) {
  if (sid == nullptr || authority == nullptr || subAuthorityCount > SID_MAX_SUB_AUTHORITIES) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SID* s = as_sid(sid);
  s->Revision = SID_REVISION;
  s->SubAuthorityCount = subAuthorityCount;
  s->IdentifierAuthority = *authority;
  // Unset sub-authorities thus read as zero, which build_user_sid relies on for the three it does
  // not write.
  std::memset(reinterpret_cast<BYTE*>(sid) + SID_HEADER_SIZE, 0, 4u * subAuthorityCount);
  return TRUE;
}

// The index must be below the SID's sub-authority count; the address is computed without
// consulting the record.
DWORD* GetSidSubAuthority(PSID sid, DWORD index) {
  return reinterpret_cast<DWORD*>(reinterpret_cast<BYTE*>(sid) + SID_HEADER_SIZE + 4u * index);
}

// Looks at the revision and the count alone, so it cannot tell whether the memory behind the SID
// is long enough for that count.
BOOL IsValidSid(PSID sid) {
  return sid != nullptr && as_sid(sid)->Revision == SID_REVISION &&
         as_sid(sid)->SubAuthorityCount <= SID_MAX_SUB_AUTHORITIES;
}

// Returns 0 for an invalid SID and sets no error code.
DWORD GetLengthSid(PSID sid) {
  return IsValidSid(sid) ? GetSidLengthRequired(as_sid(sid)->SubAuthorityCount) : 0;
}

BOOL CopySid(DWORD destinationLength, PSID destination, PSID source) {
  if (!IsValidSid(source) || destination == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The size comes from the source's own count. When the destination is too small nothing is
  // written, so its old content survives.
  DWORD length = GetLengthSid(source);
  if (destinationLength < length) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(destination, source, length);
  return TRUE;
}

BOOL EqualSid(PSID a, PSID b) {
  if (!IsValidSid(a) || !IsValidSid(b)) return FALSE;
  DWORD length = GetLengthSid(a);
  // A byte comparison suffices because the record is packed without gaps: equal SIDs have equal
  // bytes. Two invalid SIDs are never equal, not even to themselves.
  return length == GetLengthSid(b) && std::memcmp(a, b, length) == 0;
}

// A fixed marker and not an allocated handle; OpenProcessToken compares against its address and
// accepts no other process.
HANDLE GetCurrentProcess() { return &processMarker; }

// The requested access is ignored. Each successful call makes a new token, which has to be closed
// separately.
BOOL OpenProcessToken(HANDLE process, DWORD, HANDLE* token) {
  if (process != &processMarker || token == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  try {
    auto* record = new ProcessToken{static_cast<unsigned>(::geteuid())};
    std::lock_guard lock(tokenLock);
    openTokens.insert(record);
    *token = record;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, void* information, DWORD length,
                         DWORD* returnLength) {
  unsigned uid = 0;
  if (!known_token(token, uid) || returnLength == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (infoClass != TokenUser) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The size is reported before the buffer is checked, so a caller can pass null, read the size
  // and call again. With 8-byte pointers it is 16 + 28 = 44 bytes.
  const DWORD needed = sizeof(TOKEN_USER) + GetSidLengthRequired(5);
  *returnLength = needed;
  if (information == nullptr || length < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* user = static_cast<TOKEN_USER*>(information);
  // The SID sits in the caller's buffer right behind the record and the record points to it, so
  // the pointer is good just as long as that buffer, and copying the record alone does not copy
  // the SID.
  PSID sid = static_cast<BYTE*>(information) + sizeof(TOKEN_USER);
  platform::build_user_sid(uid, sid);
  user->User.Sid = sid;
  user->User.Attributes = 0;
  return TRUE;
}

BOOL InitializeAcl(ACL* acl, DWORD length, DWORD revision) {
  // The size field has 16 bits, hence the upper limit of 0xFFFF.
  if (acl == nullptr || length < sizeof(ACL) || length > 0xFFFF || revision != ACL_REVISION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memset(acl, 0, sizeof(ACL));
  acl->AclRevision = static_cast<BYTE>(revision);
  // This is the capacity of the whole buffer, not the space used; AddAccessAllowedAce checks
  // against it. The memory after the header is left as it was.
  acl->AclSize = static_cast<WORD>(length);
  return TRUE;
}

BOOL AddAccessAllowedAce(ACL* acl, DWORD revision, DWORD accessMask, PSID sid) {
  if (acl == nullptr || revision != ACL_REVISION || !IsValidSid(sid)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t offset = sizeof(ACL);
  // The list stores no end position, so it is found by adding up the entry sizes. The list must
  // therefore have been set up by InitializeAcl and its entries be intact.
  for (WORD i = 0; i < acl->AceCount; ++i) offset += ace_at(acl, offset)->Header.AceSize;
  // SidStart already covers the first four bytes of the SID, so they are taken off once: 12 - 4 +
  // 28 = 36 bytes for a user SID.
  const size_t aceSize = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
  // Checked before the first write, so a full list keeps its entries and count unchanged.
  if (offset + aceSize > acl->AclSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  ACCESS_ALLOWED_ACE* ace = ace_at(acl, offset);
  ace->Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
  ace->Header.AceFlags = 0;
  ace->Header.AceSize = static_cast<WORD>(aceSize);
  ace->Mask = accessMask;
  std::memcpy(&ace->SidStart, sid, GetLengthSid(sid));
  ++acl->AceCount;
  return TRUE;
}

BOOL InitializeSecurityDescriptor(SECURITY_DESCRIPTOR* descriptor, DWORD revision) {
  if (descriptor == nullptr || revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A fresh descriptor has no access list marked as present.
  std::memset(descriptor, 0, sizeof *descriptor);
  descriptor->Revision = static_cast<BYTE>(revision);
  return TRUE;
}

// The list is stored by pointer and must outlive the descriptor. The flag keeps "present but null"
// apart from "not present". The last argument is ignored.
BOOL SetSecurityDescriptorDacl(SECURITY_DESCRIPTOR* descriptor, BOOL daclPresent, ACL* dacl, BOOL) {
  if (descriptor == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (daclPresent) {
    descriptor->Control |= SE_DACL_PRESENT;
    descriptor->Dacl = dacl;
  } else {
    descriptor->Control &= static_cast<WORD>(~SE_DACL_PRESENT);
    descriptor->Dacl = nullptr;
  }
  return TRUE;
}

namespace platform {

void build_user_sid(unsigned uid, PSID buffer) {
  // Sub-authorities 1 to 3 stay at the zero set by InitializeSid, so uid 1000 gives
  // S-1-5-21-0-0-0-1000. user_sid_text writes the same form directly, and the two must be changed
  // together.
  InitializeSid(buffer, &SECURITY_NT_AUTHORITY, 5);
  *GetSidSubAuthority(buffer, 0) = 21;
  *GetSidSubAuthority(buffer, 4) = uid;
}

std::string sid_text(PSID sid) {
  if (!IsValidSid(sid)) return {};
  const SID* s = as_sid(sid);
  unsigned long long authority = 0;
  // The authority is stored with its highest byte first: 0,0,0,0,0,5 becomes 5.
  for (BYTE b : s->IdentifierAuthority.Value) authority = authority << 8 | b;
  std::string text = "S-";
  text += std::to_string(s->Revision);
  text += '-';
  text += std::to_string(authority);
  for (DWORD i = 0; i < s->SubAuthorityCount; ++i) {
    text += '-';
    text += std::to_string(*GetSidSubAuthority(sid, i));
  }
  return text;
}

std::string user_sid_text(unsigned uid) {
  std::string text = "S-1-5-21-0-0-0-";
  text += std::to_string(uid);
  return text;
}

bool close_token_handle(HANDLE handle) {
  std::lock_guard lock(tokenLock);
  // Erasing and deleting under one lock keeps known_token from reading a freed record. A handle
  // that is not in the set, such as one closed before, is left untouched.
  if (openTokens.erase(handle) == 0) return false;
  delete static_cast<ProcessToken*>(handle);
  return true;
}

namespace {

// Walks the entries of a list, stopping at one that would run past its end.
template <typename Visit>
void for_each_allowed_ace(const ACL* acl, Visit visit) {
  // A null list or one of another revision has no entries to visit, so granted_access returns 0
  // and world_granted false.
  if (acl == nullptr || acl->AclRevision != ACL_REVISION) return;
  size_t offset = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    // The fixed part must fit inside the list before its header may be read.
    if (offset + sizeof(ACCESS_ALLOWED_ACE) > acl->AclSize) return;
    const ACCESS_ALLOWED_ACE* ace = ace_at(const_cast<ACL*>(acl), offset);
    // An entry size of zero would keep the walk in place, and one reaching past the end would lead
    // it outside the list; either ends the walk, while entries visited before still count.
    if (ace->Header.AceSize < sizeof(ACE_HEADER) || offset + ace->Header.AceSize > acl->AclSize) return;
    if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE) {
      PSID sid = const_cast<DWORD*>(&ace->SidStart);
      size_t sidRoom = ace->Header.AceSize - (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD));
      if (IsValidSid(sid) && GetLengthSid(sid) <= sidRoom) visit(sid, ace->Mask);
    }
    // Entries of other types are stepped over by their size without being visited.
    offset += ace->Header.AceSize;
  }
}

// Only GENERIC_ALL is mapped; any other generic bit grants nothing specific.
DWORD map_generic(DWORD mask, DWORD genericAll) {
  // The generic bit is replaced and the other bits stay: GENERIC_ALL | SYNCHRONIZE becomes
  // genericAll | SYNCHRONIZE.
  if (mask & GENERIC_ALL) mask = (mask & ~GENERIC_ALL) | genericAll;
  return mask;
}

bool is_world(PSID sid) {
  // The world SID has one sub-authority and takes 12 of the 16 bytes. The alignment is needed
  // because the sub-authority is written as a DWORD.
  alignas(DWORD) BYTE world[16];
  InitializeSid(world, &SECURITY_WORLD_SID_AUTHORITY, 1);
  *GetSidSubAuthority(world, 0) = SECURITY_WORLD_RID;
  return EqualSid(sid, world);
}

}  // namespace

DWORD granted_access(const ACL* acl, unsigned uid, DWORD genericAll) {
  // A user SID takes 28 of these 32 bytes.
  alignas(DWORD) BYTE user[32];
  build_user_sid(uid, user);
  DWORD granted = 0;
  for_each_allowed_ace(acl, [&](PSID sid, DWORD mask) {
    // Rights add up over the entries, so their order does not matter: 0x1 for the user and 0x2 for
    // the world give 0x3.
    if (is_world(sid) || EqualSid(sid, user)) granted |= map_generic(mask, genericAll);
  });
  return granted;
}

bool world_granted(const ACL* acl) {
  bool found = false;
  for_each_allowed_ace(acl, [&](PSID sid, DWORD mask) {
    // An entry for the world with an empty mask grants nothing and does not count.
    if (is_world(sid) && mask != 0) found = true;
  });
  return found;
}

}  // namespace platform
