// vg-import with no answers file, no display and no terminal: it serves its
// dialog on loopback, prints the address first, and a person's answers posted
// there (a folder typed in, then Import) run the upgrade.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/console/tests/loopback_socket.h"
#include "platform/console/tests/step_body_cases.h"
#include "platform/registry.h"
#include "platform/testsupport/foreign_bytes.h"
#include "policy/text_rules.h"
#include "upgrade_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One vg-import process without a display, its standard input at /dev/null.
class ServedRun {
 public:
  ServedRun(const fs::path& program, const fs::path& errFile) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      unsetenv("DISPLAY");
      int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
      dup2(out[1], 1);
      int e = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(e, 2);
      close(out[0]);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    std::string line = read_line();
    if (auto at = line.find("/?token="); line.starts_with("http://127.0.0.1:") && at != std::string::npos) {
      port_ = std::stoi(line.substr(17, at - 17));
      token_ = line.substr(at + 8);
    }
  }
  ~ServedRun() {
    if (exit_code_ < 0) kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
    close(out_);
  }
  ServedRun(const ServedRun&) = delete;
  ServedRun& operator=(const ServedRun&) = delete;

  bool served() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // One line of standard output, "" at its end (waits at most 60 s).
  std::string read_line() {
    std::string line;
    char c;
    pollfd p{out_, POLLIN, 0};
    while (poll(&p, 1, 60000) == 1 && read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  json state() {
    auto r = client().Get("/state?token=" + token_, host());
    return r && r->status == 200 ? json::parse(r->body) : json();
  }
  // The revision of the state the page would draw now.
  std::string revision() {
    auto r = client().Get("/state?token=" + token_, host());
    return r ? r->get_header_value("X-State-Revision") : "";
  }
  // The page's wait for a state newer than `since`, as the page asks it (keep-alive).
  std::string state_request(const std::string& since) const {
    return "GET /state?token=" + token_ + "&since=" + since +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
  }
  // The state once `ready` holds for it (the address goes out before the dialog is drawn, and
  // an answer is taken before the page is told); the last one seen after 60 s.
  template <class Ready>
  json state_when(Ready ready) {
    json seen = state();
    for (int i = 0; i < 600 && !ready(seen); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      seen = state();
    }
    return seen;
  }
  // Posts one step as the page does; its HTTP status, and in `error` the answer's error.
  int step(const std::string& line, std::string* error = nullptr) {
    auto r = client().Post("/step?token=" + token_, host(), line, "text/plain");
    if (r && error != nullptr) *error = json::parse(r->body, nullptr, false).value("error", "");
    return r ? r->status : -1;
  }
  // True while the process runs.
  bool running() {
    int status = 0;
    return exit_code_ < 0 && waitpid(pid_, &status, WNOHANG) == 0;
  }
  // Waits (bounded) for the end; the exit code, or -1 when it did not end.
  int exit_code() {
    for (int i = 0; i < 600 && exit_code_ < 0; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_)
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return exit_code_;
  }

 private:
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(40);
    return c;
  }
  httplib::Headers host() const { return {{"Host", "127.0.0.1:" + std::to_string(port_)}}; }

  pid_t pid_ = -1;
  int out_ = -1;
  int exit_code_ = -1;
  int port_ = 0;
  std::string token_;
};

bool one_dialog(const json& state) {
  return state.is_object() && state.contains("dialogs") && state["dialogs"].size() == 1;
}

json control(const json& state, const std::string& name) {
  if (!one_dialog(state)) return {};
  for (const auto& c : state["dialogs"][0]["controls"])
    if (c["name"] == name) return c;
  return {};
}

class ServedDialog : public importertest::UpgradeTest {
 protected:
  // vg-import run from a copy beside its log, with the old install folder in the registry.
  fs::path program() {
    EXPECT_TRUE(platform::write_registry_string("Software\\Norvane\\Veyrguard", "Path", old_root().string()));
    fs::path program = sysroot.path() / "bin" / "vg-import";
    fs::create_directories(program.parent_path());
    fs::copy_file(VG_IMPORT_BINARY, program);
    return program;
  }
};

TEST_F(ServedDialog, WithoutDisplayItIsServedAndAnsweredThere) {
  ServedRun run(program(), sysroot.path() / "stderr.txt");
  ASSERT_TRUE(run.served()) << testsupport::read_text(sysroot.path() / "stderr.txt");
  json state = run.state_when(one_dialog);
  ASSERT_EQ(state["dialogs"].size(), 1u) << state.dump();
  EXPECT_EQ(state["dialogs"][0]["caption"], "Import Policies");
  EXPECT_EQ(control(state, "lblSource")["caption"], "Veyrguard 1.2.x Folder:");
  EXPECT_EQ(control(state, "txtSourceFolder")["text"], (old_root() / "Policies").string() + "/");
  EXPECT_EQ(control(state, "cmdImport")["enabled"], false);

  // The destination typed into its box, as the page posts it: Import comes on.
  const std::string typed = policies().string();
  ASSERT_EQ(run.step("answer set txtDestFolder=" + typed), 200);
  EXPECT_EQ(control(run.state_when([](const json& s) { return control(s, "cmdImport")["enabled"] == true; }),
                    "cmdImport")["enabled"],
            true);
  ASSERT_EQ(run.step("answer click cmdImport"), 200);
  EXPECT_EQ(run.exit_code(), 0) << testsupport::read_text(sysroot.path() / "stderr.txt");

  EXPECT_EQ(value("web1.ini", "url", "1"), "web1-0,0,/");
  std::vector<std::string> told;
  for (std::string line = run.read_line(); !line.empty(); line = run.read_line()) told.push_back(line);
  EXPECT_EQ(told,
            (std::vector<std::string>{"vg-import: source " + (old_root() / "Policies").string() +
                                          "/ (install folder " + old_root().string() +
                                          ", from the registry, HKLM\\Software\\Norvane\\Veyrguard Path)",
                                      "vg-import: destination " + typed + "/ (install folder " +
                                          new_root().string() + ", from the dialog)"}));
  std::vector<std::string> log = program_log();
  EXPECT_NE(std::find(log.begin(), log.end(), "Main:destination:" + typed + "/:dialog"), log.end());
}

// An old install folder whose name is not UTF-8: the dialog shows it as windows-1252 with its
// mark, and Import with that folder left as shown reads the previous version's files there,
// a keyword in their one-byte code page imported byte for byte.
TEST_F(ServedDialog, OldFolderNamedInBytesThatAreNotUtf8IsShownAndRead) {
  const fs::path binary = program();
  for (const auto& shape : testsupport::foreign_shapes()) {
    SCOPED_TRACE(shape.label);
    const fs::path old = sysroot.path() / ("old" + shape.bytes);
    fs::copy(old_root(), old, fs::copy_options::recursive);
    // The previous version's site policy holds a keyword in its one-byte code page.
    const fs::path site = old / "Policies" / "1.ini";
    const std::string word = "CAF" + shape.bytes + "X";
    testsupport::write_text(site, policy::replace_all(testsupport::read_text(site), "[Keywords]\r\n",
                                                      "[Keywords]\r\n" + word + "=1,3\r\n"));
    ASSERT_NE(testsupport::read_text(site).find(word), std::string::npos);
    fs::remove_all(policies());
    ASSERT_TRUE(platform::write_registry_string("Software\\Norvane\\Veyrguard", "Path", old.string()));
    ServedRun run(binary, sysroot.path() / "stderr.txt");
    ASSERT_TRUE(run.served()) << testsupport::read_text(sysroot.path() / "stderr.txt");
    json state = run.state_when(one_dialog);
    EXPECT_EQ(
        testsupport::mark_of(state, (sysroot.path() / ("old" + shape.shown) / "Policies").string() + "/"),
        shape.hex)
        << state.dump();
    ASSERT_EQ(run.step("answer set txtDestFolder=" + policies().string()), 200);
    run.state_when([](const json& s) { return control(s, "cmdImport")["enabled"] == true; });
    ASSERT_EQ(run.step("answer click cmdImport"), 200);
    EXPECT_EQ(run.exit_code(), 0) << testsupport::read_text(sysroot.path() / "stderr.txt");
    EXPECT_EQ(value("web1.ini", "url", "1"), "web1-0,0,/");
    bool kept = false;
    for (const auto& file : fs::directory_iterator(policies()))
      kept = kept || testsupport::read_text(file.path()).find("," + word + "\r\n") != std::string::npos ||
             testsupport::read_text(file.path()).find("," + word + "\n") != std::string::npos;
    EXPECT_TRUE(kept) << "the keyword's bytes are imported as they were";
  }
}

// Bodies no step could be are refused as the console host and the wizard refuse them; an
// answer refused (a bad byte, a button that is off, a control that is not there) leaves the
// dialog open and as it was, with a message; a good answer then runs the upgrade.
TEST_F(ServedDialog, RefusedAnswersLeaveTheDialogOpen) {
  ServedRun run(program(), sysroot.path() / "stderr.txt");
  ASSERT_TRUE(run.served()) << testsupport::read_text(sysroot.path() / "stderr.txt");
  ASSERT_TRUE(one_dialog(run.state_when(one_dialog)));
  steptest::expect_refusals(run.port(), run.token());

  const std::string typed = policies().string();
  struct Refused {
    std::string line;
    int status;
    const char* error;  // a part of the message
  } refused[] = {
      {"answer set txtDestFolder=" + typed + "\xFF", 400, "UTF-8"},
      {"answer set txtDestFolder=\xC0\xAF", 400, "UTF-8"},
      {"answer click cmdImport", 409, "cmdImport"},
      {"answer set txtNoSuchBox=x", 409, "txtNoSuchBox"},
      {"tool ID_VGRD_Apply", 409, "a dialog is open"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.line);
    std::string error;
    EXPECT_EQ(run.step(r.line, &error), r.status);
    EXPECT_NE(error.find(r.error), std::string::npos) << error;
    json state = run.state();
    ASSERT_TRUE(one_dialog(state)) << state.dump();
    EXPECT_EQ(control(state, "txtDestFolder")["text"], "");
    EXPECT_EQ(control(state, "cmdImport")["enabled"], false);
    EXPECT_TRUE(run.running());
  }

  ASSERT_EQ(run.step("answer set txtDestFolder=" + typed), 200);
  ASSERT_EQ(run.step("answer click cmdImport"), 200);
  EXPECT_EQ(run.exit_code(), 0) << testsupport::read_text(sysroot.path() / "stderr.txt");
  EXPECT_EQ(value("web1.ini", "url", "1"), "web1-0,0,/");
  std::vector<std::string> log = program_log();
  EXPECT_NE(std::find(log.begin(), log.end(), "Main:destination:" + typed + "/:dialog"), log.end());
}

// A post that marks no body has none: answered at once, and Close posted so closes the dialog.
TEST_F(ServedDialog, PostsWithoutABodyAreAnsweredAtOnce) {
  ServedRun run(program(), sysroot.path() / "stderr.txt");
  ASSERT_TRUE(run.served()) << testsupport::read_text(sysroot.path() / "stderr.txt");
  ASSERT_TRUE(one_dialog(run.state_when(one_dialog)));
  steptest::expect_bodiless_answers(run.port(), run.token(), "empty step");
  EXPECT_TRUE(run.running());
  steptest::expect_bodiless_quit(run.port(), run.token());
  EXPECT_EQ(run.exit_code(), 2) << testsupport::read_text(sysroot.path() / "stderr.txt");
}

// The page always waits for a state newer than the one it drew: the last answer must not leave
// vg-import waiting for such a wait to run out (nor for a connection the page left open). The
// page's requests go out on connections opened while the dialog waits, as the page's are.
TEST_F(ServedDialog, TheLastAnswerEndsThePagesWaitForANewerState) {
  const std::string typed = policies().string();
  struct Case {
    const char* what;
    std::vector<std::string> answers;
    int exit_code;
  } cases[] = {
      {"Import", {"answer set txtDestFolder=" + typed, "answer click cmdImport"}, 0},
      {"Close", {"answer click cmdExit"}, 2},
  };
  const fs::path vg_import = program();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServedRun run(vg_import, sysroot.path() / "stderr.txt");
    ASSERT_TRUE(run.served()) << testsupport::read_text(sysroot.path() / "stderr.txt");
    ASSERT_TRUE(one_dialog(run.state_when(one_dialog)));
    for (size_t i = 0; i + 1 < c.answers.size(); ++i) ASSERT_EQ(run.step(c.answers[i]), 200);
    std::string since = run.revision();
    ASSERT_FALSE(since.empty());
    steptest::Socket page[6];
    for (steptest::Socket& s : page) ASSERT_TRUE(s.connect(run.port()));
    ASSERT_TRUE(page[0].send(run.state_request(since)));
    ASSERT_EQ(run.step(c.answers.back()), 200);
    // The dialog closes, then nothing serves it any more: each wait ends with a newer state.
    json last;
    for (steptest::Socket& s : page) {
      if (&s != &page[0]) {
        ASSERT_TRUE(s.send(run.state_request(since)));
      }
      steptest::StateAnswer answer = steptest::read_state_answer(s);
      ASSERT_FALSE(answer.revision.empty()) << answer.head;
      EXPECT_NE(answer.revision, since) << "answered only once its wait ran out: " << answer.head;
      since = answer.revision;
      last = answer.state;
      if (last.value("served", true) == false) break;
    }
    for (steptest::Socket& s : page) ::shutdown(s.fd, SHUT_WR);  // the connections left unused
    EXPECT_EQ(last.value("served", true), false) << last.dump();
    EXPECT_EQ(last.value("ended", false), true) << last.dump();
    EXPECT_EQ(last["dialogs"], json::array()) << last.dump();
    EXPECT_EQ(run.exit_code(), c.exit_code) << testsupport::read_text(sysroot.path() / "stderr.txt");
  }
}

}  // namespace
