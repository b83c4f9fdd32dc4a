// The metabase is parsed once per version of the file: every kind of change
// (a locked update in this process or another, an edit in place that keeps
// the size, one whose times were set back) is seen by the next bind, and a
// write is never followed by a read of the version before it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/metabase.h"
#include "platform/metabase/adsi/tests/adsi_fixture.h"

namespace {

using adsi_test::AdsiTest;
namespace fs = std::filesystem;

constexpr const char* SITE = "IIS://localhost/W3Svc/1";

// Sets both file times back by a minute, so the parse is kept (a file
// changed within the last tick is parsed afresh at every bind anyway).
void age(const fs::path& file) {
  struct stat info;
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  struct timespec times[2] = {info.st_atim, info.st_mtim};
  times[0].tv_sec -= 60;
  times[1].tv_sec -= 60;
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

bool locked_update(const std::string& comment) {
  std::string error;
  return platform::update_metabase(
      platform::metabase_file(),
      [&](platform::Metabase& metabase, std::string&) {
        return metabase.find("LM/W3SVC/1").set("ServerComment", comment);
      },
      error);
}

// Rewrites the file in place with the comment replaced by one of the same length.
void edit_in_place(const std::string& from, const std::string& to, bool keepTimes) {
  ASSERT_EQ(from.size(), to.size());
  fs::path file = platform::metabase_file();
  struct stat before;
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  std::string text = testsupport::read_text(file);
  size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, from.size(), to);
  int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  ::close(fd);
  struct stat after;
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  if (keepTimes) {
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
}

struct Change {
  const char* name;
  std::function<void()> make;  // turns "Default Web Site" into "Changed Web Site" or "Other"
  const char* expected;
};

using AdsiCacheTest = AdsiTest;

TEST_F(AdsiCacheTest, EveryKindOfChangeIsSeenByTheNextBind) {
  const Change changes[] = {
      {"a locked update in this process", [] { ASSERT_TRUE(locked_update("Other")); }, "Other"},
      {"a locked update by another process (the web host)",
       [] {
         pid_t writer = ::fork();
         if (writer == 0) _exit(locked_update("Other") ? 0 : 1);
         int status = 0;
         ASSERT_EQ(::waitpid(writer, &status, 0), writer);
         ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
       },
       "Other"},
      {"an edit in place of the same size", [] { edit_in_place("Default", "Changed", false); },
       "Changed Web Site"},
      {"an edit in place of the same size, modification time put back",
       [] { edit_in_place("Default", "Changed", true); }, "Changed Web Site"},
      {"the file replaced by one of the same size",
       [] {
         std::string text = testsupport::read_text(platform::metabase_file());
         text.replace(text.find("Default"), 7, "Changed");
         testsupport::write_text(platform::metabase_file().string() + ".new", text);
         fs::rename(platform::metabase_file().string() + ".new", platform::metabase_file());
       },
       "Changed Web Site"},
  };
  auto comment = [&] { return dispatch::get(bind(SITE), "ServerComment").text(); };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    testsupport::write_text(platform::metabase_file(), adsi_test::METABASE);
    age(platform::metabase_file());
    // Twice: the second bind is served from the kept parse.
    ASSERT_EQ(comment(), "Default Web Site");
    ASSERT_EQ(comment(), "Default Web Site");
    change.make();
    EXPECT_EQ(comment(), change.expected);
  }
}

TEST_F(AdsiCacheTest, AWriteIsSeenByTheNextReadAtOnce) {
  age(platform::metabase_file());
  dispatch::ObjectRef site = bind(SITE);
  for (int i = 1; i <= 20; ++i) {
    std::string comment = "Comment " + std::to_string(i);
    dispatch::put(site, "ServerComment", comment);
    dispatch::call(site, "SetInfo");
    ASSERT_EQ(dispatch::get(bind(SITE), "ServerComment").text(), comment);
    // Another object bound before the write reads the new value after GetInfo.
    ASSERT_TRUE(locked_update("Outside " + std::to_string(i)));
    dispatch::call(site, "GetInfo");
    ASSERT_EQ(dispatch::get(site, "ServerComment").text(), "Outside " + std::to_string(i));
  }
}

TEST_F(AdsiCacheTest, AFileThatGoesAwayOrBreaksIsReportedNotServedFromBefore) {
  age(platform::metabase_file());
  bind(SITE);
  fs::remove(platform::metabase_file());
  dispatch::ObjectRef object;
  EXPECT_EQ(adsi::GetObject(SITE, object).number, adsi::hresult_from_win32(ERROR_FILE_NOT_FOUND));
  testsupport::write_text(platform::metabase_file(), adsi_test::METABASE);
  age(platform::metabase_file());
  bind(SITE);
  testsupport::write_text(platform::metabase_file(), "<Metabase><Key Name=\"LM\"");
  EXPECT_EQ(adsi::GetObject(SITE, object).number, adsi::hresult_from_win32(13));
}

}  // namespace
