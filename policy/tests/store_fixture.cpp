// Test fixture of the policy store.
#include "store_fixture.h"

#include "platform/metabase.h"

namespace policytest {

// Gives store tests their surroundings and a plain view of the results. The constructor makes the
// Policies folder first and then builds the store on the same host whose outline nodes() reads, so
// what nodes() returns was told to that host. An object in the outline that is not a dictionary
// still yields an empty node, which keeps positions and counts in step with the outline.
std::vector<policy::NodeDictionary> RecordingHost::nodes() const {
  std::vector<policy::NodeDictionary> out;
  for (const auto& object : outline) {
    policy::NodeDictionary node;
    if (auto dictionary = std::dynamic_pointer_cast<dispatch::Dictionary>(object)) {
      for (const dispatch::Variant& key : dictionary->keys()) {
        node.insert(dispatch::CStr(key), dispatch::CStr(dictionary->item(key)));
      }
    }
    out.push_back(node);
  }
  return out;
}

StoreTest::StoreTest() {
  std::filesystem::create_directories(policies());
  store = std::make_unique<policy::PolicyStore>(host, install(), "localhost");
}

std::string StoreTest::policy_text(const std::string& name) const {
  std::filesystem::path file = policies() / name;
  // An absent file reads as "<missing>", so a comparison can tell it from an empty one.
  return std::filesystem::exists(file) ? testsupport::read_text(file) : std::string("<missing>");
}

void StoreTest::write_metabase(const std::vector<std::vector<std::string>>& servers,
                               const std::vector<MetabaseDir>& dirs) {
  platform::Metabase metabase;
  platform::MetabaseKey service = metabase.find("LM").add("W3SVC", "IIsWebService");
  for (const auto& server : servers) {
    platform::MetabaseKey key = service.add(server[0], "IIsWebServer");
    if (!server[1].empty()) key.set("ServerComment", server[1]);
    platform::MetabaseKey root = key.add("Root", "IIsWebVirtualDir");
    if (server.size() > 2) root.set("Path", server[2]);
  }
  for (const MetabaseDir& dir : dirs) {
    // The servers have to be added first: a parent such as "1/Root" exists only after the loop
    // above, and a nested directory must follow its parent in dirs.
    platform::MetabaseKey key = service.find(dir.parent).add(dir.name, dir.keyType);
    if (!dir.path.empty()) key.set("Path", dir.path);
  }
  std::string error;
  ASSERT_TRUE(metabase.save(platform::metabase_file(), error)) << error;
}

const policy::Template& StoreTest::shipped_template() {
  // Loaded at the first call and kept, so later calls in the same test return the same object.
  if (!shipped_) shipped_ = policy::config::LXMLT(host, VG_POLICY_TEMPLATE);
  EXPECT_NE(shipped_, nullptr);
  return *shipped_;
}

std::unique_ptr<policy::Template> StoreTest::template_from(const std::string& xml) {
  auto tmpl = std::make_unique<policy::Template>();
  EXPECT_TRUE(tmpl->load_string(xml.c_str()));
  return tmpl;
}

}  // namespace policytest
