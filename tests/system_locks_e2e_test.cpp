// The system's lock files as its programs leave them: no other account can
// open one, a lock another process holds ends a wait with an error naming it,
// and the event bus without its lock never reports ready.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/metabase.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/scm/scm.h"
#include "platform/testsupport/lock_holder.h"
#include "platform/testsupport/scm_sysroot.h"
#include "tests/bus_fixture.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LockHolder;

// Used as user id, group id and only supplementary group alike, so the child in opened_by_nobody
// keeps no group of root's that a lock file's group bits could let in.
constexpr uid_t NOBODY = 65534;

struct Outcome {
  // Stays -1 when the command could not be started or did not exit normally, so it never equals an
  // expected 0.
  int exit = -1;
  std::string output;
};

// The command with its output, ended by `timeout` should it hang.
Outcome run(const std::string& command) {
  Outcome result;
  // The shell parses the command, so callers quote what needs it; stderr joins stdout because
  // popen hands back only stdout and the error texts are looked for in the output.
  FILE* pipe = ::popen(("timeout -s KILL 120 " + command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  int status = ::pclose(pipe);
  result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Which of `paths` the account `nobody` can open for reading (all it needs
// to take a lock): one character per path, 'y' or 'n'.
std::string opened_by_nobody(const std::vector<std::filesystem::path>& paths) {
  int answer[2];
  // An empty answer matches no expected string, so a failed pipe or fork cannot pass for "all
  // refused".
  if (::pipe(answer) != 0) return "";
  pid_t child = ::fork();
  if (child == 0) {
    gid_t groups[] = {NOBODY};
    // Groups and gid go first: once setuid has dropped root, the process may no longer change
    // them. _exit leaves the forked copy without running the test program's exit handlers or
    // flushing its buffers a second time.
    if (::setgroups(1, groups) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) _exit(99);
    for (const auto& path : paths) {
      int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      char byte = fd >= 0 ? 'y' : 'n';
      if (::write(answer[1], &byte, 1) != 1) _exit(98);
    }
    _exit(0);
  }
  ::close(answer[1]);
  // The parent's write end had to be closed first; the read loop ends only when no writer is left,
  // which is when the child exits.
  std::string result;
  char byte;
  while (::read(answer[0], &byte, 1) == 1) result += byte;
  ::close(answer[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that stopped early has its partial answer thrown away, so a short string is never
  // compared.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : "child failed";
}

// The line a service prints once it serves.
bool says_ready(const std::string& output) {
  // Only a whole line counts, at the start or after a newline: "already\n" does not match.
  return output.starts_with("ready\n") || output.find("\nready\n") != std::string::npos;
}

class SystemLocks : public testsupport::ScmSysrootTest {
 protected:
  std::filesystem::path root() const { return sysroot.path(); }
  std::filesystem::path registry_lock() const { return root() / "registry" / ".lock"; }
  std::filesystem::path scm_lock() const { return root() / "scm" / ".lock"; }
  std::filesystem::path metabase_lock() const { return root() / "metabase.xml.lock"; }
  std::filesystem::path bus_lock() const { return root() / "eventbus" / "zephrin.lock"; }
  std::filesystem::path policy() const { return root() / "policies" / "web0.ini"; }
  // The one profile lock in <root>/locks.
  std::filesystem::path profile_lock() const {
    // Directory order is unspecified, so this relies on a single entry. The folder must exist or
    // the iterator throws, hence the calls come after take_every_lock has written a profile.
    for (const auto& entry : std::filesystem::directory_iterator(root() / "locks")) return entry.path();
    return {};
  }

  Outcome registry_set(const std::string& text) {
    return run(std::string(VG_REGISTRY_BINARY) + " --sysroot " + root().string() +
               " set 'SOFTWARE\\Norvane' Probe " + text);
  }
  Outcome sc(const std::string& args) {
    return run(testsupport::sc_program() + " --sysroot " + root().string() + " " + args);
  }
  // Every lock taken once by the part of the system that owns it.
  void take_every_lock() {
    EXPECT_EQ(registry_set("1").exit, 0);
    EXPECT_TRUE(platform::profile_write(policy(), "Main", "Key", "1"));
    EXPECT_EQ(sc("list").exit, 0);
    std::string error;
    // Saving an empty metabase first gives the update below a file to work on.
    ASSERT_TRUE(platform::Metabase().save(platform::metabase_file(), error)) << error;
    EXPECT_TRUE(platform::update_metabase(
        platform::metabase_file(),
        [](platform::Metabase& m, std::string&) { return static_cast<bool>(m.ensure("LM/W3SVC")); }, error))
        << error;
    // Started and stopped again, so the bus's lock file is left behind but no longer held.
    e2e::WebhostProcess bus;
    ASSERT_TRUE(e2e::start_bus(bus, root(), error)) << error;
    EXPECT_EQ(bus.stop(), 0);
  }
};

TEST_F(SystemLocks, NoOtherAccountCanOpenALockFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to the account nobody needs root; not run as root";
  // Every folder open to all, so the lock files' own modes are what is tested;
  // one lock left 0644 by an older version.
  testsupport::write_text(registry_lock(), "");
  ::chmod(registry_lock().c_str(), 0644);
  // The registry lock already exists with mode 0644 here, so this run also has to tighten an
  // existing file, not just create one with the right mode.
  take_every_lock();
  // The control file is readable by all and lies in the same root: its 'y' proves the child could
  // reach the folder, so each 'n' comes from the lock file's own mode.
  std::filesystem::path control = root() / "control.txt";
  testsupport::write_text(control, "");
  ::chmod(control.c_str(), 0644);
  // The iterator does not yield the root itself, which is why it gets its own chmod afterwards.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root()))
    if (entry.is_directory()) ::chmod(entry.path().c_str(), 0755);
  ::chmod(root().c_str(), 0755);

  std::vector<std::filesystem::path> locks = {registry_lock(), profile_lock(), scm_lock(), metabase_lock(),
                                              bus_lock()};
  for (const auto& lock : locks) {
    struct stat info {};
    ASSERT_EQ(::stat(lock.c_str(), &info), 0) << lock << " was never made";
    // The mask picks the bits for others: 0660 gives 0, while 0644 would leave 4 and fail.
    EXPECT_EQ(info.st_mode & 0007, 0u) << lock;
  }
  locks.push_back(control);
  EXPECT_EQ(opened_by_nobody(locks), "nnnnny") << "registry, profile, scm, metabase, bus; control file";
}

TEST_F(SystemLocks, ALockHeldElsewhereEndsTheWaitWithAnErrorNamingIt) {
  take_every_lock();
  ::setenv("VEYRGUARD_LOCK_WAIT_MS", "300", 1);
  // The wait limit set above is in the environment, so it reaches both the programs started
  // through run and the platform calls made in this process.
  struct Row {
    const char* what;
    std::filesystem::path lock;
    std::function<std::string()> write;  // the error text; empty when it succeeded
  };
  const Row rows[] = {
      {"vg-registry set", registry_lock(),
       [&] {
         Outcome o = registry_set("2");
         return o.exit == 0 ? std::string() : o.output;
       }},
      {"vg-sc start", scm_lock(),
       [&] {
         Outcome o = sc("start NoSuchWait");
         return o.exit == 0 ? std::string() : o.output;
       }},
      {"a policy INI write", profile_lock(),
       [&] {
         // profile_write returns only a bool, so its error text is taken from stderr. The capture
         // is ended before either return, since a second one cannot begin while it is open.
         testing::internal::CaptureStderr();
         bool ok = platform::profile_write(policy(), "Main", "Key", "2");
         std::string said = testing::internal::GetCapturedStderr();
         return ok ? std::string() : said;
       }},
      {"a metabase update", metabase_lock(),
       [&] {
         std::string error;
         // What is printed here is dropped; this row is judged by the text handed back in `error`.
         testing::internal::CaptureStderr();
         bool ok = platform::update_metabase(
             platform::metabase_file(), [](platform::Metabase&, std::string&) { return true; }, error);
         testing::internal::GetCapturedStderr();
         return ok ? std::string() : error;
       }},
  };
  // Made while no lock is held, so the start in the second row names an existing service and only
  // the lock stands in its way.
  create_test_service("NoSuchWait");
  for (const Row& row : rows) {
    // Lives for one pass of the loop, so each row meets its own lock held and no other.
    LockHolder holder(row.lock);
    ASSERT_TRUE(holder.held()) << row.what;
    std::string error = row.write();
    // A write that went through returns an empty string, which fails this search too.
    EXPECT_NE(error.find(row.lock.string() + ": held by another process; gave up after 300 ms"),
              std::string::npos)
        << row.what << " said: " << error;
  }
  ::unsetenv("VEYRGUARD_LOCK_WAIT_MS");
  // The value differs from the 1 written at first and the refused 2, so reading back 3 shows that
  // this write landed.
  EXPECT_EQ(registry_set("3").exit, 0) << "every lock is free again";
  std::string value;
  EXPECT_TRUE(platform::read_registry_string("SOFTWARE\\Norvane", "Probe", value));
  EXPECT_EQ(value, "3");
}

TEST_F(SystemLocks, BusWithoutItsLockOrSocketFailsItsStartAndNeverReportsReady) {
  struct Row {
    const char* what;
    std::function<std::unique_ptr<LockHolder>()> take;  // what stands in the bus's way
    std::string said;                                   // a part of its output
  };
  const Row rows[] = {
      {"its lock held by another process", [this] { return std::make_unique<LockHolder>(bus_lock()); },
       bus_lock().string() + ": held by another process"},
      {"its socket's path taken by a folder",
       [this] {
         // A file below the socket's path turns that path into a folder. Nothing is locked, so the
         // null holder skips the check in the loop.
         testsupport::write_text(root() / "eventbus" / "isam" / "keep", "");
         return std::unique_ptr<LockHolder>();
       },
       "cannot listen on " + (root() / "eventbus" / "isam").string()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Kept until the pass ends, so the obstacle outlasts the bus's whole attempt to start.
    auto holder = row.take();
    if (holder) {
      ASSERT_TRUE(holder->held());
    }
    e2e::WebhostProcess bus;
    std::string error;
    // Launching must succeed even though the bus then fails; the failure is read from its exit
    // status and output.
    ASSERT_TRUE(e2e::start_bus(bus, root(), error, {}, false)) << error;
    // An exit status keeps only the low eight bits: 1066 - 4 * 256 = 42.
    EXPECT_EQ(bus.wait_exit(60s), 1066 & 0xff)
        << bus.output();  // the service-specific code, as an exit status
    EXPECT_FALSE(says_ready(bus.output())) << bus.output();
    EXPECT_NE(bus.output().find(row.said), std::string::npos) << bus.output();
    // Holds for both rows: no socket may appear beside the held lock, and the folder must not have
    // been replaced by one.
    EXPECT_FALSE(std::filesystem::is_socket(root() / "eventbus" / "isam")) << "no socket";
  }
}

}  // namespace
