// Lint: every language string number that the site policy manager's code
// and settings template use is in the shipped English table. Code names a
// number as `GetResourceString(g, N)` or as a constant `STR_NAME = N`; the
// template through sectiontag, key tagid and titletag.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "platform/resources/resource_servers.h"
#include "platform/resources/string_table.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file at once. A file that cannot be opened gives an empty text and so adds no
// numbers to the scan.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool is_test_file(const fs::path& path) {
  for (const auto& part : path) {
    // Compares whole path parts, so a folder named "tests" counts but a file named "latest.cpp"
    // does not.
    if (part == "tests" || part == "testing") return true;
  }
  return false;
}

// number -> where it is used
std::map<int32_t, std::string> numbers_used() {
  std::map<int32_t, std::string> used;
  // Matches a plain number as second argument: `GetResourceString(g, 200)` gives 200. A call that
  // passes a constant is not matched; the second pattern finds the number where the STR_ constant
  // is defined.
  const std::regex call(R"(GetResourceString\(\s*[A-Za-z_][\w.>-]*\s*,\s*(\d+)\s*\))");
  const std::regex constant(R"(\bSTR_[A-Z0-9_]+\s*=\s*(\d+)\b)");
  for (const char* folder : {"common", "policy", "sitemanager"}) {
    fs::path root = fs::path(VG_SOURCE_DIR) / folder;
    // A folder that does not exist is passed over, as the iterator would throw on it.
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const fs::path& path = entry.path();
      std::string ext = path.extension().string();
      if (is_test_file(path) || (ext != ".cpp" && ext != ".h")) continue;
      std::string text = read(path);
      for (const std::regex* pattern : {&call, &constant}) {
        for (std::sregex_iterator it(text.begin(), text.end(), *pattern), end; it != end; ++it) {
          // `emplace` keeps the first file found for a number, so a failure names one place of use
          // and not all of them.
          used.emplace(std::stoi((*it)[1]), path.string());
        }
      }
    }
  }
  // Written with an explicit iterator because only the iterator can be told not to enter a folder.
  // Build output, hidden folders and node_modules are left out this way.
  for (auto it = fs::recursive_directory_iterator(VG_SOURCE_DIR); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    std::string name = path.filename().string();
    if (it->is_directory() &&
        (name.starts_with("build") || name.starts_with(".") || name == "node_modules")) {
      it.disable_recursion_pending();
      continue;
    }
    if (path.extension() != ".settings" || is_test_file(path)) continue;
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_file(path.c_str())) << path;
    auto note = [&](const std::string& text) {
      // Empty tags are ignored. Text that does not start with a number counts as 0 and is looked
      // up like any other.
      if (!text.empty()) used.emplace(std::atoi(text.c_str()), path.string());
    };
    for (auto& node : doc.select_nodes("//sectiontag")) note(node.node().text().as_string());
    for (auto& node : doc.select_nodes("//titletag")) note(node.node().text().as_string());
    for (auto& node : doc.select_nodes("//key[@tagid]")) note(node.node().attribute("tagid").value());
  }
  return used;
}

TEST(ResourceNumbers, EveryNumberUsedIsInTheEnglishTable) {
  std::map<int32_t, std::string> texts;
  resources::TableLoad load = resources::load_string_table(
      (resources::shipped_tables_dir() / "VGRD_MS_RS409.clsResources.strings").string(), texts);
  ASSERT_TRUE(load.ok) << load.error;
  std::map<int32_t, std::string> used = numbers_used();
  // Guards the loop below, which would pass without checking anything if the scan had found no
  // numbers.
  EXPECT_TRUE(used.count(200) == 1) << "the scan found no use of string 200";
  for (const auto& [number, where] : used) {
    EXPECT_TRUE(texts.count(number) == 1)
        << "string " << number << " (used in " << where << ") is not in the table";
  }
  // The numbers the site policy manager's screens and messages name.
  for (int32_t number : {102, 103, 200, 600, 601, 1802, 2000, 2001, 2009, 2010, 2011, 2012, 2105}) {
    EXPECT_TRUE(texts.count(number) == 1) << number;
  }
}

}  // namespace
