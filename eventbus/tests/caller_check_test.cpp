// The caller check at the bus socket with real credentials: children that
// drop to another user connect and read the answer to their frame.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "eventbus/bus_endpoint.h"
#include "eventbus/rpc_client_services.h"
#include "platform/registry.h"
#include "platform/testsupport/bus_client.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

constexpr unsigned NOBODY = 65534;

class CallerCheckTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take other credentials";
    // mkdtemp makes the root 0700: others could not even reach the socket.
    ::chmod(sysroot.path().c_str(), 0711);
  }

  // The reply status a child gets after `become` changed its credentials. The
  // child is forked before the endpoint's threads exist: a fork taken while
  // one of them held a lock would leave the child waiting on it for ever.
  int answer(unsigned administratorsGid, void (*become)()) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
      ::close(ready[1]);
      become();
      char go = 0;
      if (::read(ready[0], &go, 1) != 1) _exit(98);
      testsupport::BusClient client;
      // A refused caller is answered at accept and its connection closed: on
      // a busy machine that may come before its frame is sent, which then
      // fails, and the answer waiting for it is read all the same.
      client.send_frame(testsupport::make_bus_record("VGRD-FLT-42"));
      _exit(client.read_reply(std::chrono::seconds(60)) & 0xff);
    }
    ::close(ready[0]);
    eventbus::BusEndpoint endpoint(
        {}, [](const eventbus::BusEventRecord&) {},
        [administratorsGid](int fd) { return RpcSecurityCallback(fd, administratorsGid); });
    EXPECT_EQ(endpoint.Start(eventbus::bus_socket_path(), eventbus::bus_lock_path()),
              eventbus::BusEndpoint::StartResult::Listening);
    EXPECT_EQ(::write(ready[1], "g", 1), 1);
    ::close(ready[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    endpoint.Stop();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

void become_nobody_with_its_group() {
  gid_t groups[] = {NOBODY};
  if (::setgroups(1, groups) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) _exit(99);
}

void become_nobody_without_its_group() {
  if (::setgroups(0, nullptr) != 0 || ::setgid(12345) != 0 || ::setuid(NOBODY) != 0) _exit(99);
}

TEST_F(CallerCheckTest, CallerCarryingTheAdministratorsGroupIsAdmitted) {
  EXPECT_EQ(answer(NOBODY, become_nobody_with_its_group), 0);
}

TEST_F(CallerCheckTest, GroupListedButNotCarriedIsDenyOnlyAndRefused) {
  EXPECT_EQ(answer(NOBODY, become_nobody_without_its_group), 5);
}

TEST_F(CallerCheckTest, CallerOutsideTheGroupIsRefused) {
  EXPECT_EQ(answer(0, become_nobody_with_its_group), 5);
}

TEST_F(CallerCheckTest, RootIsAdmitted) {
  EXPECT_EQ(answer(12345, [] {}), 0);
}

TEST_F(CallerCheckTest, ConfiguredGroupComesFromTheRegistryElseTheSystemRootsGroup) {
  unsigned gid = 1;
  ASSERT_TRUE(platform::administrators_gid(gid));
  struct stat info {};
  ::stat(sysroot.path().c_str(), &info);
  EXPECT_EQ(gid, info.st_gid);
  ASSERT_TRUE(platform::write_registry_string("SYSTEM\\Veyrguard\\Security", "AdministratorsGroup", "65534"));
  ASSERT_TRUE(platform::administrators_gid(gid));
  EXPECT_EQ(gid, NOBODY);
}

}  // namespace
