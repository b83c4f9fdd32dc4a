// Windows security identities on Linux credentials: SIDs (the process user is
// S-1-5-21-0-0-0-<uid>, the world is S-1-1-0), the process token, access
// lists and security descriptors, and the access check that named objects use.
#pragma once
#include <string>
#include <vector>

#include "platform/windows_types.h"

using PSID = void*;

struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};

// Variable length: SubAuthorityCount entries follow the authority.
struct SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[1];
};

constexpr BYTE SID_REVISION = 1;
constexpr BYTE SID_MAX_SUB_AUTHORITIES = 15;
constexpr SID_IDENTIFIER_AUTHORITY SECURITY_WORLD_SID_AUTHORITY = {{0, 0, 0, 0, 0, 1}};
constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NT_AUTHORITY = {{0, 0, 0, 0, 0, 5}};
constexpr DWORD SECURITY_WORLD_RID = 0;

constexpr DWORD GENERIC_ALL = 0x10000000;
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD GENERIC_EXECUTE = 0x20000000;
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD STANDARD_RIGHTS_REQUIRED = 0x000F0000;
constexpr DWORD TOKEN_QUERY = 0x0008;

struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
};
struct ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
};
// The SID starts at SidStart and runs on past the end of the record.
struct ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  DWORD Mask;
  DWORD SidStart;
};
constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0;
constexpr DWORD ACL_REVISION = 2;

struct SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  WORD Control;
  PSID Owner;
  PSID Group;
  ACL* Sacl;
  ACL* Dacl;
};
constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;
constexpr WORD SE_DACL_PRESENT = 0x0004;

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
};

enum TOKEN_INFORMATION_CLASS { TokenUser = 1 };
struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};
struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};

DWORD GetSidLengthRequired(BYTE subAuthorityCount);
BOOL InitializeSid(PSID sid, const SID_IDENTIFIER_AUTHORITY* authority, BYTE subAuthorityCount);
DWORD* GetSidSubAuthority(PSID sid, DWORD index);
BOOL IsValidSid(PSID sid);
DWORD GetLengthSid(PSID sid);
BOOL CopySid(DWORD destinationLength, PSID destination, PSID source);
BOOL EqualSid(PSID a, PSID b);

HANDLE GetCurrentProcess();
// The token of the current process; its user is the effective uid's SID.
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, HANDLE* token);
// Only TokenUser is known. The SID lies inside `information` after the record.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, void* information, DWORD length,
                         DWORD* returnLength);

BOOL InitializeAcl(ACL* acl, DWORD length, DWORD revision);
BOOL AddAccessAllowedAce(ACL* acl, DWORD revision, DWORD accessMask, PSID sid);
BOOL InitializeSecurityDescriptor(SECURITY_DESCRIPTOR* descriptor, DWORD revision);
BOOL SetSecurityDescriptorDacl(SECURITY_DESCRIPTOR* descriptor, BOOL daclPresent, ACL* dacl,
                               BOOL daclDefaulted);

namespace platform {

// The SID text of a Linux user, "S-1-5-21-0-0-0-<uid>".
std::string user_sid_text(unsigned uid);
std::string sid_text(PSID sid);
// The SID of a Linux user into `buffer` (at least GetSidLengthRequired(5) bytes).
void build_user_sid(unsigned uid, PSID buffer);
// True when `handle` is a token from OpenProcessToken; closes it.
bool close_token_handle(HANDLE handle);

// Access rights that an access list grants a Linux user: the union of the
// masks of every entry naming that user or the world. `genericAll` is what
// GENERIC_ALL maps to for the object type.
DWORD granted_access(const ACL* acl, unsigned uid, DWORD genericAll);
// Whether the list grants the world anything at all.
bool world_granted(const ACL* acl);

// The token of a caller on a local socket: its user SID, Everyone, one SID
// per effective group, and BUILTIN\Administrators (S-1-5-32-544), enabled
// when the caller is root or carries the administrators group, deny-only
// when the group database lists the group for the caller's user but the
// process does not carry it.
struct TokenGroup {
  std::string sid;
  bool denyOnly = false;
};
struct CallerToken {
  unsigned uid = 0;
  std::vector<TokenGroup> groups;
};
inline constexpr const char* ADMINISTRATORS_SID = "S-1-5-32-544";

// `effectiveGids`: the groups the process carries; `listedGids`: the groups
// the database gives its user.
CallerToken make_caller_token(unsigned uid, const std::vector<unsigned>& effectiveGids,
                              const std::vector<unsigned>& listedGids, unsigned administratorsGid);
// The token of the process at the other end of a connected AF_UNIX socket,
// from its credentials and groups at connect; false when they cannot be read.
bool peer_caller_token(int fd, unsigned administratorsGid, CallerToken& token);
// Whether a token holds an enabled, not deny-only, Administrators group.
bool token_is_administrator(const CallerToken& token);
// The administrators group: the registry value SYSTEM\Veyrguard\Security
// AdministratorsGroup (a group id or name), else the group that owns the
// system root.
bool administrators_gid(unsigned& gid);

}  // namespace platform
