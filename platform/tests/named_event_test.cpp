// Named events across threads and processes: reset rules, pulses, the
// signal-and-wait handshake, lifetime tied to open handles, access lists.
#include "platform/named_event.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/kernel_object_channel.h"
#include "platform/sysroot.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

// Tests named events whose state is shared by name between threads and processes under one system
// root. The tests are built around a handshake: one side signals REFRESH and waits on UPDATE in a
// single call, while the other side waits on REFRESH and pulses UPDATE. A pulse leaves nothing
// behind, so tests that pulse by hand first call wait_for_waiters to see the waiter registered.
// Child processes made by spawn report through exit codes, which exit_status collects. The later
// tests look at the files under the kernel folder and at what other accounts may open.
constexpr char REFRESH[] = "Global\\VEYRGUARD_REFRESH";
constexpr char UPDATE[] = "Global\\VEYRGUARD_UPDATE";

using Clock = std::chrono::steady_clock;

// The cast drops fractions of a millisecond, so a result of 120 means that at least 120 full
// milliseconds went by. The steady clock keeps the lower bounds in the tests valid when the system
// time is changed.
long elapsed_ms(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Polls until `count` threads wait on `event` (bounded, so a fault fails fast).
bool wait_for_waiters(HANDLE event, int count) {
  // 2000 rounds of 2 ms give the waiters at least 4 seconds to show up. The count has to match
  // exactly, so one waiter too many also ends in false.
  for (int i = 0; i < 2000; ++i) {
    if (platform::event_waiter_count(event) == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Runs `body` in a child process (single-threaded parent at fork) and
// returns its exit status.
template <typename Body>
pid_t spawn(Body body) {
  pid_t pid = ::fork();
  // _exit leaves without running exit handlers or flushing stdio buffers copied from the parent,
  // so the child cannot print the parent's test output a second time or carry on with the test
  // run.
  if (pid == 0) _exit(body());
  return pid;
}

int exit_status(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal is reported as 128 plus the signal number, for example 137 for
  // SIGKILL, so a crash cannot be taken for the exit code 0 that the tests expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The access list the filter builds: the process user, then everyone.
struct WorldAccess {
  // The buffers, the descriptor and the attributes lie in one object because attributes points
  // into it. It has to outlive the create calls that use it, and a copy would still point at the
  // descriptor of its source.
  alignas(8) unsigned char user[64];
  alignas(8) unsigned char world[16];
  // The bytes are used as an ACL through a cast, hence the alignment.
  alignas(8) unsigned char aclBytes[256];
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES attributes;
  explicit WorldAccess(bool grantWorld) {
    platform::build_user_sid(static_cast<unsigned>(::geteuid()), user);
    InitializeSid(world, &SECURITY_WORLD_SID_AUTHORITY, 1);
    auto* acl = reinterpret_cast<ACL*>(aclBytes);
    InitializeAcl(acl, sizeof aclBytes, ACL_REVISION);
    AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, user);
    // Without this second entry only the process user is on the list. That is the one difference
    // between the granted and the refused cases in the tests below.
    if (grantWorld) AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, world);
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    // The first flag marks the list as present. A descriptor without a list would not restrict
    // access at all, and the refused cases would have nothing to refuse.
    SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
    attributes = {sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
  }
};

// The base supplies sysroot; the objects' files lie in its kernel folder, where some tests inspect
// or damage them directly.
class NamedEventTest : public testsupport::SysrootTest {};

TEST_F(NamedEventTest, AutoResetEventStartsClearAndWakesOnePerSet) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, REFRESH);
  ASSERT_NE(event, nullptr);
  // The last error has to be read straight after the create call: a valid handle comes back for an
  // existing name too, and only this code tells a new object from ERROR_ALREADY_EXISTS.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(event));
  ASSERT_TRUE(SetEvent(event));  // a second set while signalled is not counted
  // The two sets above leave one signal. This wait takes it and thereby resets the event, so the
  // next one times out.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(NamedEventTest, PulseWithNobodyWaitingIsLost) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, UPDATE);
  ASSERT_NE(event, nullptr);
  ASSERT_TRUE(PulseEvent(event));
  // Waiting 50 ms instead of 0 also catches a pulse that would be delivered late.
  EXPECT_EQ(WaitForSingleObject(event, 50), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST_F(NamedEventTest, PulseOfAutoResetEventWakesExactlyOneWaiter) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, UPDATE);
  ASSERT_NE(event, nullptr);
  std::atomic<int> woken{0};
  auto waiter = [&] {
    // The time limit lets the waiter that the pulse does not choose return, so that both joins
    // finish and the count can be compared with 1.
    if (WaitForSingleObject(event, 300) == WAIT_OBJECT_0) ++woken;
  };
  std::thread a(waiter);
  std::thread b(waiter);
  // Both threads have to be waiting before the pulse. With only one there, a count of 1 would
  // prove nothing about the choice between two.
  ASSERT_TRUE(wait_for_waiters(event, 2));
  ASSERT_TRUE(PulseEvent(event));
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 1);
  // Neither the pulse nor the waiter that gave up may leave the event signalled.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST_F(NamedEventTest, WaitsEndAfterTheirTimeOut) {
  HANDLE refresh = CreateEventA(nullptr, FALSE, FALSE, REFRESH);
  HANDLE update = CreateEventA(nullptr, FALSE, FALSE, UPDATE);
  ASSERT_NE(refresh, nullptr);
  ASSERT_NE(update, nullptr);
  auto start = Clock::now();
  EXPECT_EQ(WaitForSingleObject(update, 120), WAIT_TIMEOUT);
  EXPECT_GE(elapsed_ms(start), 120);
  start = Clock::now();
  // Signals refresh first and then waits on update. Nobody pulses update here, so the full 120 ms
  // pass.
  EXPECT_EQ(SignalObjectAndWait(refresh, update, 120, TRUE), WAIT_TIMEOUT);
  EXPECT_GE(elapsed_ms(start), 120);
  // The refresh signal was given all the same and stays until taken.
  EXPECT_EQ(WaitForSingleObject(refresh, 0), WAIT_OBJECT_0);
  // A waiter that timed out must leave the count, because wait_for_waiters compares it exactly and
  // would otherwise be misled by waits long over.
  EXPECT_EQ(platform::event_waiter_count(update), 0);
  CloseHandle(refresh);
  CloseHandle(update);
}

// The listener pulses update the moment it takes refresh. If signalling and starting to wait were
// two separate steps, that pulse could fall between them and be lost. 200 rounds give such a gap
// many chances to show as an unanswered round.
TEST_F(NamedEventTest, SignalAndWaitNeverMissesAnImmediatePulse) {
  HANDLE refresh = CreateEventA(nullptr, FALSE, FALSE, REFRESH);
  HANDLE update = CreateEventA(nullptr, FALSE, FALSE, UPDATE);
  ASSERT_NE(refresh, nullptr);
  ASSERT_NE(update, nullptr);
  constexpr int ROUNDS = 200;
  std::thread listener([&] {
    for (int i = 0; i < ROUNDS; ++i) {
      // On a time-out the listener gives up, so a broken handshake ends in a failed count and not
      // in a join that hangs.
      if (WaitForSingleObject(refresh, 5000) != WAIT_OBJECT_0) return;
      PulseEvent(update);
    }
  });
  int answered = 0;
  for (int i = 0; i < ROUNDS; ++i) {
    if (SignalObjectAndWait(refresh, update, 5000, TRUE) == WAIT_OBJECT_0) ++answered;
  }
  listener.join();
  EXPECT_EQ(answered, ROUNDS);
  CloseHandle(refresh);
  CloseHandle(update);
}

TEST_F(NamedEventTest, AnotherProcessOpensAndAnswersTheHandshake) {
  WorldAccess access(true);
  HANDLE refresh = CreateEventA(&access.attributes, FALSE, FALSE, REFRESH);
  HANDLE update = CreateEventA(&access.attributes, FALSE, FALSE, UPDATE);
  ASSERT_NE(refresh, nullptr);
  ASSERT_NE(update, nullptr);
  // The child plays the management side: open both, signal and wait.
  pid_t child = spawn([] {
    // The child opens the objects by name and does not use handles inherited over the fork, so the
    // name lookup is tested as well.
    HANDLE r = OpenEventA(EVENT_ALL_ACCESS, TRUE, REFRESH);
    HANDLE u = OpenEventA(EVENT_ALL_ACCESS, TRUE, UPDATE);
    // Exit code 2 means an event could not be opened, 3 that the handshake was not answered, and 0
    // that it was.
    if (r == nullptr || u == nullptr) return 2;
    DWORD result = SignalObjectAndWait(r, u, 5000, TRUE);
    CloseHandle(r);
    CloseHandle(u);
    return result == WAIT_OBJECT_0 ? 0 : 3;
  });
  ASSERT_EQ(WaitForSingleObject(refresh, 5000), WAIT_OBJECT_0);
  // Taking refresh shows that the child has signalled. This check also requires its wait on update
  // to be visible from this process before the pulse is sent.
  ASSERT_TRUE(wait_for_waiters(update, 1));
  ASSERT_TRUE(PulseEvent(update));
  EXPECT_EQ(exit_status(child), 0);
  CloseHandle(refresh);
  CloseHandle(update);
}

TEST_F(NamedEventTest, OpenFailsWithNotFoundWhenMissingOrItsCreatorDied) {
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, REFRESH), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // The child leaves through _exit with its handle still open, so the end of the process has to
  // count as the end of that handle.
  pid_t child = spawn([] { return CreateEventA(nullptr, FALSE, FALSE, REFRESH) != nullptr ? 0 : 1; });
  ASSERT_EQ(exit_status(child), 0);  // exits without closing its handle
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, REFRESH), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // The dead object is gone: a new filter creates a fresh one.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, REFRESH);
  ASSERT_NE(event, nullptr);
  // ERROR_SUCCESS rather than ERROR_ALREADY_EXISTS shows that nothing of the dead child's object
  // was taken over.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(event);
  // The last close removes it.
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, REFRESH), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Three handles reach one object: the creator's, one from an open and one from a second create.
// Closing the creator's does not end it, and a signal set through one of the others is taken
// through the third.
TEST_F(NamedEventTest, ObjectLivesWhileAnyHandleIsOpen) {
  HANDLE created = CreateEventA(nullptr, FALSE, FALSE, UPDATE);
  HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, UPDATE);
  ASSERT_NE(opened, nullptr);
  HANDLE again = CreateEventA(nullptr, FALSE, FALSE, UPDATE);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(created);
  ASSERT_TRUE(SetEvent(again));
  EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
  CloseHandle(again);
  CloseHandle(opened);
  // All three handles are closed by now, so the name has to be gone.
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, UPDATE), nullptr);
}

TEST_F(NamedEventTest, WaiterWhoseProcessDiedDoesNotSwallowASignal) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, UPDATE);
  ASSERT_NE(event, nullptr);
  pid_t child = spawn([] {
    HANDLE e = OpenEventA(EVENT_ALL_ACCESS, FALSE, UPDATE);
    // There is no time limit, so the child is certain to be a registered waiter when it is killed.
    WaitForSingleObject(e, INFINITE);
    return 0;
  });
  ASSERT_TRUE(wait_for_waiters(event, 1));
  ::kill(child, SIGKILL);
  // Reaping the child first makes sure the process has ended before the event is set. The exit
  // code is of no interest here.
  exit_status(child);
  ASSERT_TRUE(SetEvent(event));
  // An auto-reset event hands its signal to one waiter. Had the dead child still counted as one,
  // the signal would be gone and this wait would time out.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(event);
}

TEST_F(NamedEventTest, NamesBelongToTheirSystemRoot) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, REFRESH);
  ASSERT_NE(event, nullptr);
  {
    // For the length of this block the other root is in force, so the same name leads to a
    // different, empty place. Afterwards the variable is pointed back at the fixture's root.
    testsupport::TempSysroot other;
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, REFRESH), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
  ::setenv("VEYRGUARD_SYSROOT", sysroot.path().c_str(), 1);
  HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, REFRESH);
  // The object was there all along; only the root used for the lookup had changed.
  EXPECT_NE(opened, nullptr);
  CloseHandle(opened);
  CloseHandle(event);
}

TEST_F(NamedEventTest, NamedMutexExistsBesideTheEvents) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "VeyrguardLogMutex");
  ASSERT_NE(mutex, nullptr);
  HANDLE opened = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "VeyrguardLogMutex");
  EXPECT_NE(opened, nullptr);
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "VeyrguardLogMutex"), nullptr);
  // Events and mutexes share one set of names. A name held by the other kind gives
  // ERROR_INVALID_HANDLE, while ERROR_FILE_NOT_FOUND would mean that the name is free.
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(opened);
  CloseHandle(mutex);
}

// The object's memory is its owner's alone whatever the access list and the
// umask; the list decides only whether other accounts get a channel to it.
TEST_F(NamedEventTest, ObjectFilesAreTheOwnersAloneAndTheAccessListDecidesTheChannel) {
  struct Case {
    bool grantWorld;
    bool channel;
  };
  const Case cases[] = {{true, true}, {false, false}};
  // With an empty umask no permission bits are filtered out, so the modes checked below must come
  // from the code that creates the files.
  mode_t oldMask = ::umask(0);
  for (const Case& c : cases) {
    WorldAccess access(c.grantWorld);
    HANDLE event = CreateEventA(&access.attributes, FALSE, FALSE, REFRESH);
    ASSERT_NE(event, nullptr);
    const std::filesystem::path kernel = sysroot.path() / "kernel";
    struct stat info {};
    // %5C is the encoded backslash, which turns the object name into a single file name without a
    // separator.
    ASSERT_EQ(::stat((kernel / "Global%5CVEYRGUARD_REFRESH").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << c.grantWorld;
    ASSERT_EQ(::stat((kernel / ".namespace.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(kernel.c_str(), &info), 0);
    // Other accounts may pass through the folder to reach a channel, but only the owner can create
    // or remove entries in it.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    const std::filesystem::path channel =
        kernel / platform::kernel::channel_file_name("Global%5CVEYRGUARD_REFRESH");
    EXPECT_EQ(std::filesystem::exists(channel), c.channel) << c.grantWorld;
    CloseHandle(event);
    // The channel has to go with the last handle, also so that the next case does not find the one
    // from this case.
    EXPECT_FALSE(std::filesystem::exists(channel));
  }
  ::umask(oldMask);
}

// A name whose file is not a whole object of the owner's (a damaged one, or
// one left world-writable by an earlier layout) gets a fresh object.
TEST_F(NamedEventTest, ADamagedOrForeignObjectFileIsReplacedByItsCreator) {
  const std::filesystem::path file = sysroot.path() / "kernel" / "Global%5CVEYRGUARD_REFRESH";
  HANDLE held = CreateEventA(nullptr, FALSE, FALSE, REFRESH);
  ASSERT_NE(held, nullptr);
  {
    // Opened without truncation, so the file keeps its length and only its first 40 bytes are
    // overwritten while held still refers to it.
    int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const char zeros[40] = {};
    ASSERT_EQ(::write(fd, zeros, sizeof zeros), static_cast<ssize_t>(sizeof zeros));
    ::close(fd);
  }
  EXPECT_FALSE(SetEvent(held));  // the damage is seen, not acted on
  HANDLE fresh = CreateEventA(nullptr, FALSE, FALSE, REFRESH);
  ASSERT_NE(fresh, nullptr);
  // The name is still in use through held, yet the create call must report a new object and not
  // ERROR_ALREADY_EXISTS.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  ASSERT_TRUE(SetEvent(fresh));
  HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, REFRESH);
  ASSERT_NE(opened, nullptr);
  // The signal set through fresh arrives through opened, so later opens find the replacement and
  // not the damaged object.
  EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
  CloseHandle(opened);
  CloseHandle(fresh);
  CloseHandle(held);

  // The second kind of damage is a file full of text, 1600 bytes where pointers take 8, which is
  // also made writable for everyone.
  testsupport::write_text(file, std::string(sizeof(void*) * 200, 'x'));
  ::chmod(file.c_str(), 0666);
  HANDLE replaced = CreateEventA(nullptr, FALSE, FALSE, REFRESH);
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(replaced);
}

// Needs root to play a second account.
TEST_F(NamedEventTest, OtherAccountOpensOnlyWhenTheWorldIsGranted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch accounts";
  ::chmod(sysroot.path().c_str(), 0755);
  struct Case {
    bool grantWorld;
    DWORD error;
  };
  const Case cases[] = {{true, ERROR_SUCCESS}, {false, ERROR_ACCESS_DENIED}};
  for (const Case& c : cases) {
    WorldAccess access(c.grantWorld);
    HANDLE event = CreateEventA(&access.attributes, FALSE, FALSE, UPDATE);
    ASSERT_NE(event, nullptr);
    pid_t child = spawn([] {
      // The group has to change first, because after setuid the process no longer has the right to
      // change it.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
      HANDLE e = OpenEventA(EVENT_ALL_ACCESS, FALSE, UPDATE);
      // The error code itself becomes the exit status. ERROR_ACCESS_DENIED is 5, so it fits and
      // stays apart from 10 for a failed account switch and 11 for a refused signal.
      if (e == nullptr) return static_cast<int>(GetLastError());
      return SetEvent(e) ? 0 : 11;
    });
    EXPECT_EQ(exit_status(child), static_cast<int>(c.error)) << c.grantWorld;
    if (c.grantWorld) {
      // The signal given by the other account has to reach the owner's handle to the same object.
      EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    }
    CloseHandle(event);
  }
}

// Connects to an object's channel as a raw socket (what a hostile local
// account can do without the API).
int connect_channel(const std::filesystem::path& kernel, const std::string& objectFile) {
  // A sequenced-packet socket keeps message boundaries, so each send arrives as one message of its
  // own.
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (kernel / platform::kernel::channel_file_name(objectFile)).string();
  // The address was zeroed and the last byte is left out of the copy, so the path stays
  // terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Another local account may signal and wait as the access list grants, but
// can neither take a lock the owner needs, nor write an object's memory, nor
// hold up the channel: the owner's create and close and the management
// side's handshake (from a third account) go on while it tries.
TEST_F(NamedEventTest, AnotherAccountCanNeitherHangNorBreakTheOwnersObjects) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch accounts";
  ::chmod(sysroot.path().c_str(), 0755);
  WorldAccess access(true);
  HANDLE refresh = CreateEventA(&access.attributes, FALSE, FALSE, REFRESH);
  HANDLE update = CreateEventA(&access.attributes, FALSE, FALSE, UPDATE);
  ASSERT_NE(refresh, nullptr);
  ASSERT_NE(update, nullptr);
  const std::filesystem::path kernel = sysroot.path() / "kernel";

  // The child sends one byte through the pipe once its connections are open and its signals are
  // given. The parent starts its own checks only after that byte has come.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t attacker = spawn([&] {
    ::close(ready[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
    // What it could touch directly: nothing.
    char opened = 0;
    for (const char* file : {".namespace.lock", "Global%5CVEYRGUARD_REFRESH", "Global%5CVEYRGUARD_UPDATE"}) {
      int fd = ::open((kernel / file).c_str(), O_RDONLY);
      if (fd >= 0) ++opened;
    }
    // This tries to add a file of its own to the folder, which has to fail like the opens above.
    if (::open((kernel / "squatted").c_str(), O_RDWR | O_CREAT, 0666) >= 0) ++opened;
    // Every connection it can get, held without a word; some with garbage.
    for (int i = 0; i < 100; ++i) {
      // The descriptors are kept open on purpose. Odd rounds go to the refresh channel and even
      // ones to the update channel, 50 tries each; the junk goes out in rounds 0, 10, 20 and so
      // on, thus to update.
      int fd = connect_channel(kernel, i % 2 ? "Global%5CVEYRGUARD_REFRESH" : "Global%5CVEYRGUARD_UPDATE");
      if (fd >= 0 && i % 10 == 0) ::send(fd, "junk", 4, MSG_NOSIGNAL);
    }
    // And signals as fast as it can: granted, and coalesced.
    HANDLE r = OpenEventA(EVENT_MODIFY_STATE, FALSE, REFRESH);
    for (int i = 0; i < 200 && r != nullptr; ++i) SetEvent(r);
    ::write(ready[1], &opened, 1);
    // Staying alive keeps the connections open until the parent kills the child.
    for (;;) ::pause();
  });
  ::close(ready[1]);
  char opened = -1;
  // The parent has closed its own write end, so if the child exits early the read returns 0 and
  // the test fails instead of blocking.
  ASSERT_EQ(::read(ready[0], &opened, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(opened, 0);

  // The owner's side: answering every refresh, and making and closing objects.
  std::atomic<bool> stop{false};
  std::atomic<int> reloads{0};
  std::thread listener([&] {
    while (!stop.load()) {
      // The short time limit makes the loop look at stop again even when no signal comes, so the
      // join below can finish.
      if (WaitForSingleObject(refresh, 50) == WAIT_OBJECT_0) {
        ++reloads;
        PulseEvent(update);
      }
    }
  });
  for (int i = 0; i < 3; ++i) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "VeyrguardLogMutex");
    EXPECT_NE(mutex, nullptr);
    EXPECT_TRUE(CloseHandle(mutex));
  }
  // The management side runs under a third account.
  pid_t manager = spawn([] {
    if (::setgid(65533) != 0 || ::setuid(65533) != 0) return 10;
    int failures = 0;
    for (int round = 0; round < 3; ++round) {
      HANDLE r = OpenEventA(EVENT_ALL_ACCESS, FALSE, REFRESH);
      HANDLE u = OpenEventA(EVENT_ALL_ACCESS, FALSE, UPDATE);
      // A failed open skips the wait and counts as one failure, so the exit status is the number
      // of failed rounds out of three.
      if (r == nullptr || u == nullptr || SignalObjectAndWait(r, u, 7000, TRUE) != WAIT_OBJECT_0) ++failures;
      if (r != nullptr) CloseHandle(r);
      if (u != nullptr) CloseHandle(u);
    }
    return failures;
  });
  EXPECT_EQ(exit_status(manager), 0);
  stop = true;
  listener.join();
  // This is a lower bound because signals from the first child may be answered as well.
  EXPECT_GE(reloads.load(), 3);
  ::kill(attacker, SIGKILL);
  // The child would pause forever, so it is killed and then reaped. This comes after the manager
  // has finished, so that the connections were held during all its rounds.
  exit_status(attacker);
  CloseHandle(refresh);
  CloseHandle(update);
}

TEST_F(NamedEventTest, HandleOpenedForWaitingOnlyCannotSignal) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, REFRESH);
  HANDLE waitOnly = OpenEventA(SYNCHRONIZE, FALSE, REFRESH);
  ASSERT_NE(waitOnly, nullptr);
  // The rights belong to the handle and not to the process: event, opened by the same process, may
  // signal, while this handle asked for waiting only.
  EXPECT_FALSE(SetEvent(waitOnly));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A null handle gives WAIT_FAILED, which callers can tell from an ordinary time-out.
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  CloseHandle(waitOnly);
  CloseHandle(event);
}

}  // namespace
