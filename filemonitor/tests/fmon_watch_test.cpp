// vg-fmon as the service control manager runs it, one row per way a change
// could go unseen: folders made below a recursive entry after the start, a
// watched folder removed and made again, a link to an ancestor, a path that
// cannot be watched, a queue that overflows, and names that would forge a
// line or a field of the report.
#include <signal.h>
#include <sys/stat.h>

#include <functional>

#include "filemonitor/fmon_standin/watch_tree.h"
#include "filemonitor/tests/fmon_fixture.h"
#include "platform/registry.h"

namespace fmon {
namespace {

namespace fs = std::filesystem;

struct WatchRow {
  const char* what;
  // qmv.ini's [Dirs] and [Files] lines, "$R" standing for the row's folder.
  std::string dirs, files;
  std::function<void(const fs::path& root)> before;  // the folders as the service finds them
  // The changes, with the program's pid; `seen` waits (bounded) for a line.
  std::function<void(const fs::path& root, pid_t program, const std::function<bool(std::string)>& seen)> act;
  std::vector<std::string> expected;  // lines the report must hold
  std::vector<std::string> absent;    // texts no line may hold
};

void write(const fs::path& path) { testsupport::write_text(path, "x"); }

// A name of the report read back: the escapes it was written with undone.
std::string read_back(const std::string& shown) {
  std::string name;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\' || i + 1 == shown.size()) {
      name += shown[i];
    } else if (shown[i + 1] == 'x' && i + 3 < shown.size()) {
      name += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      name += shown[i + 1] == 'n' ? '\n' : shown[i + 1] == 't' ? '\t' : shown[i + 1];
      ++i;
    }
  }
  return name;
}

std::string replaced(std::string text, const std::string& root) {
  for (size_t at; (at = text.find("$R")) != std::string::npos;) text.replace(at, 2, root);
  return text;
}

class FmonWatchTest : public testing::FmonTest {
 protected:
  fs::path report_file(size_t row) const {
    return sysroot.path() / "reports" / std::to_string(row) / "fmon-report.log";
  }
  std::vector<std::string> report_lines(size_t row) const {
    std::vector<std::string> lines;
    std::ifstream in(report_file(row));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Waits (bounded: 20 s) until the row's report holds `line`.
  bool row_report_has(size_t row, const std::string& line) const {
    for (int i = 0; i < 400; ++i) {
      auto lines = report_lines(row);
      if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  SERVICE_STATUS control(DWORD code) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceA(manager, "NORVANEFMON", SERVICE_ALL_ACCESS);
    SERVICE_STATUS status{};
    if (code == 0)
      EXPECT_TRUE(StartServiceA(service, 0, nullptr)) << "error " << GetLastError();
    else
      ControlService(service, code, &status);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return status;
  }
};

TEST_F(FmonWatchTest, EveryChangeIsReportedOrItsLossIsTold) {
  const WatchRow rows[] = {
      {"files in folders made below a recursive entry after the start",
       "$R/web=11000",
       "",
       [](const fs::path& r) { fs::create_directories(r / "web"); },
       [](const fs::path& r, pid_t, const auto&) {
         fs::create_directories(r / "web" / "new");
         write(r / "web" / "new" / "a.txt");
         fs::create_directories(r / "web" / "x" / "y" / "z");  // faster than any watch
         write(r / "web" / "x" / "y" / "z" / "deep.txt");
       },
       {"watching $R/web 11000 (Recursive, Add)", "added $R/web/new", "added $R/web/new/a.txt",
        "added $R/web/x/y/z/deep.txt"},
       {}},
      {"a watched folder removed and made again",
       "$R/web=11100",
       "$R/page.htm=11100",  // a file's first two flags count for nothing
       [](const fs::path& r) {
         fs::create_directories(r / "web" / "old");
         write(r / "page.htm");
       },
       [](const fs::path& r, pid_t, const auto& seen) {
         fs::remove_all(r / "web");
         fs::remove(r / "page.htm");
         ASSERT_TRUE(seen("removed " + (r / "web").string()));
         fs::create_directories(r / "web" / "sub");
         write(r / "web" / "sub" / "b.txt");
         write(r / "page.htm");
         ASSERT_TRUE(seen("watching again " + (r / "web").string()));
         ASSERT_TRUE(seen("watching again " + (r / "page.htm").string()));
         write(r / "web" / "sub" / "c.txt");
         fs::remove(r / "page.htm");
       },
       {"watching $R/page.htm 11100 (Remove)", "removed $R/web/old", "removed $R/web", "removed $R/page.htm",
        "added $R/web/sub/b.txt", "added $R/web/sub/c.txt"},
       {}},
      {"a link to an ancestor",
       "$R/web=11000",
       "",
       [](const fs::path& r) {
         fs::create_directories(r / "web" / "sub");
         fs::create_directory_symlink(r / "web", r / "web" / "sub" / "up");
       },
       [](const fs::path& r, pid_t, const auto&) {
         fs::create_directory_symlink(r / "web", r / "web" / "up2");
         write(r / "web" / "a.txt");
         write(r / "web" / "sub" / "b.txt");
       },
       {"added $R/web/up2", "added $R/web/a.txt", "added $R/web/sub/b.txt"},
       {"/up/", "/up2/"}},
      {"paths that cannot be watched",
       "$R/later=01000",
       "$R/later.txt=00010",
       [](const fs::path&) {},
       [](const fs::path& r, pid_t, const auto&) {
         fs::create_directories(r / "later");
         write(r / "later" / "x.txt");
       },
       {"watching $R/later.txt 00010 (Modify)", "cannot watch $R/later: No such file or directory",
        "cannot watch $R/later.txt: No such file or directory", "watching again $R/later",
        "added $R/later/x.txt"},
       {"watching again $R/later.txt"}},
      {"a queue that overflows",
       "$R/web=01000",
       "",
       [](const fs::path& r) { fs::create_directories(r / "web"); },
       [](const fs::path& r, pid_t program, const auto& seen) {
         // Stopped, the service reads nothing: more changes than the kernel queues.
         ASSERT_EQ(::kill(program, SIGSTOP), 0);
         for (int i = 0; i < 20000; ++i) std::ofstream(r / "web" / ("f" + std::to_string(i)));
         ASSERT_EQ(::kill(program, SIGCONT), 0);
         ASSERT_TRUE(seen("overflow: changes were lost"));
         write(r / "web" / "after.txt");  // once the queue has room again
       },
       {"overflow: changes were lost", "added $R/web/f0", "added $R/web/after.txt"},
       {}},
      {"names with a line feed, a tab, a blank, a backslash and bytes 0xff",
       "$R/web=01000",
       "",
       [](const fs::path& r) { fs::create_directories(r / "web"); },
       [](const fs::path& r, pid_t, const auto& seen) {
         const std::string name = "x\nadded FAKE\t\xff\xff\\y";
         write(r / "web" / name);
         const std::string shown = "x\\nadded\\x20FAKE\\t\xff\xff\\\\y";
         ASSERT_TRUE(seen("added " + (r / "web").string() + "/" + shown));
         EXPECT_EQ(read_back(shown), name);
       },
       {"watching $R/web 01000 (Add)"},
       {"added FAKE"}},
  };
  create_monitor_service();
  for (size_t i = 0; i < std::size(rows); ++i) {
    const WatchRow& row = rows[i];
    SCOPED_TRACE(row.what);
    const fs::path root = sysroot.path() / ("row" + std::to_string(i));
    fs::create_directories(root);
    row.before(root);
    write_policy("[Dirs]\r\n" + replaced(row.dirs, root.string()) + "\r\n[Files]\r\n" +
                 replaced(row.files, root.string()) + "\r\n");
    const char* key = "SYSTEM\\CurrentControlSet\\Services\\NORVANEFMON";
    ASSERT_TRUE(platform::write_registry_string(key, "INI", policyPath().string()));
    ASSERT_TRUE(platform::write_registry_string(key, "ReportLog", report_file(i).parent_path().string()));
    control(0);
    ASSERT_TRUE(wait_for_state("NORVANEFMON", SERVICE_RUNNING));
    auto pids = platform::scm::running_service_pids();
    ASSERT_EQ(pids.size(), 1u);
    row.act(root, pids[0].program, [&](const std::string& line) { return row_report_has(i, line); });
    for (const std::string& line : row.expected)
      EXPECT_TRUE(row_report_has(i, replaced(line, root.string()))) << replaced(line, root.string());
    control(SERVICE_CONTROL_STOP);
    EXPECT_TRUE(wait_for_state("NORVANEFMON", SERVICE_STOPPED));
    for (const std::string& line : report_lines(i)) {
      for (const std::string& text : row.absent)
        EXPECT_EQ(line.find(replaced(text, root.string())), std::string::npos) << line;
    }
  }
}

// A FIFO where qmv.ini stands: the service starts, watches nothing and says why.
TEST_F(FmonWatchTest, FifoInPlaceOfThePolicyIsNamedInTheReportNotWaitedOn) {
  create_monitor_service();
  fs::create_directories(policyPath().parent_path());
  fs::remove(policyPath());
  ASSERT_EQ(::mkfifo(policyPath().c_str(), 0600), 0);
  const char* key = "SYSTEM\\CurrentControlSet\\Services\\NORVANEFMON";
  ASSERT_TRUE(platform::write_registry_string(key, "INI", policyPath().string()));
  ASSERT_TRUE(platform::write_registry_string(key, "ReportLog", report_file(0).parent_path().string()));
  control(0);
  ASSERT_TRUE(wait_for_state("NORVANEFMON", SERVICE_RUNNING));
  EXPECT_TRUE(
      row_report_has(0, "cannot read " + report_name(policyPath().string()) + ": it is a FIFO, not a file"));
  control(SERVICE_CONTROL_STOP);
  EXPECT_TRUE(wait_for_state("NORVANEFMON", SERVICE_STOPPED));
}

// Every byte: the written name holds no line end and no blank, and reads back as it was.
TEST(FmonReportName, EveryByteReadsBackAndNoneBreaksTheLine) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  const std::string shown = report_name(all);
  EXPECT_EQ(shown.find_first_of(std::string("\n\r \t", 4)), std::string::npos);
  EXPECT_EQ(read_back(shown), all);
  EXPECT_EQ(report_name("/srv/Caf\xc3\xa9 \xff"), "/srv/Caf\xc3\xa9\\x20\xff");  // 0x80 and above as they are
}

}  // namespace
}  // namespace fmon
