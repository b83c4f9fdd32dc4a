// Runs vg-console as a real process for the tests.
#include "platform/console/tests/console_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/dispatch/create_object.h"

namespace consoletest {

namespace {

// Runs the console as a child process and hands its exit status and output back to the test. SetUp
// makes the folders and registers the control that run_script later names on the command line.
// run_script writes the script to a file and goes through run, which does the fork, the
// redirection and the wait. Output and logs are read from files under the test's sysroot, and a
// file that does not exist reads as empty text.
std::string slurp(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec) ? testsupport::read_text(p) : "";
}

}  // namespace

void ConsoleTest::SetUp() {
  std::filesystem::create_directories(root());
  std::filesystem::create_directories(out_dir());
  register_control("VG_Test.Control");
}

void ConsoleTest::register_control(const std::string& prog_id) {
  ASSERT_TRUE(dispatch::register_class(prog_id, VG_TEST_CONTROL, "VG_CreateTestControl"));
}

RunResult ConsoleTest::run(const std::vector<std::string>& args, const std::string& input, bool env_sysroot) {
  // Files stand in for pipes, so the parent can simply wait: no full pipe can block the child.
  auto dir = sysroot.path() / "run";
  std::filesystem::create_directories(dir);
  testsupport::write_text(dir / "stdin", input);
  RunResult r;
  pid_t pid = fork();
  if (pid == 0) {
    int in = open((dir / "stdin").c_str(), O_RDONLY);
    int out = open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Runs in the child, so the test process keeps its own variable.
    if (!env_sysroot) unsetenv("VEYRGUARD_SYSROOT");
    std::vector<char*> argv{const_cast<char*>(VG_CONSOLE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VG_CONSOLE, argv.data());
    // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied from
    // the test process; 127 is the shell's status for a command it cannot run.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // -1 cannot be mistaken for an exit status, which is 0 to 255.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(dir / "stdout");
  r.err = slurp(dir / "stderr");
  return r;
}

RunResult ConsoleTest::run_script(const std::string& script, std::vector<std::string> extra) {
  std::string text = script;
  for (size_t at; (at = text.find("$OUT")) != std::string::npos;) text.replace(at, 4, out_dir());
  auto file = sysroot.path() / "script.txt";
  testsupport::write_text(file, text);
  std::vector<std::string> args{
      "--sysroot",  sysroot.path().string(), "--control", "VG_Test.Control", "--root", root(), "--script",
      file.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return run(args);
}

std::string ConsoleTest::calls() const { return slurp(sysroot.path() / "testcontrol" / "calls.log"); }
std::string ConsoleTest::debug_log() const { return slurp(sysroot.path() / "console" / "debug.log"); }

}  // namespace consoletest
