// The process user's and the world's SIDs, the access check of an access
// list, and the version a system root plays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/named_event.h"
#include "platform/security.h"
#include "platform/testsupport/temp_sysroot.h"
#include "platform/version.h"

namespace {

TEST(SecurityTest, ProcessTokenNamesTheEffectiveUser) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD needed = 0;
  // The size query: with no buffer it must fail, and it leaves the required size in needed for the
  // real call.
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<unsigned char> buffer(needed);
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed));
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  EXPECT_EQ(platform::sid_text(sid), platform::user_sid_text(::geteuid()));
  EXPECT_EQ(platform::sid_text(sid), "S-1-5-21-0-0-0-" + std::to_string(::geteuid()));
  EXPECT_TRUE(CloseHandle(token));
  // The buffer is still large enough, so the closed token is what makes this fail.
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed));
}

TEST(SecurityTest, AccessListGrantsItsUsersAndTheWorld) {
  // Raw storage for a SID, aligned for the 32-bit numbers inside it.
  alignas(8) unsigned char world[16];
  ASSERT_TRUE(InitializeSid(world, &SECURITY_WORLD_SID_AUTHORITY, 1));
  *GetSidSubAuthority(world, 0) = SECURITY_WORLD_RID;
  EXPECT_EQ(platform::sid_text(world), "S-1-1-0");
  alignas(8) unsigned char user[32];
  platform::build_user_sid(1000, user);

  struct Case {
    bool withWorld;
    unsigned uid;
    DWORD granted;
  };
  // User 2000 has no entry of its own, so it gets access only through the world entry and nothing
  // without it.
  const Case cases[] = {
      {true, 1000, 0x1F0003}, {true, 2000, 0x1F0003}, {false, 1000, 0x1F0003}, {false, 2000, 0}};
  for (const Case& c : cases) {
    alignas(8) unsigned char bytes[128];
    auto* acl = reinterpret_cast<ACL*>(bytes);
    // An entry's structure ends in a DWORD that is the start of its SID, so that DWORD is
    // subtracted before the full SID lengths are added. The size has room for both entries even
    // when only one is added.
    DWORD size = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + GetLengthSid(user) +
                 GetLengthSid(world);
    ASSERT_TRUE(InitializeAcl(acl, size, ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, user));
    if (c.withWorld) {
      ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, world));
    }
    // GENERIC_ALL must grant the requested mask in full, not just the generic bit.
    EXPECT_EQ(platform::granted_access(acl, c.uid, 0x1F0003), c.granted) << c.withWorld << " " << c.uid;
    EXPECT_EQ(platform::world_granted(acl), c.withWorld);
  }
}

TEST(SecurityTest, AccessListRefusesAnEntryThatDoesNotFit) {
  alignas(8) unsigned char user[32];
  platform::build_user_sid(7, user);
  alignas(8) unsigned char bytes[64];
  auto* acl = reinterpret_cast<ACL*>(bytes);
  // Leaves 8 bytes after the header, too few for an entry's fixed part plus a SID. The refused
  // entry must not be counted.
  ASSERT_TRUE(InitializeAcl(acl, sizeof(ACL) + 8, ACL_REVISION));
  EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, user));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(acl->AceCount, 0);
}

class VersionTest : public testsupport::SysrootTest {};

TEST_F(VersionTest, SystemRootChoosesPlatformAndVersion) {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(info.dwMajorVersion, 5u);
  EXPECT_EQ(info.dwMinorVersion, 0u);

  ASSERT_TRUE(platform::configure_version(VER_PLATFORM_WIN32_NT, 4, 0));
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwMajorVersion, 4u);

  // Written straight to the file, with a comment, blanks around '=' and mixed case. It must
  // replace the 4.0 configured above at the next call.
  testsupport::write_text(sysroot.path() / "config" / "version.ini",
                          "; Windows 98\r\n[version]\r\nplatform = 1\r\nMajor=4\r\nMinor=10\r\n");
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
  EXPECT_EQ(info.dwMinorVersion, 10u);

  // Not the size of the structure, so the call must refuse it.
  info.dwOSVersionInfoSize = 100;
  EXPECT_FALSE(GetVersionExA(&info));
}

}  // namespace
