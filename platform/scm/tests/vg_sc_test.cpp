// vg-sc from the shell: exit status 0 done, 1 refused with the code and its
// text, 2 usage error with nothing changed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "platform/registry.h"
#include "platform/scm/service_state.h"
#include "platform/testsupport/scm_sysroot.h"

namespace {

using testsupport::ScmSysrootTest;

// The status is the tool's exit code, or -1 if it did not exit normally; the output holds both
// standard output and standard error.
struct ToolRun {
  int status;
  std::string output;
};

// The command goes through a shell, which splits the arguments at blanks and removes quotes.
// Callers therefore quote whatever must arrive as one argument; the root is quoted here.
ToolRun vg_sc(const std::filesystem::path& root, const std::string& args) {
  std::string command = testsupport::sc_program() + " --sysroot '" + root.string() + "' " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  std::array<char, 4096> buffer;
  size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), got);
  // Closing the pipe waits for the command and yields a wait status, not an exit code, hence the
  // decoding below. The value -1 cannot be mistaken for one of the tool's own codes 0, 1 and 2.
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

using VgSc = ScmSysrootTest;

// One life cycle in which each step needs the state left by the one before: dep must be running
// for the refused stop of W3SVC, stopped before it is reconfigured, and deleted before the query
// that fails.
TEST_F(VgSc, CreateStartQueryStopDelete) {
  // The single quotes are the shell's; the double ones reach vg-sc.
  std::string bin = "--bin '\"" + testsupport::test_service_program() + "\" --ready-after 10'";
  EXPECT_EQ(vg_sc(sysroot.path(), "create W3SVC " + bin + " --start auto --ready report").status, 0);
  EXPECT_EQ(vg_sc(sysroot.path(), "create dep " + bin + " --depend W3SVC").status, 0);
  // Naming dep alone must also start W3SVC, as dep depends on it.
  ToolRun started = vg_sc(sysroot.path(), "start dep");
  EXPECT_EQ(started.status, 0) << started.output;
  ASSERT_TRUE(wait_for_state("dep", SERVICE_RUNNING));
  ToolRun listed = vg_sc(sysroot.path(), "enumdepend w3svc");
  EXPECT_NE(listed.output.find("SERVICE_NAME: dep"), std::string::npos) << listed.output;
  ToolRun refused = vg_sc(sysroot.path(), "stop W3SVC");
  EXPECT_EQ(refused.status, 1);
  // 1051 is the code for dependents still running: dep is up at this point, so W3SVC may not stop.
  EXPECT_NE(refused.output.find("1051"), std::string::npos) << refused.output;
  EXPECT_EQ(vg_sc(sysroot.path(), "stop dep").status, 0);
  ASSERT_TRUE(wait_for_state("dep", SERVICE_STOPPED));
  ToolRun queried = vg_sc(sysroot.path(), "query dep");
  EXPECT_NE(queried.output.find("STATE              : 1  STOPPED"), std::string::npos) << queried.output;
  EXPECT_EQ(vg_sc(sysroot.path(), "config dep --start disabled").status, 0);
  // Refused because the line before disabled the service.
  EXPECT_EQ(vg_sc(sysroot.path(), "start dep").status, 1);
  EXPECT_EQ(vg_sc(sysroot.path(), "delete dep").status, 0);
  ToolRun gone = vg_sc(sysroot.path(), "query dep");
  EXPECT_EQ(gone.status, 1);
  // 1060 is the code for a service that does not exist. The listing after it shows that deleting
  // dep left W3SVC in place.
  EXPECT_NE(gone.output.find("1060"), std::string::npos) << gone.output;
  EXPECT_NE(vg_sc(sysroot.path(), "list").output.find("W3SVC"), std::string::npos);
}

TEST_F(VgSc, CreateCompletesAKeyThatHoldsOnlyPublishedValues) {
  ASSERT_TRUE(
      platform::write_registry_string("SYSTEM\\CurrentControlSet\\Services\\NORVANEFMON", "INI", "/x"));
  // A key without a program reads as no service, so the query fails with the same code as for an
  // unknown name.
  ToolRun missing = vg_sc(sysroot.path(), "query NORVANEFMON");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("1060"), std::string::npos) << missing.output;
  EXPECT_EQ(vg_sc(sysroot.path(), "create NORVANEFMON --bin /bin/true --start demand").status, 0);
  EXPECT_EQ(vg_sc(sysroot.path(), "query norvanefmon").status, 0);
  // The first creation completed the key; now it is a full service and the name counts as taken.
  EXPECT_EQ(vg_sc(sysroot.path(), "create NORVANEFMON --bin /bin/true").status, 1) << "1073 the second time";
}

TEST_F(VgSc, UsageErrorsChangeNothing) {
  // The rows cover no command, an unknown command, a missing program, unknown values for --start
  // and --ready, a missing service name, and one argument too many. The rows with a valid program
  // would create a service if the bad option were noticed too late.
  for (const char* args : {"", "frobnicate x", "create x", "create x --bin /bin/true --start sometimes",
                           "create x --bin /bin/true --ready never", "start", "stop a b", "list extra"}) {
    EXPECT_EQ(vg_sc(sysroot.path(), args).status, 2) << args;
  }
  // No service is created in this test, so the branch must not exist at all, which shows that the
  // arguments are checked before anything is written.
  EXPECT_FALSE(std::filesystem::exists(sysroot.path() / "registry" / "HKLM" / "SYSTEM"));
}

// A program that dies on a signal once it has reported STOPPED crashed, whatever
// it reported: the shim's log names the signal and the query shows no clean end.
TEST_F(VgSc, AProgramThatDiesOnASignalAfterReportingStoppedReadsAsAborted) {
  // The first row is the normal case: reported code 0 and an ordinary end stay 0. In the others a
  // signal follows the STOPPED report and 1067 replaces the reported code, be it 0 or 1066. The
  // log text keeps both the signal and the replaced code.
  const struct {
    const char* options;
    const char* exitCode;
    const char* logged;
  } rows[] = {
      {"--dispatcher 0", "WIN32_EXIT_CODE    : 0  (0x0)", "the program ended; exit code 0\n"},
      {"--dispatcher 0 --signal-after-stop 11", "WIN32_EXIT_CODE    : 1067  (0x42b)",
       "the program ended on signal 11 (SIGSEGV) after it had reported STOPPED with exit code 0; exit code "
       "1067\n"},
      {"--dispatcher 1066 --signal-after-stop 9", "WIN32_EXIT_CODE    : 1067  (0x42b)",
       "the program ended on signal 9 (SIGKILL) after it had reported STOPPED with exit code 1066; exit code "
       "1067\n"},
  };
  int round = 0;
  for (const auto& row : rows) {
    // Each row gets its own service, crash0 to crash2, so no row can find its line in the log of
    // another.
    const std::string name = "crash" + std::to_string(round++);
    create_test_service(name, row.options);
    ToolRun started = vg_sc(sysroot.path(), "start " + name);
    ASSERT_EQ(started.status, 0) << started.output;
    ASSERT_TRUE(wait_for_state(name, SERVICE_RUNNING)) << row.options;
    ToolRun stopped = vg_sc(sysroot.path(), "stop " + name);
    // The stop itself must succeed in the signal rows too, as the program dies only after it has
    // reported STOPPED.
    EXPECT_EQ(stopped.status, 0) << stopped.output;
    ASSERT_TRUE(wait_for_state(name, SERVICE_STOPPED)) << row.options;
    ToolRun queried = vg_sc(sysroot.path(), "query " + name);
    EXPECT_NE(queried.output.find(row.exitCode), std::string::npos) << row.options << "\n" << queried.output;
    // Read as soon as STOPPED is seen, so the line about the program's end must already be in the
    // log by then.
    const std::string log = testsupport::read_text(platform::scm::log_file(name));
    EXPECT_NE(log.find("vg-scm-shim " + name + ": " + row.logged), std::string::npos) << row.options << "\n"
                                                                                      << log;
  }
}

}  // namespace
