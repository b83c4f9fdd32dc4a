// The monitor threads on short cycles: whole files under concurrent writers
// and a stop, the replaced file's mode kept, many subkeys started and stopped.
#include "eventbus/central_policy_monitor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

#include "eventbus/program_start.h"
#include "eventbus/tests/bus_test_support.h"
#include "eventbus/uri_monitor.h"
#include "platform/atomic_file.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

using namespace std::chrono_literals;

// Runs the policy monitor on registry keys and files in a temporary system root, then the program
// starter on real processes. Each subkey pairs a source URI with a target file, and the keys are
// written before Start, because the thread count checked right after it has to match the number of
// subkeys. The starter's tests hand their running programs to a StartedPrograms, poll it until it
// holds none, and match the reported ends to their cases by label.
class CentralPolicyMonitorTest : public testsupport::SysrootTest {
 protected:
  void subkey(const std::string& name, const std::string& uri, const std::filesystem::path& file) {
    std::string key = std::string(eventbus::CENTRAL_POLICY_KEY) + "\\" + name;
    bustest::set_string(key, "Enabled", "1");
    bustest::set_string(key, "PolicyURI", uri);
    bustest::set_string(key, "PolicyFullFileName", file.string());
    bustest::set_string(key, "ProductName", "Veyrguard");
  }
};

TEST_F(CentralPolicyMonitorTest, ReadersSeeOnlyWholeFilesWithTheirModeKept) {
  // 16u << 20 is 16,777,216 bytes, large so that a write lasts long enough for a reader to meet it
  // half done. Each source repeats one letter, so a cut or mixed text equals none of the accepted
  // ones and counts as torn.
  const size_t size = 16u << 20;
  std::filesystem::path a = sysroot.path() / "a.ini", b = sysroot.path() / "b.ini";
  std::filesystem::path target = sysroot.path() / "policy.ini";
  testsupport::write_text(a, std::string(size, 'A'));
  testsupport::write_text(b, std::string(size, 'B'));
  testsupport::write_text(target, "old");
  ::chmod(target.c_str(), 0600);
  subkey("One", "FILE://" + a.string(), target);
  subkey("Two", "file://" + b.string(), target);
  CCentralPolicyMonitor monitor;
  monitor.SetCycle(20ms);
  ASSERT_TRUE(monitor.Start());
  EXPECT_EQ(monitor.ThreadCount(), 2u);
  int whole = 0, torn = 0;
  bool sawNew = false;
  auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until || !sawNew) {
    std::string text;
    if (!platform::read_whole_file(target, text)) continue;
    bool ok = text == "old" || text == std::string(size, 'A') || text == std::string(size, 'B');
    (ok ? whole : torn)++;
    sawNew = sawNew || text != "old";
    // A target that still reads "old" after 33 s in all ends the loop, and the sawNew check below
    // fails instead of the test hanging.
    if (std::chrono::steady_clock::now() > until + 30s) break;
  }
  EXPECT_TRUE(monitor.Stop());  // possibly in the middle of a write
  EXPECT_TRUE(sawNew);
  EXPECT_EQ(torn, 0) << whole << " whole reads";
  std::string text;
  ASSERT_TRUE(platform::read_whole_file(target, text));
  EXPECT_TRUE(text == std::string(size, 'A') || text == std::string(size, 'B'));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(CentralPolicyMonitorTest, ManySubkeysStartAndStopCleanly) {
  for (int i = 0; i < 32; ++i) {
    // The source is never created, so the threads have no policy to copy and the test is about
    // starting and stopping alone.
    subkey("Key" + std::to_string(i), "FILE://" + (sysroot.path() / "none.ini").string(),
           sysroot.path() / ("policy" + std::to_string(i) + ".ini"));
  }
  CCentralPolicyMonitor monitor;  // real 10 s cycles: the stop interrupts them
  ASSERT_TRUE(monitor.Init());
  ASSERT_TRUE(monitor.Start());
  EXPECT_EQ(monitor.ThreadCount(), 32u);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(monitor.Stop());
  EXPECT_EQ(monitor.ThreadCount(), 0u);
}

TEST_F(CentralPolicyMonitorTest, NoKeyStartsNoThread) {
  CCentralPolicyMonitor monitor;
  EXPECT_TRUE(monitor.Start());
  EXPECT_EQ(monitor.ThreadCount(), 0u);
  EXPECT_TRUE(monitor.Stop());
}

}  // namespace

namespace {

// Until every started program is reaped; the ends reported meanwhile.
struct End {
  std::string label;
  // The raw wait status, to be read through WIFEXITED and its kin: on Linux an exit with 3 is held
  // as 768.
  int status;
  std::string output;
};
std::vector<End> collect_all(eventbus::StartedPrograms& programs) {
  std::vector<End> ends;
  // 6000 rounds of 10 ms bound the wait to about 60 s. A program still running then is missing
  // from the result, which the caller's size check catches.
  for (int i = 0; i < 6000 && programs.Count() > 0; ++i) {
    programs.Collect([&](const std::string& label, int status, const std::string& output) {
      ends.push_back({label, status, output});
    });
    if (programs.Count() > 0) std::this_thread::sleep_for(10ms);
  }
  return ends;
}

TEST(ProgramStartTest, MissingProgramFailsWithItsReason) {
  eventbus::StartedProgram started;
  std::string why;
  EXPECT_FALSE(eventbus::start_detached({"/nonexistent/console", "/ufn", "Veyrguard"}, started, why));
  EXPECT_EQ(why, "No such file or directory");
  EXPECT_EQ(started.pid, -1);
}

TEST(ProgramStartTest, EachEndIsReportedWithItsStatusAndErrorOutput) {
  eventbus::StartedPrograms programs;
  struct Case {
    std::string script;
    // Compared only when signal is 0, so the -1 of the killed shell is never looked at.
    int exit;
    int signal;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"exit 0", 0, 0, ""},
      {"printf 'not saved: disk full\\n' >&2; exit 3", 3, 0, "not saved: disk full\n"},
      {"echo out; kill -9 $$", -1, 9, ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    eventbus::StartedProgram started;
    std::string why;
    ASSERT_TRUE(eventbus::start_detached({"/bin/sh", "-c", cases[i].script}, started, why)) << why;
    EXPECT_GE(started.errorOutput, 0);
    // Programs may end in any order, so the label carries the case's index: "1" leads back to the
    // script that exits with 3.
    programs.Add(started, std::to_string(i));
  }
  std::vector<End> ends = collect_all(programs);
  ASSERT_EQ(ends.size(), cases.size());
  for (const End& end : ends) {
    const Case& expected = cases[std::stoul(end.label)];
    if (expected.signal != 0) {
      EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == expected.signal) << end.label;
    } else {
      EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == expected.exit) << end.label;
    }
    EXPECT_EQ(end.output, expected.output) << end.label;  // its standard output is not taken
  }
}

TEST(ProgramStartTest, OutputIsOneLineThatNoByteCanBreak) {
  // The line ends between the two texts become a single " | " because the empty line is left out,
  // the tab turns into \x09, and the blanks at the end go.
  EXPECT_EQ(eventbus::output_as_one_line("not saved: x\r\n\nsecond\tline  \n"),
            "not saved: x | second\\x09line");
  // A backslash is doubled so that a real one can't be mistaken for the start of an escape; the
  // byte 0xff passes unchanged.
  EXPECT_EQ(eventbus::output_as_one_line("a\\b\x1b[2J\xff"), "a\\\\b\\x1b[2J\xff");
  EXPECT_EQ(eventbus::output_as_one_line("\n \n"), "");
}

}  // namespace
