// A first start killed (SIGKILL) at any moment leaves no policy file half
// written: each new site file is absent or exactly what a whole start writes,
// and the next start completes the set to exactly that.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "policy/generate_files.h"
#include "policy/validate_policies.h"
#include "policy/web_sites.h"
#include "store_fixture.h"

namespace {

namespace fs = std::filesystem;

class FirstStartKillTest : public policytest::StoreTest {
 protected:
  // One start: the sites, then the validation that writes the missing files.
  bool start() {
    store = std::make_unique<policy::PolicyStore>(host, install(), "localhost");
    return policy::webs::GetWebSites(*store) && policy::webs::ValidatePolicies(*store, shipped_template());
  }
  bool site_file_shows(int sites) const {
    for (int n = 1; n <= sites; ++n)
      if (fs::exists(policies() / ("web" + std::to_string(n) + ".ini"))) return true;
    return false;
  }
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(policies()))
      if (entry.is_regular_file())
        found[entry.path().filename().string()] = testsupport::read_text(entry.path());
    return found;
  }
};

TEST_F(FirstStartKillTest, AFirstStartKilledAnywhereLeavesEveryFileWhole) {
  constexpr int SITES = 40;
  fs::create_directories(sysroot.path() / "wwwroot");
  std::vector<std::vector<std::string>> servers;
  for (int n = 1; n <= SITES; ++n)
    servers.push_back(
        {std::to_string(n), "Site " + std::to_string(n), (sysroot.path() / "wwwroot").string()});
  write_metabase(servers, {{"7/Root", "extra", "IIsWebVirtualDir", sysroot.path().string()}});
  shipped_template();  // loaded before the children are forked

  // option.ini is written twice: as created, then with [webs].
  ASSERT_TRUE(policy::webs::CreateOption(*store, sysroot.path() / "created-option.ini"));
  const std::string createdOption = testsupport::read_text(sysroot.path() / "created-option.ini");

  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(start());
  auto wholeRun =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  const std::map<std::string, std::string> whole = files();
  ASSERT_EQ(whole.size(), SITES + 3u);

  const std::regex siteFile(R"(web[1-9][0-9]*\.ini)");
  std::mt19937 random(4243);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  int cutInTheSites = 0;
  for (int round = 0; round < 25 && std::chrono::steady_clock::now() < until; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove_all(policies());
    fs::create_directories(policies());
    pid_t child = ::fork();
    if (child == 0) _exit(start() ? 0 : 1);
    ASSERT_GT(child, 0);
    bool reaped = false;
    if (round % 2 == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % (wholeRun.count() + 1)));
    } else {
      // The site files are renamed into place last, one after another: kill
      // the start there, as soon as one shows.
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!reaped && !site_file_shows(SITES) && std::chrono::steady_clock::now() < giveUp) {
        reaped = ::waitpid(child, nullptr, WNOHANG) == child;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
    }
    if (!reaped) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }

    int sites = 0;
    for (const auto& [name, contents] : files()) {
      if (name.find(".tmp.") != std::string::npos) continue;  // a killed writer's, removed by the next write
      ASSERT_TRUE(whole.count(name)) << name;
      if (name == "option.ini" && contents == createdOption) continue;
      ASSERT_EQ(contents, whole.at(name)) << name;
      sites += std::regex_match(name, siteFile) ? 1 : 0;
    }
    cutInTheSites += sites > 0 && sites < SITES ? 1 : 0;

    ASSERT_TRUE(start());
    std::map<std::string, std::string> next = files();
    for (auto it = next.begin(); it != next.end();)
      it = it->first.find(".tmp.") != std::string::npos ? next.erase(it) : std::next(it);
    ASSERT_EQ(next, whole);
  }
  RecordProperty("rounds_cut_in_the_sites", cutInTheSites);
}

}  // namespace
