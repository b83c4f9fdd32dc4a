// Test fixture of the policy store: a host that records what the store tells
// it, an install root and a metabase written by the test.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/fake_host.h"
#include "platform/testsupport/temp_sysroot.h"
#include "policy/policy_store.h"
#include "policy/settings_template.h"

namespace policytest {

// The common fake host, with the node descriptions it was handed.
class RecordingHost : public common::testing::FakeHost {
 public:
  std::vector<policy::NodeDictionary> nodes() const;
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
  void write_metabase(const std::vector<std::vector<std::string>>& servers,
                      const std::vector<MetabaseDir>& dirs);
  const policy::Template& shipped_template();
  std::unique_ptr<policy::Template> template_from(const std::string& xml);

  RecordingHost host;
  std::unique_ptr<policy::PolicyStore> store;

 private:
  std::unique_ptr<policy::Template> shipped_;
};

}  // namespace policytest
