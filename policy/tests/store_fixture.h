// Test fixture of the policy store: a host that records what the store tells
// it, an install root and a metabase written by the test.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/testsupport/temp_sysroot.h"
#include "policy/policy_store.h"
#include "policy/settings_template.h"

namespace policytest {

class RecordingHost : public policy::StoreHost {
 public:
  void log(const std::string& line) override { lines.push_back(line); }
  void pump() override { ++pumps; }
  void set_status(const std::string& caption) override { captions.push_back(caption); }
  void add_outline_node(const policy::NodeDictionary& node) override { nodes.push_back(node); }
  std::optional<std::string> prompt_text(const std::string& caption, const std::string& start) override {
    prompts.push_back(caption + "|" + start);
    return answer;
  }
  std::string resource_string(int number) override {
    auto it = strings.find(number);
    return it == strings.end() ? std::string() : it->second;
  }

  std::vector<std::string> lines;
  std::vector<std::string> captions;
  std::vector<policy::NodeDictionary> nodes;
  std::vector<std::string> prompts;
  std::optional<std::string> answer;
  std::map<int, std::string> strings;
  int pumps = 0;
};

// One metabase directory: its name below its parent, class and Path (none when empty).
struct MetabaseDir {
  std::string parent;  // key path below LM/W3SVC, such as "1/Root"
  std::string name;
  std::string keyType;
  std::string path;
};

class StoreTest : public testsupport::SysrootTest {
 protected:
  StoreTest();

  std::filesystem::path install() const { return sysroot.path() / "Install"; }
  std::filesystem::path policies() const { return install() / "Policies"; }
  std::string policy_text(const std::string& name) const;
  // Writes metabase.xml with the web servers (number, comment, root folder)
  // and the directories below them.
  void write_metabase(const std::vector<std::vector<std::string>>& servers, const std::vector<MetabaseDir>& dirs);
  const policy::Template& shipped_template();
  std::unique_ptr<policy::Template> template_from(const std::string& xml);

  RecordingHost host;
  std::unique_ptr<policy::PolicyStore> store;

 private:
  std::unique_ptr<policy::Template> shipped_;
};

}  // namespace policytest
