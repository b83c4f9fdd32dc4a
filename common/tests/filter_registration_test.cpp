// Filter registration over a real metabase file: load orders, arming and
// disarming, the registration states and their repair, a failing creation.
#include "common/filter_registration.h"

#include <gtest/gtest.h>

#include "platform/dispatch/client.h"
#include "platform/metabase.h"
#include "platform/metabase/adsi/adsi.h"
#include "platform/registry.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

using common::FilterRegistration;

// Checks filter registration from the text rules of the load order up to whole runs of arming,
// detecting, repairing and retrying against a metabase.xml under a temporary system root. The
// fixture seeds the computer name and a Filters node, then hands each registration a context whose
// callbacks record log lines, reports and pumps. Assertions read the file again through filters(),
// so they see what was really stored. The last test puts a wrapper between the registration and
// the node to make creation fail.
TEST(LoadOrder, InsertAndRemove) {
  // The new name is expected right behind the later of sspifilt and Compression, whichever comes
  // first and in any letter case. With neither present it goes to the front. The spacing of the
  // other entries is kept, as " a , b" shows.
  const std::pair<const char*, const char*> inserted[] = {
      {"sspifilt,Compression,md5filt", "sspifilt,Compression,Veyrguard2,md5filt"},
      {"Compression,x,SSPIFILT", "Compression,x,SSPIFILT,Veyrguard2"},
      {"a,b", "Veyrguard2,a,b"},
      {"", "Veyrguard2"},
      {" a , b", "Veyrguard2, a , b"},
  };
  for (auto [order, expected] : inserted) EXPECT_EQ(common::IIOrder(order), expected) << order;
  // Removal compares whole entries, ignoring case and outer spaces, so "Veyrguard2Audit" stays
  // while " veyrguard2 " goes. Repeated entries all go, and so does an empty one: "a,,b" comes out
  // as "a,b". Spaces inside a name, as in "c d", are kept.
  const std::pair<const char*, const char*> removed[] = {
      {"a,Veyrguard2,b", "a,b"},
      {"Veyrguard2,a", "a"},
      {"a,Veyrguard2", "a"},
      {"Veyrguard2", ""},
      {"a,Veyrguard2,Veyrguard2,b", "a,b"},
      {"x,Veyrguard2Audit,Veyrguard2", "x,Veyrguard2Audit"},
      {"a,,b, veyrguard2 ,c d", "a,b,c d"},
  };
  for (auto [order, expected] : removed) EXPECT_EQ(common::RFO(order), expected) << order;
  EXPECT_FALSE(common::is_filter_listed("x,Veyrguard2Audit"));
  EXPECT_TRUE(common::is_filter_listed("x, veyrguard2 "));
}

class FilterRegistrationTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override {
    // This name has to agree with the host in the context's metabasePath; a path naming another
    // host fails to bind, as UnreadableRegistrations shows.
    ASSERT_TRUE(platform::write_registry_string(
        "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName", "WEBHOST01"));
    write_filters("FilterLoadOrder=\"sspifilt\"", "");
  }
  // The Filters node with these attributes and children.
  void write_filters(const std::string& attributes, const std::string& children) {
    // The whole file is replaced, so nothing from an earlier case survives. Both arguments are
    // pasted in unescaped and must already be valid XML.
    testsupport::write_text(sysroot.path() / "metabase.xml",
                            "<Metabase><Key Name=\"LM\"><Key Name=\"W3SVC\" KeyType=\"IIsWebService\">"
                            "<Key Name=\"Filters\" KeyType=\"IIsFilters\" " +
                                attributes + ">" + children + "</Key></Key></Key></Metabase>");
  }
  common::FilterRegistrationContext context() {
    common::FilterRegistrationContext c;
    c.metabasePath = "IIS://WEBHOST01/W3Svc";
    c.filterDllPath = "/opt/veyrguard/libVeyrguard.so";
    c.log = [this](std::string_view line) { lines.emplace_back(line); };
    c.report = [this](const dispatch::DispatchError&, std::string_view text) { reports.emplace_back(text); };
    c.pump = [this] { ++pumps; };
    // An empty sleep lets the retry test run through its tries without real waiting.
    c.sleep = [](uint32_t) {};
    return c;
  }
  platform::MetabaseKey filters() {
    std::string error;
    // Loading on each call is what makes changes written by a registration visible; a metabase
    // loaded earlier would still hold the old entries.
    EXPECT_TRUE(metabase.load(platform::metabase_file(), error)) << error;
    return metabase.find("LM/W3SVC/Filters");
  }

  platform::Metabase metabase;
  std::vector<std::string> lines;
  std::vector<std::string> reports;
  int pumps = 0;
};

TEST_F(FilterRegistrationTest, ArmThenDisarm) {
  FilterRegistration registration(context());
  EXPECT_EQ(registration.DetectFilter(), 0);
  ASSERT_TRUE(registration.AddFilter());
  EXPECT_EQ(filters().get("FilterLoadOrder"), "sspifilt,Veyrguard2");
  platform::MetabaseKey filter = filters().find("Veyrguard2");
  EXPECT_EQ(filter.key_type(), "IIsFilter");
  EXPECT_EQ(filter.get("FilterPath"), "/opt/veyrguard/libVeyrguard.so");
  EXPECT_EQ(filter.get("FilterDescription"), "Veyrguard Module");
  EXPECT_EQ(filter.get("NotifyOrderHigh"), "TRUE");
  // Status 2 means registered but not loaded. The table in StatesAndRepairs expects 6 only where
  // FilterState is "1".
  EXPECT_EQ(registration.DetectFilter(), 2);
  ASSERT_TRUE(registration.RemoveFilter());
  EXPECT_EQ(filters().get("FilterLoadOrder"), "sspifilt");
  EXPECT_FALSE(filters().find("Veyrguard2"));
  EXPECT_TRUE(reports.empty());
}

TEST_F(FilterRegistrationTest, StatesAndRepairs) {
  struct Case {
    const char* what;
    std::string attributes;
    std::string children;
    uint16_t status;
    std::string orderAfter;
    bool objectAfter;
  };
  const std::string object = "<Key Name=\"Veyrguard2\" KeyType=\"IIsFilter\" FilterPath=\"/x.so\" ";
  // A registration counts only when the load order and the filter object agree. In the first two
  // cases one half is missing: detection returns 0 and also removes the half that is left, so
  // "a,Veyrguard2,b" without an object becomes "a,b". In the last two both halves exist and must
  // be left alone.
  const Case cases[] = {
      {"listed without object", "FilterLoadOrder=\"a,Veyrguard2,b\"", "", 0, "a,b", false},
      {"object without listing", "FilterLoadOrder=\"a\"", object + "/>", 0, "a", false},
      {"registered, unloaded", "FilterLoadOrder=\"Veyrguard2\"", object + "FilterState=\"4\"/>", 2,
       "Veyrguard2", true},
      {"registered and loaded", "FilterLoadOrder=\"Veyrguard2\"", object + "FilterState=\"1\"/>", 6,
       "Veyrguard2", true},
  };
  for (const Case& c : cases) {
    write_filters(c.attributes, c.children);
    EXPECT_EQ(FilterRegistration(context()).DetectFilter(), c.status) << c.what;
    EXPECT_EQ(filters().get("FilterLoadOrder"), c.orderAfter) << c.what;
    EXPECT_EQ(static_cast<bool>(filters().find("Veyrguard2")), c.objectAfter) << c.what;
  }
}

TEST_F(FilterRegistrationTest, UnreadableRegistrations) {
  // The text breaks off inside a tag, so the metabase cannot be parsed and the status is 1.
  testsupport::write_text(sysroot.path() / "metabase.xml", "<Metabase><Key");
  EXPECT_EQ(FilterRegistration(context()).DetectFilter(), 1);
  // A readable file is put back first, so that the next status 1 can come only from the foreign
  // host name.
  write_filters("FilterLoadOrder=\"\"", "");
  common::FilterRegistrationContext foreign = context();
  foreign.metabasePath = "IIS://ELSEWHERE/W3Svc";
  EXPECT_EQ(FilterRegistration(foreign).DetectFilter(), 1);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "FilterExists:err:" + std::to_string(adsi::E_BAD_NETPATH)),
            lines.end());
  testsupport::write_text(sysroot.path() / "metabase.xml",
                          "<Metabase><Key Name=\"LM\"><Key Name=\"W3SVC\"/></Key></Metabase>");
  // A readable metabase without a Filters node counts as not registered, 0, and not as unreadable,
  // 1.
  EXPECT_EQ(FilterRegistration(context()).DetectFilter(), 0) << "no Filters node";
}

// Forwards every call to the Filters node except Create, which fails.
class NoCreate : public dispatch::Object {
 public:
  explicit NoCreate(dispatch::ObjectRef inner) : inner_(std::move(inner)) {}
  std::string class_name() const override { return inner_->class_name(); }
  dispatch::DispatchError Invoke(std::string_view member, dispatch::CallKind kind, dispatch::Args& args,
                                 dispatch::Variant& result) noexcept override {
    // The refusal is returned as an error value, since Invoke is noexcept and must not throw. The
    // HRESULT is the standard one for access denied.
    if (dispatch::same_member_name(member, "Create")) return adsi::error(adsi::hresult(0x80070005u));
    return inner_->Invoke(member, kind, args, result);
  }

 private:
  dispatch::ObjectRef inner_;
};

TEST_F(FilterRegistrationTest, FailingCreationIsRetriedAndTheOrderRestored) {
  write_filters("FilterLoadOrder=\"sspifilt, Compression ,x\"", "");
  common::FilterRegistrationContext c = context();
  // Each bound object is wrapped, but calls other than Create still reach the real node. The load
  // order can therefore really change in the file, which gives the final check something to prove.
  c.bind = [](std::string_view path) { return std::make_shared<NoCreate>(adsi::get_object(path)); };
  EXPECT_FALSE(FilterRegistration(c).AddFilter());
  // Six reports against five pumps fit six failed tries with one pump between each try and the
  // next.
  ASSERT_EQ(reports.size(), 6u);
  EXPECT_TRUE(reports[0].starts_with("Adding Veyrguard Module:failed:6:")) << reports[0];
  EXPECT_EQ(pumps, 5);
  // The uneven spacing in the seeded order matters: a restore that rebuilt the list from trimmed
  // entries would not give back this exact text.
  EXPECT_EQ(filters().get("FilterLoadOrder"), "sspifilt, Compression ,x") << "exactly as it was";
}

}  // namespace
