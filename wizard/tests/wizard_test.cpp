// The page wizard end to end: vg-wizard runs as a process over a page folder the test writes,
// and its window is read and clicked through its loopback HTTP interface.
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
#include "platform/profile.h"
#include "platform/testsupport/foreign_bytes.h"
#include "platform/testsupport/temp_sysroot.h"
#include "wizard/wizard_server.h"
#include "wizard/wizard_settings.h"
#include "wizard/wizard_window.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A Windows bitmap of `width` x `height` pixels, 24 bits, rows padded to four bytes.
std::string bitmap(int width, int height) {
  // Width 3 needs 9 bytes and is padded to 12; width 5 needs 15 and is padded to 16.
  const int row = (width * 3 + 3) / 4 * 4;
  // The pixels start after a 14-byte file header and a 40-byte info header, 54 bytes together. A 3
  // x 2 picture takes 54 + 12 * 2 = 78 bytes.
  const int size = 54 + row * height;
  std::string b(size, '\0');
  // Writes the low byte first, as the format wants it: 78 in four bytes becomes 4E 00 00 00.
  auto put = [&](int at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  b[0] = 'B', b[1] = 'M';
  // File size, pixel offset, info header size, width and height; the next line sets one plane, 24
  // bits a pixel and the size of the pixel data. The remaining fields keep the zeros the string
  // was made with.
  put(2, size, 4), put(10, 54, 4), put(14, 40, 4), put(18, width, 4), put(22, height, 4);
  put(26, 1, 2), put(28, 24, 2), put(34, row * height, 4);
  for (int i = 54; i < size; ++i) b[i] = static_cast<char>(0x80);
  return b;
}

// One vg-wizard process: its URL (when it showed a window), its exit code and stderr.
class WizardRun {
 public:
  // Starts the wizard and blocks until it has printed its first line, closed its output or been
  // silent for a minute. root must exist by then, because the child creates stderr.txt in it. The
  // words are passed on as separate arguments, so {"pages    1"} reaches the program as one
  // argument with its blanks.
  WizardRun(const fs::path& root, std::vector<std::string> words) : err_file_(root / "stderr.txt") {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    std::vector<std::string> args{VG_WIZARD, "--root", root.string()};
    args.insert(args.end(), words.begin(), words.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      // Truncated on each start, so among runs over one root err() shows only the latest.
      int e = open(err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(e, 2);
      close(out[0]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv() fails. _exit() skips the exit handlers and stdio buffers that
      // the fork copied from the test program.
      _exit(127);
    }
    // With the parent's write end still open, read() would not report the end of the output, and a
    // run without a window would cost the whole poll timeout.
    close(out[1]);
    out_ = out[0];
    // The first line is the window's URL; none when the run ends without a window.
    std::string line;
    // Reading byte by byte stops right at the newline. The 60 second limit applies to one byte,
    // not to the whole line.
    char c;
    pollfd p{out_, POLLIN, 0};
    while (poll(&p, 1, 60000) == 1 && read(out_, &c, 1) == 1 && c != '\n') line += c;
    url_ = line;
    if (auto at = line.find("/?token="); at != std::string::npos) {
      port_ = std::stoi(line.substr(line.rfind(':', at) + 1));
      token_ = line.substr(at + 8);
    }
  }
  ~WizardRun() {
    // A negative exit code means the child has not been reaped yet. Once it has, its pid may
    // belong to another process and must not be signalled.
    if (exit_code_ < 0) kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
    close(out_);
  }
  bool shown() const { return port_ > 0; }
  const std::string& url() const { return url_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // Waits (bounded) for the end; the exit code, or -1 when it did not end.
  int exit_code() {
    // 600 rounds of 100 ms make about a minute. The code is kept, so a second call returns at once
    // instead of waiting for a child that is already reaped.
    for (int i = 0; i < 600 && exit_code_ < 0; ++i) {
      int status = 0;
      // A child ended by a signal counts as 128, whichever signal it was.
      if (waitpid(pid_, &status, WNOHANG) == pid_)
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return exit_code_;
  }
  std::string err() const { return testsupport::read_text(err_file_); }

  // An empty host sends the right Host header for this port; a test passes another one to see it
  // refused.
  httplib::Result get(const std::string& path, const std::string& host = "") {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(20);
    httplib::Headers headers{{"Host", host.empty() ? "127.0.0.1:" + std::to_string(port_) : host}};
    return client.Get(path, headers);
  }
  // Null when the request fails or its status is not 200.
  json state() {
    auto r = get("/state?token=" + token_);
    return r && r->status == 200 ? json::parse(r->body) : json();
  }
  // Posts a step; its HTTP status.
  int post(const std::string& path, const std::string& body) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(20);
    // Joins the token to a query that may exist already: "/leave?page=A" becomes
    // "/leave?page=A&token=...".
    auto r = client.Post(path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + token_, body,
                         "text/plain");
    // -1 means that no HTTP answer came at all, which no status can be mistaken for.
    return r ? r->status : -1;
  }
  int click(const std::string& control) { return post("/step", "answer click " + control); }

 private:
  fs::path err_file_;
  pid_t pid_ = -1;
  int out_ = -1;
  int exit_code_ = -1;
  std::string url_, token_;
  int port_ = 0;
};

class WizardTest : public testsupport::SysrootTest {
 protected:
  fs::path root() const { return sysroot.path() / "program"; }
  fs::path pages() const { return root() / "pages"; }
  fs::path ini() const { return pages() / "wizard.ini"; }
  void write_ini(const std::string& main) { testsupport::write_text(ini(), "[Main]\n" + main); }
  // Numbers the pages from 1, as the wizard does. The text names its page, so a test can tell
  // which file was served.
  void html_pages(int count) {
    for (int p = 1; p <= count; ++p)
      testsupport::write_text(pages() / wizard::page_file(p, false),
                              "<p id='text'>Page " + std::to_string(p) + "</p>");
  }
  // The default makes an absent key differ from one that is there but empty.
  std::string display() const { return platform::profile_read(ini(), "Main", "Display", "(missing)"); }
};

// Looks in the first dialog only, so the state must hold at least one. An unknown name gives null.
json control(const json& state, const std::string& name) {
  for (const auto& c : state["dialogs"][0]["controls"])
    if (c["name"] == name) return c;
  return {};
}
// The same lookup among the widgets, which the state lists apart from the controls.
json widget(const json& state, const std::string& name) {
  for (const auto& w : state["dialogs"][0]["widgets"])
    if (w["name"] == name) return w;
  return {};
}

// The first word is the folder and the second the show flag; a further word is ignored. Any
// non-zero number and "true" in any case mean show. A word that is neither a number nor true or
// false, and "inf" as well, counts as false and leaves a note.
TEST(WizardWords, CommandLineFlagsAndPageNames) {
  struct Case {
    const char* line;
    bool parsed;
    const char* folder;
    bool show;
    bool noted;
  } cases[] = {
      {"", false, "", false, false},
      {"   ", false, "", false, false},
      {"pages", true, "pages", false, false},
      {"pages    1", true, "pages", true, false},
      {"  pages  0  x", true, "pages", false, false},
      {"pages -1", true, "pages", true, false},
      {"pages TRUE", true, "pages", true, false},
      {"pages false", true, "pages", false, false},
      {"pages 2.5", true, "pages", true, false},
      {"pages yes", true, "pages", false, true},
      {"pages inf", true, "pages", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto line = wizard::parse_command_line(c.line);
    ASSERT_EQ(line.has_value(), c.parsed);
    // A line without a folder has no result to look into.
    if (!line) continue;
    EXPECT_EQ(line->folder, c.folder);
    EXPECT_EQ(line->show, c.show);
    EXPECT_EQ(!line->note.empty(), c.noted);
  }
  // Page numbers are padded to at least two digits; 9, 10 and 123 cover both sides of that width.
  EXPECT_EQ(wizard::page_file(9, false), "step09.html");
  EXPECT_EQ(wizard::page_file(10, false), "step10.html");
  EXPECT_EQ(wizard::page_file(3, true), "step03.bmp");
  EXPECT_EQ(wizard::page_file(123, true), "step123.bmp");
  // The blank, #, % and ? are encoded while the slashes stay, so the path keeps its folders.
  EXPECT_EQ(wizard::file_url("/opt/my app/a#b%c?d/step01.html"),
            "file:///opt/my%20app/a%23b%25c%3Fd/step01.html");
}

TEST(WizardWords, BitmapsAreCheckedBeforeTheyShow) {
  testsupport::TempSysroot root;
  testsupport::write_text(root.path() / "good.bmp", bitmap(3, 2));
  // Twenty bytes keep the BM mark and the file size but stop inside the 54 bytes of headers.
  testsupport::write_text(root.path() / "short.bmp", bitmap(3, 2).substr(0, 20));
  testsupport::write_text(root.path() / "text.bmp", "<html>not a picture</html>");
  EXPECT_TRUE(wizard::bitmap_loads(root.path() / "good.bmp"));
  EXPECT_FALSE(wizard::bitmap_loads(root.path() / "short.bmp"));
  EXPECT_FALSE(wizard::bitmap_loads(root.path() / "text.bmp"));
  EXPECT_FALSE(wizard::bitmap_loads(root.path() / "missing.bmp"));
}

// Start-up: what shows, what ends with which code and message, and what Display is after.
TEST_F(WizardTest, StartUpTable) {
  // Each row starts one wizard. Display is expected to be 0 after any window that showed, whatever
  // it was before, and unchanged after a run without one.
  struct Case {
    const char* name;
    const char* ini;  // null: no settings file
    std::vector<std::string> words;
    bool window;
    int code;
    const char* message;  // in stderr
    const char* display_after;
  } cases[] = {
      {"no command line", "NumPages=1\n", {}, false, 1, "No command line paramaters.", "(missing)"},
      {"no settings file", nullptr, {"pages"}, false, 1, "Cannot locate settings file.", "(missing)"},
      {"flag 0, Display 0", "NumPages=2\nDisplay=0\n", {"pages", "0"}, false, 0, "", "0"},
      {"blank runs", "NumPages=2\nDisplay=0\n", {"pages    0"}, false, 0, "", "0"},
      {"blank runs show", "NumPages=2\nDisplay=0\n", {"  pages   1 "}, true, 0, "", "0"},
      {"Display missing", "NumPages=2\n", {"pages"}, true, 0, "", "0"},
      {"Display True", "NumPages=2\nDisplay=True\n", {"pages", "false"}, true, 0, "", "0"},
      {"flag yes", "NumPages=2\nDisplay=0\n", {"pages", "yes"}, false, 0, "taken as False", "0"},
      {"Display maybe", "NumPages=2\nDisplay=maybe\n", {"pages"}, true, 0, "taken as True", "0"},
      {"NumPages missing", "Display=1\n", {"pages"}, false, 1, "Invalid page count in settings file.", "1"},
      {"NumPages text", "NumPages=three\nDisplay=1\n", {"pages"}, false, 1, "Invalid page count", "1"},
      {"NumPages 0", "NumPages=0\nDisplay=1\n", {"pages"}, false, 1, "Invalid page count", "1"},
      {"NumPages -2", "NumPages=-2\nDisplay=1\n", {"pages"}, false, 1, "Invalid page count", "1"},
      {"NumPages 40000", "NumPages=40000\nDisplay=1\n", {"pages"}, false, 1, "Invalid page count", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The wizard writes to the settings file, so a row must not find what the row before it left
    // behind.
    fs::remove_all(pages());
    fs::create_directories(pages());
    if (c.ini) write_ini(c.ini);
    html_pages(2);
    WizardRun run(root(), c.words);
    EXPECT_EQ(run.shown(), c.window);
    // Only a wizard with a window has a server to ask, and it has to be told to quit, or
    // exit_code() would wait in vain.
    if (run.shown()) {
      EXPECT_EQ(run.state()["dialogs"][0]["name"], "frmMain");
      EXPECT_EQ(run.post("/quit", ""), 200);
    }
    // Comes before the checks of stderr and Display, since both are complete only once the process
    // has ended.
    EXPECT_EQ(run.exit_code(), c.code);
    // An empty message is found at position 0, so rows without one pass here.
    EXPECT_NE(run.err().find(c.message), std::string::npos) << run.err();
    // A wizard that shows nothing says why, in its last line.
    if (!c.window && c.code == 0) {
      const std::string err = run.err();
      // Starting two before the end skips the final newline, so the search finds the one before
      // the last line. In "a\nbc\n" it starts at 3, finds 1 and gives 2, where "bc" begins. With a
      // single line npos + 1 wraps to 0, the start of the text.
      const size_t last = err.rfind('\n', err.size() - 2) + 1;
      // 40 is the length of the expected text. The settings path after it differs from run to run,
      // so it is left out of the comparison.
      EXPECT_EQ(err.compare(last, 40, "vg-wizard: not shown: Display is off in "), 0) << err;
      EXPECT_NE(err.find("folder word pages\n", last), std::string::npos) << err;
    }
    EXPECT_EQ(display(), c.display_after);
  }
}

TEST_F(WizardTest, ButtonsWalkThePagesAndFinishEnds) {
  write_ini("Title=Getting started\nNumPages=3\n");
  html_pages(3);
  WizardRun run(root(), {"pages"});
  ASSERT_TRUE(run.shown());
  auto s = run.state();
  EXPECT_EQ(s["title"], "Getting started");
  EXPECT_EQ(control(s, "cmdBack")["caption"], "< &Back");
  EXPECT_FALSE(control(s, "cmdBack")["enabled"]);
  EXPECT_EQ(control(s, "cmdNext")["caption"], "&Next >");
  EXPECT_TRUE(control(s, "cmdNext")["default"]);
  EXPECT_EQ(control(s, "cmdCancel")["caption"], "Cancel");
  EXPECT_EQ(control(s, "chkNoConfirm")["caption"], "&Do not display this wizard in the future.");
  EXPECT_EQ(widget(s, "WebBrowser1")["src"], "/page/step01.html");
  EXPECT_FALSE(widget(s, "Picture2")["visible"]);

  // Each entry holds a click and the state expected after it. The walk goes from page 1 to 3, back
  // to 1, over the checkbox, which leaves the page alone, and to 3 again. Back is off only on page
  // 1, and Next turns into Finish only on page 3.
  struct Step {
    const char* click;
    int page;
    bool back;
    const char* next;
  } steps[] = {{"cmdNext", 2, true, "&Next >"},       {"cmdNext", 3, true, "&Finish"},
               {"cmdBack", 2, true, "&Next >"},       {"cmdBack", 1, false, "&Next >"},
               {"chkNoConfirm", 1, false, "&Next >"}, {"cmdNext", 2, true, "&Next >"},
               {"cmdNext", 3, true, "&Finish"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.click);
    EXPECT_EQ(run.click(step.click), 200);
    s = run.state();
    EXPECT_EQ(s["page"], step.page);
    EXPECT_EQ(control(s, "cmdBack")["enabled"], step.back);
    EXPECT_EQ(control(s, "cmdNext")["caption"], step.next);
    EXPECT_NE(widget(s, "WebBrowser1")["url"].get<std::string>().find(wizard::page_file(step.page, false)),
              std::string::npos);
  }
  // A well-formed click on a control the window lacks is a conflict, 409; a step that is not
  // understood is a bad request, 400. Neither ends the wizard, as the Finish after them shows.
  EXPECT_EQ(run.click("cmdBogus"), 409);
  EXPECT_EQ(run.post("/step", "tool ID_X"), 400);
  EXPECT_EQ(run.click("cmdNext"), 200);  // Finish
  EXPECT_EQ(run.exit_code(), 0);
  // The box was clicked once on the way, yet Display ends at 0 just as in the StartUpTable rows
  // that leave it alone.
  EXPECT_EQ(display(), "0");
}

// The page's comings and goings as a browser makes them: a reload asks for its new document
// before the old page's beacon says it went, and the new page's first state keeps the wizard
// where it was; the last page going is Cancel.
TEST_F(WizardTest, AReloadKeepsTheWizardAndTheLastPageGoingCancels) {
  write_ini("NumPages=3\n");
  html_pages(3);
  WizardRun run(root(), {"pages"});
  ASSERT_TRUE(run.shown());
  // Asks with the token added, by the same joining rule as post(), and gives -1 when no answer
  // came.
  auto status = [&](const std::string& path) {
    auto r = run.get(path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + run.token());
    return r ? r->status : -1;
  };
  ASSERT_EQ(status("/"), 200);
  // The page parameter names the browser page that asks, so that a later /leave can say which one
  // went.
  ASSERT_EQ(status("/state?page=A"), 200);
  ASSERT_EQ(run.click("cmdNext"), 200);
  ASSERT_EQ(status("/"), 200);  // the reload's document
  // Page A goes while the new document has been fetched but has not yet asked for its state. The
  // wizard must not take this for the last page going.
  ASSERT_EQ(run.post("/leave?page=A", ""), 200);
  ASSERT_EQ(status("/state?page=B"), 200);
  EXPECT_EQ(run.click("cmdNext"), 200) << "the wizard runs on after the reload";
  // One Next before the reload and one after it lead from page 1 to 3, so the reload did not send
  // the wizard back to its start.
  EXPECT_EQ(run.state()["page"], 3);
  // No other page is open or on its way now, so this leave ends the wizard with code 0.
  ASSERT_EQ(run.post("/leave?page=B", ""), 200);
  EXPECT_EQ(run.exit_code(), 0);
}

// A title and a page folder whose bytes are not UTF-8: the window shows the title as
// windows-1252 with its mark, serves the folder's pages, and its settings keep the title's bytes.
TEST_F(WizardTest, TitleAndFolderInBytesThatAreNotUtf8AreShownAndKept) {
  for (const auto& shape : testsupport::foreign_shapes()) {
    SCOPED_TRACE(shape.label);
    // The same bytes go into the folder name and the title, so one run covers both the file access
    // and the display. The files are written by hand here because html_pages() uses the plain
    // pages folder.
    const std::string folder = "pages" + shape.bytes;
    const fs::path settings = root() / folder / "wizard.ini";
    testsupport::write_text(settings, "[Main]\nTitle=Caf" + shape.bytes + "\nNumPages=1\n");
    testsupport::write_text(root() / folder / wizard::page_file(1, false), "<p>one</p>");
    WizardRun run(root(), {folder});
    ASSERT_TRUE(run.shown()) << run.err();
    auto s = run.state();
    EXPECT_EQ(s["title"], "Caf" + shape.shown);
    EXPECT_EQ(testsupport::mark_of(s, "Caf" + shape.shown), shape.hex);
    // Asks for the page with the token as the first path segment instead of in the query, giving
    // /<token>/page/step01.html.
    auto page = run.get("/" + run.token() + widget(s, "WebBrowser1")["src"].get<std::string>());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, "<p>one</p>");
    EXPECT_EQ(run.click("cmdNext"), 200);  // Finish
    EXPECT_EQ(run.exit_code(), 0);
    // The run has written Display into this same file, so this shows that the write kept the
    // title's bytes and did not store the form shown in the window.
    EXPECT_EQ(platform::profile_read(settings, "Main", "Title", ""), "Caf" + shape.bytes);
    EXPECT_EQ(platform::profile_read(settings, "Main", "Display", ""), "0");
  }
}

TEST_F(WizardTest, OnePageWizardOffersFinishAtOnceAndCancelEnds) {
  write_ini("NumPages=1\n");
  html_pages(1);
  {
    // The block ends this wizard before the second one starts over the same folder.
    WizardRun run(root(), {"pages", "1"});
    ASSERT_TRUE(run.shown());
    auto s = run.state();
    // The only page is also the last one, so Next is Finish from the start and there is nothing to
    // go back to.
    EXPECT_EQ(control(s, "cmdNext")["caption"], "&Finish");
    EXPECT_FALSE(control(s, "cmdBack")["enabled"]);
    EXPECT_EQ(run.click("cmdNext"), 200);
    EXPECT_EQ(run.exit_code(), 0);
  }
  // The first run left Display at 0, so it is the word 1 that makes this window show.
  WizardRun run(root(), {"pages", "1"});
  ASSERT_TRUE(run.shown());
  EXPECT_EQ(run.click("cmdCancel"), 200);
  EXPECT_EQ(run.exit_code(), 0);
}

TEST_F(WizardTest, StepRefusesBodiesThatAreNotUtf8OrTooLong) {
  write_ini("NumPages=2\n");
  html_pages(2);
  WizardRun run(root(), {"pages", "2"});
  ASSERT_TRUE(run.shown());
  steptest::expect_refusals(run.port(), run.token());
  // C3 A9 is a valid UTF-8 sequence, so the body is accepted as text and fails only at the lookup
  // of the control.
  EXPECT_EQ(run.post("/step", "answer click \xC3\xA9"), 409)
      << "UTF-8 reaches the window, which has no such control";
  // Back is off only on the first page, so the wizard still stands there.
  EXPECT_EQ(control(run.state(), "cmdBack")["enabled"], false) << "no refused body moved the wizard";
  EXPECT_EQ(run.click("cmdNext"), 200);
  EXPECT_EQ(run.click("cmdCancel"), 200);
  EXPECT_EQ(run.exit_code(), 0);
}

// A post that marks no body has none: answered at once, and Close posted so ends the wizard.
TEST_F(WizardTest, PostsWithoutABodyAreAnsweredAtOnce) {
  write_ini("NumPages=2\n");
  html_pages(2);
  WizardRun run(root(), {"pages", "2"});
  ASSERT_TRUE(run.shown());
  steptest::expect_bodiless_answers(run.port(), run.token(), "the wizard takes");
  // Comes last because it ends the wizard; exit_code() then only has to collect the process.
  steptest::expect_bodiless_quit(run.port(), run.token());
  EXPECT_EQ(run.exit_code(), 0);
}

TEST_F(WizardTest, TwelvePagesNameStepNineAndStepTen) {
  write_ini("NumPages=12\n");
  html_pages(12);
  WizardRun run(root(), {"pages"});
  ASSERT_TRUE(run.shown());
  // Eight clicks lead from page 1 to page 9, the last one whose name needs a leading zero. The
  // next click crosses to step10.
  for (int i = 1; i < 9; ++i) ASSERT_EQ(run.click("cmdNext"), 200);
  EXPECT_EQ(widget(run.state(), "WebBrowser1")["src"], "/page/step09.html");
  ASSERT_EQ(run.click("cmdNext"), 200);
  auto s = run.state();
  EXPECT_EQ(widget(s, "WebBrowser1")["src"], "/page/step10.html");
  // Fetching the page as well shows that the name in the state leads to the file of the same
  // number.
  auto page = run.get("/page/step10.html?token=" + run.token());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "<p id='text'>Page 10</p>");
  EXPECT_EQ(run.post("/quit", ""), 200);
  EXPECT_EQ(run.exit_code(), 0);
}

TEST_F(WizardTest, FolderNamesWithUrlCharactersAreEncoded) {
  // In a URL a bare # would start the fragment and a bare % an escape, so both have to be encoded
  // for the address to reach this folder.
  const fs::path odd = root() / "a#b%c";
  testsupport::write_text(odd / "wizard.ini", "[Main]\nNumPages=1\n");
  testsupport::write_text(odd / "step01.html", "<p>odd</p>");
  WizardRun run(root(), {"a#b%c"});
  ASSERT_TRUE(run.shown());
  std::string url = widget(run.state(), "WebBrowser1")["url"];
  // # becomes %23 and % becomes %25, while the letters between them stay as they are.
  EXPECT_NE(url.find("/a%23b%25c/step01.html"), std::string::npos) << url;
  EXPECT_EQ(url.find('#'), std::string::npos);
  EXPECT_EQ(run.post("/quit", ""), 200);
  EXPECT_EQ(run.exit_code(), 0);
}

TEST_F(WizardTest, LowerCaseBitmapTypeShowsPicturesAndABadOneLeavesItEmpty) {
  // With this type the wizard looks for .bmp files, and the picture widget is visible in place of
  // the browser widget.
  write_ini("NumPages=2\nType=bitmap\n");
  testsupport::write_text(pages() / "step01.bmp", bitmap(5, 4));
  // The file exists but lacks the BM mark, so the second page has a picture that cannot load
  // rather than one that is missing.
  testsupport::write_text(pages() / "step02.bmp", "not a bitmap");
  WizardRun run(root(), {"pages"});
  ASSERT_TRUE(run.shown());
  auto s = run.state();
  EXPECT_FALSE(widget(s, "WebBrowser1")["visible"]);
  EXPECT_TRUE(widget(s, "Picture2")["visible"]);
  EXPECT_EQ(widget(s, "Picture2")["src"], "/page/step01.bmp");
  auto picture = run.get("/page/step01.bmp?token=" + run.token());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->get_header_value("Content-Type"), "image/bmp");
  // Compares all 54 + 16 * 4 = 118 bytes, so the picture must be served unaltered.
  EXPECT_EQ(picture->body, bitmap(5, 4));
  EXPECT_EQ(run.click("cmdNext"), 200);
  s = run.state();
  // A picture that fails to load drops src from the state and empties source, but the page still
  // counts: the wizard moves to it and offers Finish.
  EXPECT_FALSE(widget(s, "Picture2").contains("src"));
  EXPECT_EQ(widget(s, "Picture2")["source"], "");
  EXPECT_EQ(control(s, "cmdNext")["caption"], "&Finish");
  // Going back and forth meets the bad picture a second time, and the wizard must still reach
  // Finish.
  EXPECT_EQ(run.click("cmdBack"), 200);
  EXPECT_EQ(run.click("cmdNext"), 200);
  EXPECT_EQ(run.click("cmdNext"), 200);
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_NE(run.err().find("cannot load the picture"), std::string::npos);
}

TEST_F(WizardTest, PagesComeOnlyFromTheBaseFolderAndOnlyWithTokenAndHost) {
  write_ini("NumPages=1\n");
  html_pages(1);
  // Lies one folder above the pages, so a path with a single ".." would reach it if the wizard
  // followed it.
  testsupport::write_text(root() / "secret.txt", "secret");
  // A file in a subfolder, like one that a page links to, has to be served as well.
  testsupport::write_text(pages() / "look" / "page.css", "p { color: teal }");
  WizardRun run(root(), {"pages"});
  ASSERT_TRUE(run.shown());
  const std::string t = "?token=" + run.token();
  // The token as the first path segment, as a page and its relative links are asked for.
  const std::string under = "/" + run.token();
  std::string wrong = run.token();
  // Changes only the first character, so the wrong token has the right length and format. Taking 1
  // when that character is 0 makes sure that it differs.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  // An empty host stands for the right one. With a good token, a path outside the page folder or
  // without a file gives 404; a missing or wrong token or a foreign Host gives 403. A since value
  // that is negative or too large for an integer is still answered with 200. The token as a path
  // segment opens pages only, so /state below it gives 404.
  struct Case {
    std::string path, host;
    int status;
  } cases[] = {
      {"/page/step01.html" + t, "", 200},
      {"/page/../../etc/passwd" + t, "", 404},
      {"/page/%2e%2e/%2e%2e/%2e%2e/etc/passwd" + t, "", 404},
      {"/page/../secret.txt" + t, "", 404},
      {"/page/%2Fetc%2Fpasswd" + t, "", 404},
      {"/page/step02.html" + t, "", 404},
      {"/page/step01.html", "", 403},
      {"/page/step01.html?token=wrong", "", 403},
      {"/state" + t, "evil.example:" + std::to_string(run.port()), 403},
      {"/" + t, "", 200},
      {"/state" + t + "&since=99999999999999999999999999", "", 200},
      {"/state" + t + "&since=-1", "", 200},
      {under + "/page/step01.html", "", 200},
      {under + "/page/look/page.css", "", 200},
      {"/page/look/page.css", "", 403},
      {"/" + wrong + "/page/look/page.css", "", 403},
      {under + "page/step01.html", "", 403},
      {"/x" + under + "/page/step01.html", "", 403},
      {under + "/page/step01.html", "evil.example:" + std::to_string(run.port()), 403},
      {under + "/page/../../etc/passwd", "", 404},
      {under + "/page/../secret.txt", "", 404},
      {under + "/secret.txt", "", 404},
      {under + "/state", "", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.host);
    auto r = run.get(c.path, c.host);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    // Whatever the status, the body must not hold a line of the passwd file or the text of
    // secret.txt.
    EXPECT_EQ(r->body.find("root:"), std::string::npos);
    EXPECT_EQ(r->body.find("secret"), std::string::npos);
  }
  EXPECT_EQ(run.post("/quit", ""), 200);
  EXPECT_EQ(run.exit_code(), 0);
}

}  // namespace

// --port N serves on 127.0.0.1:N, refuses what is no port, and says so when N is taken.
TEST_F(WizardTest, PortOptionChoosesThePort) {
  write_ini("NumPages=1\n");
  html_pages(1);
  {
    // The help goes to stdout, so its first line lands in url(), although no window shows and
    // there is no port.
    WizardRun help(root(), {"--help"});
    EXPECT_NE(help.url().find("[--port N]"), std::string::npos) << help.url();
    EXPECT_EQ(help.exit_code(), 0);
  }
  // Not a number, above 65535, negative, a number with text after it, and an empty argument. Each
  // has to be refused as a whole: "8080x" must not pass as 8080.
  for (const char* bad : {"x1", "70000", "-1", "8080x", ""}) {
    SCOPED_TRACE(bad);
    WizardRun run(root(), {"--port", bad, "pages", "1"});
    EXPECT_FALSE(run.shown());
    EXPECT_EQ(run.exit_code(), 1);
    EXPECT_NE(run.err().find("--port takes a port number"), std::string::npos) << run.err();
  }
  int port = 0;
  {
    // Holds the port while the wizard tries to take it, and gives it up at the end of the block so
    // that the last run can have it.
    steptest::Socket held;
    port = held.listen();
    ASSERT_GT(port, 0);
    WizardRun run(root(), {"--port", std::to_string(port), "pages", "1"});
    EXPECT_FALSE(run.shown());
    EXPECT_EQ(run.exit_code(), 1);
    EXPECT_NE(run.err().find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << run.err();
  }
  WizardRun run(root(), {"--port", std::to_string(port), "pages", "1"});
  ASSERT_TRUE(run.shown()) << run.err();
  EXPECT_EQ(run.port(), port);
  // rfind() from position 0 can match only at the very start, so this checks the URL's beginning
  // and leaves the token open.
  EXPECT_EQ(run.url().rfind("http://127.0.0.1:" + std::to_string(port) + "/?token=", 0), 0u) << run.url();
  EXPECT_EQ(run.click("cmdNext"), 200);
  EXPECT_EQ(run.exit_code(), 0);
}

// The page waits for a state newer than the one that says the wizard ended: Finish must not
// leave the wizard waiting for that wait to run out. The request is begun before Finish, so
// that it is taken while the wizard still serves, and completed after it.
TEST_F(WizardTest, FinishEndsThePagesWaitForANewerState) {
  write_ini("NumPages=1\n");
  html_pages(1);
  WizardRun run(root(), {"pages", "1"});
  ASSERT_TRUE(run.shown());
  auto before = run.get("/state?token=" + run.token());
  ASSERT_TRUE(before);
  // Finish raises the revision by one. If it is 7 now, the ended state has 8, and a request with
  // since=8 waits for something newer than that.
  const std::string ended = std::to_string(std::stoul(before->get_header_value("X-State-Revision")) + 1);
  steptest::Socket waiting;
  ASSERT_TRUE(waiting.connect(run.port()));
  // Sends only the request line. The connection is taken while the wizard still serves, but the
  // request cannot be handled before its headers end.
  ASSERT_TRUE(waiting.send("GET /state?token=" + run.token() + "&since=" + ended + " HTTP/1.1\r\n"));
  // Finish goes over a connection of its own, while the first request is still unfinished.
  ASSERT_EQ(run.click("cmdNext"), 200);
  ASSERT_TRUE(
      waiting.send("Host: 127.0.0.1:" + std::to_string(run.port()) + "\r\nConnection: close\r\n\r\n"));
  // The request asked for a close, so reading up to the end gives the whole answer.
  const std::string answer = waiting.read_all();
  auto head_end = answer.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << answer;
  // A wait that merely ran out would return the ended state under the revision it was asked with.
  // Another revision shows that the wizard woke the waiting request itself.
  EXPECT_EQ(answer.find("X-State-Revision: " + ended + "\r\n"), std::string::npos)
      << "answered only once its wait ran out: " << answer.substr(0, head_end);
  // The last argument makes a body that is not JSON give a discarded value here instead of an
  // exception.
  json state = json::parse(answer.substr(head_end + 4), nullptr, false);
  EXPECT_EQ(state.value("ended", false), true) << answer;
  EXPECT_EQ(run.exit_code(), 0);
}
