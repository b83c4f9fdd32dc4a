// The demo's Keywords and Methods rows as the control shows them at every
// policy node (the global policy, the site, each folder with a URL policy),
// through vg-console, held against what the filter in the real webhost
// applies there: a keyword shown active is refused, a method shown allowed
// passes, a row shown nowhere at the node (or shown switched off) is not
// applied, and no row appears twice. And a row key means one row in every
// policy file and in the catalogue, so a row added anywhere keys no other.
#include <set>
#include <thread>

#include "policy/catalog.h"
#include "sitemanager/tests/demo_root_fixture.h"
#include "tests/webhost_fixture.h"

namespace sites {
namespace {

using namespace std::chrono_literals;
using testing::DemoRootTest;

// Title numbers of the columns the two tabs show.
constexpr int ENABLED = 3020, METHOD = 3023, KEYWORD = 3024, URL_PART = 3025, QUERY_PART = 3026,
              HEADER_PART = 3027, POST_PART = 3028;

struct ShownRow {
  std::string text;  // the keyword or method, upper-cased as the filter reads it
  bool enabled = false;
  std::set<int> parts;  // keywords: the parts ticked (title numbers)
};

struct Node {
  std::string label;
  std::string steps;  // vg-console steps that select it
  std::string path;   // a file the node's policy governs
  std::vector<ShownRow> keywords, methods;
};

// Every byte as %XX: the filter finds the keyword only after decoding.
std::string escaped(const std::string& text) {
  static const char* const HEX = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) out += std::string("%") + HEX[c >> 4] + HEX[c & 15];
  return out;
}

class DemoRowsAgainstFilterTest : public DemoRootTest {
 protected:
  // The rows of a Keywords or Methods dump, read by column title.
  static std::vector<ShownRow> shown_rows(const nlohmann::json& state, int textColumn) {
    const nlohmann::json grid = grid_of(state);
    std::map<int, size_t> column;  // title number -> cell index
    for (size_t i = 0; i < grid["columns"].size(); ++i) {
      for (int title : {ENABLED, METHOD, KEYWORD, URL_PART, QUERY_PART, HEADER_PART, POST_PART})
        if (grid["columns"][i]["caption"] == testing::english(title)) column[title] = i;
    }
    EXPECT_TRUE(column.contains(ENABLED) && column.contains(textColumn)) << grid["columns"].dump();
    const bool emptyTicked = grid.value("empty_check_ticked", false);
    auto ticked = [&](const nlohmann::json& cells, int title) {
      if (!column.contains(title)) return false;
      const std::string cell = cells[column[title]].get<std::string>();
      return cell == "1" || cell == "-1" || cell == "True" || (cell.empty() && emptyTicked);
    };
    std::vector<ShownRow> rows;
    for (const auto& row : grid["rows"]) {
      if (row["row"] == -1) continue;  // the add-new row
      const nlohmann::json& cells = row["cells"];
      ShownRow shown{
          policy::upper_case(cells[column[textColumn]].get<std::string>()), ticked(cells, ENABLED), {}};
      for (int part : {URL_PART, QUERY_PART, HEADER_PART, POST_PART})
        if (ticked(cells, part)) shown.parts.insert(part);
      rows.push_back(shown);
    }
    return rows;
  }

  // The global policy, the site and each folder its [url] section names,
  // each with the steps that show it and a file its policy governs.
  std::vector<Node> policy_nodes() {
    // The site's "/" policy adds no keyword or method row of its own, so the
    // global rows are what the filter applies at the root.
    const std::string rootEntry = ini("web1.ini", "url", "1");
    const std::string rootFile = policy::split(rootEntry, ',')[0] + ".ini";
    EXPECT_EQ(policy::split(rootEntry, ',')[2], "/");
    EXPECT_TRUE(ini_keys(rootFile, "Keywords").empty() && ini_keys(rootFile, "Methods").empty());
    std::vector<Node> nodes{{"global policy", "expand DetectedComputerName\nselect allwebs\n", "/hello.txt"},
                            {"site", show(""), "/hello.txt"}};
    for (const std::string& key : ini_keys("web1.ini", "url")) {
      const std::string folder = policy::split(ini("web1.ini", "url", key), ',')[2];
      if (folder == "/") continue;
      std::string steps = show("");
      std::string outlineKey = "Web1";
      std::filesystem::path page;
      for (const std::string& part : policy::split(folder, '/')) {
        if (part.empty()) continue;
        if (outlineKey != "Web1") steps += "expand \"" + outlineKey + "\"\n";
        outlineKey += std::string(1, KEY_SEPARATOR) + part;
        steps += "select \"" + outlineKey + "\"\n";
      }
      for (const auto& entry : std::filesystem::directory_iterator(wwwroot() / folder.substr(1)))
        if (entry.is_regular_file()) page = entry.path().filename();
      EXPECT_FALSE(page.empty()) << folder;
      std::string path = folder;
      if (path.back() != '/') path += '/';
      nodes.push_back({"folder " + folder, steps, path + page.string()});
    }
    return nodes;
  }

  // The status of one request for `path` carrying `word` in `part`.
  int keyword_status(const std::string& path, const std::string& word, int part) {
    std::string request;
    if (part == QUERY_PART) {
      request = "GET " + path + "?q=" + escaped(word) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    } else if (part == HEADER_PART) {
      request = "GET " + path + " HTTP/1.1\r\nHost: x\r\nX-Probe: " + word + "\r\n\r\n";
    } else {
      const std::string body = "q=" + escaped(word);
      request =
          "POST " + path +
          " HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    return e2e::http_exchange(static_cast<uint16_t>(port), request).status;
  }
  int method_status(const std::string& path, const std::string& method) {
    return e2e::http_exchange(static_cast<uint16_t>(port),
                              method + " " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
        .status;
  }
};

bool refused(int status) { return status == 406 || status == 302; }

TEST_F(DemoRowsAgainstFilterTest, EveryNodeShowsTheRowsTheFilterApplies) {
  std::vector<Node> nodes = policy_nodes();
  ASSERT_GE(nodes.size(), 3u);  // the demo has a folder with its own policy
  std::string steps;
  for (size_t i = 0; i < nodes.size(); ++i) {
    steps += nodes[i].steps + "tab Keywords\ndump keywords" + std::to_string(i) +
             "\ntab Methods\ndump methods" + std::to_string(i) + "\n";
  }
  ASSERT_EQ(run_console(steps), 0) << console_output();

  // Every row any node shows: at each node, each is held against the filter.
  std::map<std::string, int> words;      // keyword -> a part some node ticks for it
  std::set<std::string> methods{"PUT"};  // one no node shows, never allowed
  for (size_t i = 0; i < nodes.size(); ++i) {
    Node& node = nodes[i];
    node.keywords = shown_rows(dump("keywords" + std::to_string(i)), KEYWORD);
    node.methods = shown_rows(dump("methods" + std::to_string(i)), METHOD);
    EXPECT_FALSE(node.keywords.empty() || node.methods.empty()) << node.label;
    for (const auto& [rows, what] :
         {std::pair{&node.keywords, "keyword"}, std::pair{&node.methods, "method"}}) {
      std::set<std::string> seen;
      for (const ShownRow& row : *rows)
        EXPECT_TRUE(seen.insert(row.text).second)
            << node.label << ": " << what << " " << row.text << " twice";
    }
    for (const ShownRow& row : node.keywords) {
      // The query where the row covers it, else another part it covers.
      for (int part : {QUERY_PART, HEADER_PART, POST_PART})
        if (row.parts.contains(part) && !words.contains(row.text)) words[row.text] = part;
      EXPECT_TRUE(words.contains(row.text)) << node.label << ": " << row.text << " covers no part probed";
    }
    for (const ShownRow& row : node.methods) methods.insert(row.text);
  }
  EXPECT_FALSE(nodes[0].methods.empty() || words.empty());

  ASSERT_TRUE(start_filter()) << webhost.output();
  for (const Node& node : nodes) {
    SCOPED_TRACE(node.label + " at " + node.path);
    for (const auto& [word, part] : words) {
      // Refused when a row shown active here covers that part and is found in the word.
      bool expected = false;
      for (const ShownRow& row : node.keywords)
        expected |= row.enabled && row.parts.contains(part) && word.find(row.text) != std::string::npos;
      const int status = keyword_status(node.path, word, part);
      EXPECT_TRUE(expected ? refused(status) : status == 200) << "keyword " << word << ": " << status;
    }
    for (const std::string& method : methods) {
      bool allowed = false;
      for (const ShownRow& row : node.methods) allowed |= row.enabled && row.text == method;
      const int status = method_status(node.path, method);
      EXPECT_TRUE(allowed ? status == 200 : refused(status)) << "method " << method << ": " << status;
    }
  }
  EXPECT_EQ(webhost.stop(SIGTERM), 0) << webhost.output();
}

// Each row key of the demo's files: the text it means, by section.
std::map<std::string, std::string> key_meanings(DemoRowsAgainstFilterTest& test, const std::string& section) {
  std::map<std::string, std::string> meanings;
  for (const auto& [file, text] : test.policy_files()) {
    if (file.rfind("web", 0) != 0) continue;
    for (const std::string& key : test.ini_keys(file, section)) {
      const std::string meaning = policy::webs::catalog_index(test.ini(file, section, key));
      const auto [at, added] = meanings.emplace(key, meaning);
      EXPECT_EQ(at->second, meaning) << file << " [" << section << "] " << key;
    }
  }
  return meanings;
}

TEST_F(DemoRowsAgainstFilterTest, ARowKeyMeansOneRowInEveryFileAndTheCatalogue) {
  ASSERT_EQ(run_console("dump start\n"), 0) << console_output();  // start-up completes the file set
  for (const auto& [section, list] : {std::pair{"Keywords", "keywords"}, std::pair{"Methods", "methods"}}) {
    SCOPED_TRACE(section);
    int64_t highest = 0;
    for (const auto& [key, meaning] : key_meanings(*this, section)) {
      EXPECT_EQ(ini("AllSections.ini", std::string("All_") + list, key), meaning) << "key " << key;
      highest = std::max<int64_t>(highest, std::stoll(key));
    }
    EXPECT_GT(std::stoll(ini("AllSections.ini", "nextkeys", list)), highest);
  }

  // A keyword added in the folder takes a key of its own: the folder's rows stay.
  const std::map<std::string, std::string> before = key_meanings(*this, "Keywords");
  ASSERT_EQ(
      run_console(show("scripts") +
                  "tab Keywords\ntool ID_VGRD_AddNewItem\ntype NEWWORD\ncommit\ntool ID_VGRD_ApplyChanges\n"),
      0)
      << console_output();
  std::map<std::string, std::string> after = key_meanings(*this, "Keywords");
  std::string added;
  for (const auto& [key, meaning] : after)
    if (meaning == "NEWWORD") added = key;
  ASSERT_FALSE(added.empty()) << policy_text("web1-1.ini");
  EXPECT_FALSE(before.contains(added)) << added;
  after.erase(added);
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace sites
