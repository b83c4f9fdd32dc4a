// The web front-end's /step as a running vg-console serves it: bodies that
// are not UTF-8 or too long are refused with a short answer, and the host
// goes on taking steps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/console/tests/console_fixture.h"
#include "platform/console/tests/step_body_cases.h"

namespace consoletest {
namespace {

// vg-console --web on a loopback port of its choosing, stopped by pid.
class WebConsole {
 public:
  WebConsole(const std::string& sysroot, const std::string& root) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      std::vector<std::string> args{VG_CONSOLE, "--sysroot", sysroot, "--control",  "VG_Test.Control",
                                    "--root",   root,        "--web", "127.0.0.1:0"};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(VG_CONSOLE, argv.data());
      _exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (::poll(&p, 1, 60000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (auto at = line.find("/?token="); at != std::string::npos) {
      port_ = std::stoi(line.substr(line.rfind(':', at) + 1));
      token_ = line.substr(at + 8);
    }
  }
  ~WebConsole() {
    if (pid_ <= 0 || exit_code_ >= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 300; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  void signal(int number) const { ::kill(pid_, number); }
  // Waits (60 s at most) for the end; the exit code, or -1 when it did not end.
  int exit_code() {
    for (int i = 0; i < 600 && exit_code_ < 0; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_)
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return exit_code_;
  }
  // The page's wait for a state newer than the one of revision `since`.
  std::string state_request(const std::string& since) const {
    return "GET /state?token=" + token_ + "&since=" + since +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
  }

 private:
  pid_t pid_ = -1;
  int exit_code_ = -1;
  int port_ = 0;
  std::string token_;
};

TEST_F(ConsoleTest, WebStepRefusesBodiesThatAreNotUtf8OrTooLong) {
  WebConsole web(sysroot.path().string(), root());
  ASSERT_GT(web.port(), 0) << "vg-console --web gave no address";
  steptest::expect_refusals(web.port(), web.token());
  httplib::Client client("127.0.0.1", web.port());
  client.set_read_timeout(60);
  auto r = client.Post("/step?token=" + web.token(), "wait 10", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << "the host still takes steps: " << r->body;
  r = client.Post("/step?token=" + web.token(), "", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, R"({"error":"empty step","ok":false})");
}

// A post that marks no body has none: answered at once, and Close posted so ends the console.
TEST_F(ConsoleTest, WebPostsWithoutABodyAreAnsweredAtOnce) {
  WebConsole web(sysroot.path().string(), root());
  ASSERT_GT(web.port(), 0) << "vg-console --web gave no address";
  steptest::expect_bodiless_answers(web.port(), web.token(), "empty step");
  steptest::expect_bodiless_quit(web.port(), web.token());
  EXPECT_EQ(web.exit_code(), 0);
}

// The page always waits for a state newer than the one it drew. Close and SIGTERM answer that
// wait with a last state that says the console has ended, rather than leave the console waiting
// for the wait to run out. The page's requests go out on connections opened while it runs.
TEST_F(ConsoleTest, WebCloseAndSigtermEndThePagesWaitForANewerState) {
  for (bool close : {true, false}) {
    SCOPED_TRACE(close ? "Close" : "SIGTERM");
    WebConsole web(sysroot.path().string(), root());
    ASSERT_GT(web.port(), 0) << "vg-console --web gave no address";
    httplib::Client client("127.0.0.1", web.port());
    client.set_read_timeout(60);
    // Once started, the state the page would draw now.
    std::string since;
    for (int i = 0; i < 600 && since.empty(); ++i) {
      auto r = client.Get("/state?token=" + web.token());
      if (r && nlohmann::json::parse(r->body, nullptr, false).value("started", false))
        since = r->get_header_value("X-State-Revision");
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(since.empty()) << "the console never started";
    steptest::Socket page[4];
    for (steptest::Socket& s : page) ASSERT_TRUE(s.connect(web.port()));
    ASSERT_TRUE(page[0].send(web.state_request(since)));
    if (close)
      steptest::expect_bodiless_quit(web.port(), web.token());
    else
      web.signal(SIGTERM);
    nlohmann::json last;
    for (steptest::Socket& s : page) {
      if (&s != &page[0]) {
        ASSERT_TRUE(s.send(web.state_request(since)));
      }
      steptest::StateAnswer answer = steptest::read_state_answer(s);
      ASSERT_FALSE(answer.revision.empty()) << answer.head;
      EXPECT_NE(answer.revision, since) << "answered only once its wait ran out: " << answer.head;
      since = answer.revision;
      last = answer.state;
      if (last.value("ended", false)) break;
    }
    for (steptest::Socket& s : page) ::shutdown(s.fd, SHUT_WR);  // the connections left unused
    EXPECT_EQ(last.value("ended", false), true) << last.dump();
    EXPECT_EQ(last.value("served", true), false) << last.dump();
    EXPECT_EQ(web.exit_code(), 0);
  }
}

// The step that chooses a menu item is answered once the state no longer shows
// the menu, and a right click after it opens the menu again, round after round.
TEST_F(ConsoleTest, WebMenuChoiceIsAnsweredAfterTheMenuLeavesTheState) {
  WebConsole web(sysroot.path().string(), root());
  ASSERT_GT(web.port(), 0) << "vg-console --web gave no address";
  auto post = [&](const std::string& step) {
    httplib::Client client("127.0.0.1", web.port());
    client.set_read_timeout(60);
    auto r = client.Post("/step?token=" + web.token(), step, "text/plain");
    return r ? r->status : 0;
  };
  auto state = [&] {
    httplib::Client client("127.0.0.1", web.port());
    auto r = client.Get("/state?token=" + web.token());
    return nlohmann::json::parse(r ? r->body : "{}", nullptr, false);
  };
  ASSERT_EQ(post("expand root"), 200);
  for (int round = 1; round <= 3; ++round) {
    auto rightClick = std::async(std::launch::async, post, "rightclick A 0");
    bool shown = false;
    for (int i = 0; i < 600 && !shown; ++i) {
      auto s = state();
      shown = s.is_object() && s["dialogs"].size() == 1 && s["dialogs"][0]["kind"] == "menu";
      if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(shown) << "round " << round << ": no menu";
    ASSERT_EQ(post("menu Rename"), 200) << "round " << round;
    auto after = state();
    EXPECT_TRUE(after["dialogs"].empty()) << "round " << round << ": " << after["dialogs"].dump();
    EXPECT_EQ(rightClick.get(), 200) << "round " << round;
  }
}

}  // namespace
}  // namespace consoletest
