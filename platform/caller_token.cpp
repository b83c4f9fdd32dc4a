// Caller tokens for local sockets: SO_PEERCRED and SO_PEERGROUPS give the
// effective identity at connect, the group database gives deny-only groups.
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/registry.h"
#include "platform/security.h"
#include "platform/sysroot.h"

namespace platform {
namespace {

// The gid becomes the last part of the SID, so gid 27 gives "S-1-5-21-0-0-1-27".
std::string group_sid_text(unsigned gid) { return "S-1-5-21-0-0-1-" + std::to_string(gid); }

bool contains(const std::vector<unsigned>& list, unsigned value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The groups the database lists for the user of `uid`, with its primary group.
std::vector<unsigned> listed_groups(unsigned uid) {
  // Stays empty when the uid has no database entry or the lookup fails; make_caller_token then
  // adds no deny-only group.
  std::vector<unsigned> listed;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it names no limit, hence the fallback size. The strings of `entry` lie
  // in this buffer, so it must live until getgrouplist has read the name.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return listed;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // On a short array getgrouplist fails and puts the needed number in count. The extra 64 leave
  // room for growth between two calls, and count must again state the capacity before the retry.
  // On success it is the number stored.
  while (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count) + 64);
    count = static_cast<int>(groups.size());
  }
  for (int i = 0; i < count; ++i) listed.push_back(groups[static_cast<size_t>(i)]);
  return listed;
}

}  // namespace

CallerToken make_caller_token(unsigned uid, const std::vector<unsigned>& effectiveGids,
                              const std::vector<unsigned>& listedGids, unsigned administratorsGid) {
  CallerToken token;
  token.uid = uid;
  token.groups.push_back({user_sid_text(uid)});
  token.groups.push_back({"S-1-1-0"});
  for (unsigned gid : effectiveGids) token.groups.push_back({group_sid_text(gid)});
  // Root and members in effect get the group enabled. A user whom only the database lists, for
  // example one added after the process started, gets it deny-only: it can match a denial but
  // grants nothing.
  if (uid == 0 || contains(effectiveGids, administratorsGid)) {
    token.groups.push_back({ADMINISTRATORS_SID, false});
  } else if (contains(listedGids, administratorsGid)) {
    token.groups.push_back({ADMINISTRATORS_SID, true});
  }
  return token;
}

bool peer_caller_token(int fd, unsigned administratorsGid, CallerToken& token) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  std::vector<gid_t> groups(64);
  for (;;) {
    length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    // With ERANGE the kernel writes the size it needs, in bytes, to length. That is why length is
    // set anew from the array on each round and divided by sizeof(gid_t) here.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) break;
    if (errno != ERANGE) return false;
    groups.resize(length / sizeof(gid_t) + 1);
  }
  // SO_PEERGROUPS carries the supplementary groups, so the primary gid comes from SO_PEERCRED; the
  // loop skips duplicates of it.
  std::vector<unsigned> effective = {credentials.gid};
  for (size_t i = 0; i < length / sizeof(gid_t); ++i) {
    if (!contains(effective, groups[i])) effective.push_back(groups[i]);
  }
  // The group database is asked only when the answer can matter.
  bool effectiveMember = credentials.uid == 0 || contains(effective, administratorsGid);
  // The empty list changes nothing for an effective member, since make_caller_token tests that
  // case first. The token is assigned only here, so a false return leaves the caller's untouched.
  token = make_caller_token(credentials.uid, effective,
                            effectiveMember ? std::vector<unsigned>{} : listed_groups(credentials.uid),
                            administratorsGid);
  return true;
}

bool token_is_administrator(const CallerToken& token) {
  return std::any_of(token.groups.begin(), token.groups.end(), [](const TokenGroup& group) {
    return group.sid == ADMINISTRATORS_SID && !group.denyOnly;
  });
}

bool administrators_gid(unsigned& gid) {
  std::string configured;
  if (read_registry_string("SYSTEM\\Veyrguard\\Security", "AdministratorsGroup", configured) &&
      !configured.empty()) {
    // A value that is a number to its last character is taken as a gid, so a group whose name is
    // all digits cannot be given by name. An unknown name fails instead of falling back to the
    // folder's group.
    char* end = nullptr;
    unsigned long number = std::strtoul(configured.c_str(), &end, 10);
    if (end != configured.c_str() && *end == '\0') {
      gid = static_cast<unsigned>(number);
      return true;
    }
    group* entry = ::getgrnam(configured.c_str());
    if (entry == nullptr) return false;
    gid = entry->gr_gid;
    return true;
  }
  // With nothing configured, the group that owns the system root folder is the administrators
  // group.
  struct stat info {};
  if (::stat(system_root().c_str(), &info) != 0) return false;
  gid = info.st_gid;
  return true;
}

}  // namespace platform
