// The read-side open: what stands in a file's place is refused at once and
// told once, through every reader built on it.
#include "platform/regular_file.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/profile.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

// Checks that opening for reading accepts regular files only, and that a refusal is reported once
// however many readers run into it. Each test puts something else at a path, reads it, and
// compares the messages gathered by the fixture's reporter. The low-level open, the whole-file
// read and the profile read must agree on the refusal. A successful read in between makes the next
// refusal news again.
class RegularFileTest : public testsupport::SysrootTest {
 protected:
  std::vector<std::string> told;
  // Declared after told because the callback appends to it: members are destroyed in reverse
  // order, so the reporter goes first.
  platform::ScopedRefusalReporter reporter{[this](const std::string& path, const std::string& kind) {
    told.push_back(platform::refusal_text(path, kind));
  }};
};

TEST_F(RegularFileTest, AnythingButAFileIsRefusedAtOnceAndToldOnce) {
  const std::string root = sysroot.path().string();
  const std::string fifo = root + "/fifo.ini", folder = root + "/folder.ini",
                    socketPath = root + "/socket.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::string path;
    int error;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {fifo, EINVAL, "a FIFO"}, {folder, EISDIR, "a folder"}, {"/dev/null", EINVAL, "a character device"}};
  for (const Case& c : cases) {
    told.clear();
    // Twice through each reader: every read is refused, the first tells it.
    for (int round = 0; round < 2; ++round) {
      // Cleared so that an error left by an earlier call cannot pass for this one's.
      errno = 0;
      // A plain blocking open of a FIFO without a writer would hang here.
      EXPECT_EQ(platform::open_regular_for_reading(c.path), -1) << c.path;
      EXPECT_EQ(errno, c.error) << c.path;
      std::string contents = "old";
      EXPECT_FALSE(platform::read_whole_file(c.path, contents)) << c.path;
      EXPECT_EQ(platform::profile_read(c.path, "S", "k", "default"), "default") << c.path;
    }
    // Two rounds through three readers make six refusals, yet only one message.
    EXPECT_EQ(told, std::vector<std::string>{c.path + " is " + c.kind + ", not a file: it is not read"});
  }
  ::close(listener);
}

TEST_F(RegularFileTest, FileReadBetweenTwoRefusalsIsToldAgainAndReadsBlocking) {
  const std::string path = (sysroot.path() / "web1.sts").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(platform::open_regular_for_reading(path), -1);
  ::unlink(path.c_str());
  testsupport::write_text(path, "[0-MINUTE]\r\n1=a:b:5\r\n");
  int fd = platform::open_regular_for_reading(path);
  ASSERT_GE(fd, 0);
  // The descriptor handed out must block on reads like an ordinary one, and it must not be
  // inherited across exec.
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
  ::unlink(path.c_str());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(platform::open_regular_for_reading(path), -1);
  // One message for each FIFO: the file read between them ended the first silence.
  EXPECT_EQ(told.size(), 2u);
}

}  // namespace
