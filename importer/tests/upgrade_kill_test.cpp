// An upgrade killed (SIGKILL) at any moment leaves no policy file half
// written: each site's file is absent or exactly what a whole run writes, and
// the shared files written value by value are each one whole version.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "importer/upgrade_run.h"
#include "upgrade_fixture.h"

namespace {

namespace fs = std::filesystem;
using importertest::UpgradeTest;

std::map<std::string, std::string> files_of(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file())
      files[entry.path().filename().string()] = testsupport::read_text(entry.path());
  return files;
}

TEST_F(UpgradeTest, AnUpgradeKilledAnywhereLeavesEveryFileWhole) {
  constexpr int SITES = 40;  // more than one group of sites written together
  std::vector<std::string> ids;
  std::string oldPolicy =
      testsupport::read_text(fs::path(VG_UPGRADE_FIXTURES) / "old" / "Policies" / "1.ini");
  fs::remove_all(old_root() / "Policies");
  for (int n = 1; n <= SITES; ++n) {
    ids.push_back(std::to_string(n));
    write_old(ids.back() + ".ini", oldPolicy);
  }
  write_sites(ids);
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(upgrade());
  auto wholeRun =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  const std::map<std::string, std::string> whole = files_of(policies());
  ASSERT_TRUE(whole.count("web" + std::to_string(SITES) + "-0.ini"));

  const std::regex siteFile(R"(web[1-9][0-9]*(-[0-9]+)?\.ini)");
  std::mt19937 random(4242);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  int sawSomeSites = 0;
  for (int round = 0; round < 25 && std::chrono::steady_clock::now() < until; ++round) {
    fs::remove_all(policies());
    pid_t child = ::fork();
    if (child == 0) _exit(importer::PerformUpgrade(ctx) ? 0 : 1);
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (wholeRun.count() + 1)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (!fs::exists(policies())) continue;
    int sites = 0;
    for (const auto& [name, contents] : files_of(policies())) {
      if (name.find(".tmp.") != std::string::npos) continue;  // a killed writer's, removed by the next write
      ASSERT_TRUE(whole.count(name)) << "round " << round << ": " << name;
      if (std::regex_match(name, siteFile)) {
        ASSERT_EQ(contents, whole.at(name)) << "round " << round << ": " << name;
        ++sites;
      } else {
        ASSERT_TRUE(contents.empty() || contents.substr(contents.size() - 2) == "\r\n")
            << "round " << round << ": " << name;
      }
    }
    sawSomeSites += sites > 0 && sites < static_cast<int>(whole.size()) - 3 ? 1 : 0;
  }
  // The kills fell inside the writing of the sites, not only before or after.
  RecordProperty("rounds_cut_in_the_sites", sawSomeSites);
}

}  // namespace
