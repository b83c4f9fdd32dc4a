// Writing through directory objects: puts and creations reach the file only
// by SetInfo, which keeps every other writer's changes; Delete is immediate.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/metabase.h"
#include "platform/metabase/adsi/tests/adsi_fixture.h"

namespace {

using adsi_test::AdsiTest;
using dispatch::Variant;

// Loads the file directly, past the directory objects and the parse kept by current_metabase, so
// the tests compare against what is really on disk.
std::unique_ptr<platform::Metabase> reread() {
  auto metabase = std::make_unique<platform::Metabase>();
  std::string error;
  EXPECT_TRUE(metabase->load(platform::metabase_file(), error)) << error;
  return metabase;
}

// Follows one new filter from Create through its puts to SetInfo, checking the file before and
// after, then reads it back through a fresh bind.
TEST_F(AdsiTest, CreateThenSetInfo) {
  dispatch::ObjectRef filters = bind("IIS://localhost/W3Svc/Filters");
  dispatch::ObjectRef filter =
      dispatch::object_of(dispatch::call(filters, "Create", {"IIsFilter", "Veyrguard2"}));
  dispatch::put(filter, "FilterPath", "/opt/vg/libVeyrguard.so");
  dispatch::call(filter, "Put", {"FilterDescription", "Veyrguard Module"});
  // Put as a boolean, stored in the file as the text "TRUE", and read back as a boolean by the new
  // bind below.
  dispatch::put(filter, "NotifyOrderHigh", true);
  EXPECT_EQ(dispatch::get(filter, "Class").text(), "IIsFilter");
  EXPECT_FALSE(reread()->find("LM/W3SVC/Filters/Veyrguard2")) << "nothing before SetInfo";
  dispatch::call(filter, "SetInfo");

  auto metabase = reread();
  platform::MetabaseKey key = metabase->find("LM/W3SVC/Filters/Veyrguard2");
  ASSERT_TRUE(key);
  EXPECT_EQ(key.key_type(), "IIsFilter");
  EXPECT_EQ(key.get("FilterPath"), "/opt/vg/libVeyrguard.so");
  EXPECT_EQ(key.get("NotifyOrderHigh"), "TRUE");
  EXPECT_EQ(dispatch::get(bind("IIS://localhost/W3Svc/Filters/Veyrguard2"), "NotifyOrderHigh"),
            Variant(true));

  // A second creation of the same name is refused at its SetInfo.
  dispatch::ObjectRef again =
      dispatch::object_of(dispatch::call(filters, "Create", {"IIsFilter", "veyrguard2"}));
  // "veyrguard2" differs from the existing key only in letter case, which counts as the same name.
  // Create itself still succeeds, since the file is not changed until SetInfo.
  dispatch::Args none;
  Variant result;
  EXPECT_EQ(again->Invoke("SetInfo", dispatch::CallKind::Method, none, result).number,
            adsi::E_ALREADY_EXISTS);
}

TEST_F(AdsiTest, DeleteIsImmediateAndAVanishedObjectIsReported) {
  dispatch::ObjectRef filters = bind("IIS://localhost/W3Svc/Filters");
  // Bound before the deletion, so that an object whose key has gone can be tried further down.
  dispatch::ObjectRef filter = bind("IIS://localhost/W3Svc/Filters/sspifilt");
  // No SetInfo follows, yet the key is gone from the file at the next read. The name is matched
  // without regard to letter case.
  dispatch::call(filters, "Delete", {"IIsFilter", "SSPIFILT"});
  EXPECT_FALSE(reread()->find("LM/W3SVC/Filters/sspifilt"));
  dispatch::Args args{"IIsFilter", "sspifilt"};
  Variant result;
  EXPECT_EQ(filters->Invoke("Delete", dispatch::CallKind::Method, args, result).number,
            adsi::E_PATH_NOT_FOUND);
  // The put succeeds because it touches only the object. SetInfo then finds no key to write to and
  // must report that, not create the key again.
  dispatch::put(filter, "FilterState", 4);
  dispatch::Args none;
  EXPECT_EQ(filter->Invoke("SetInfo", dispatch::CallKind::Method, none, result).number,
            adsi::E_PATH_NOT_FOUND);
}

// Both objects are bound and changed before either is saved. If the site's SetInfo wrote back the
// whole metabase as it was at binding, the load order saved just before would return to
// "sspifilt".
TEST_F(AdsiTest, SetInfoWritesOnlyItsOwnChanges) {
  dispatch::ObjectRef filters = bind("IIS://localhost/W3Svc/Filters");
  dispatch::ObjectRef site = bind("IIS://localhost/W3Svc/1");
  dispatch::put(site, "ServerComment", "Renamed");
  dispatch::put(filters, "FilterLoadOrder", "sspifilt,Veyrguard2");
  dispatch::call(filters, "SetInfo");
  dispatch::call(site, "SetInfo");
  auto metabase = reread();
  EXPECT_EQ(metabase->find("LM/W3SVC/Filters").get("FilterLoadOrder"), "sspifilt,Veyrguard2");
  EXPECT_EQ(metabase->find("LM/W3SVC/1").get("ServerComment"), "Renamed");
  // GetInfo drops what was not saved.
  dispatch::put(site, "ServerComment", "Unsaved");
  // Reads the object anew from the file, where the last saved comment is "Renamed".
  dispatch::call(site, "GetInfo");
  EXPECT_EQ(dispatch::get(site, "ServerComment").text(), "Renamed");
}

// The web host records FilterState through the same locked update while a
// manager commits the load order: both sides' last values survive.
TEST_F(AdsiTest, SetInfoRacingFilterStateLosesNeither) {
  constexpr int ROUNDS = 40;
  // Each round rewrites the whole file, though the two threads change different keys. Without a
  // lock held from load to save, one side could save a copy loaded before the other's write and so
  // undo it.
  std::thread webhost([] {
    for (int i = 1; i <= ROUNDS; ++i) {
      std::string error;
      ASSERT_TRUE(platform::update_metabase(
          platform::metabase_file(),
          [&](platform::Metabase& metabase, std::string&) {
            return metabase.find("LM/W3SVC/Filters/sspifilt").set("FilterState", std::to_string(i));
          },
          error))
          << error;
    }
  });
  dispatch::ObjectRef filters = bind("IIS://localhost/W3Svc/Filters");
  for (int i = 1; i <= ROUNDS; ++i) {
    dispatch::put(filters, "FilterLoadOrder", "order" + std::to_string(i));
    dispatch::call(filters, "SetInfo");
  }
  // The other writer must have finished before the file is read, or its last round might still be
  // missing. After 40 rounds the file has to hold "order40" and "40".
  webhost.join();
  auto metabase = reread();
  EXPECT_EQ(metabase->find("LM/W3SVC/Filters").get("FilterLoadOrder"), "order" + std::to_string(ROUNDS));
  EXPECT_EQ(metabase->find("LM/W3SVC/Filters/sspifilt").get("FilterState"), std::to_string(ROUNDS));
}

TEST_F(AdsiTest, ReservedAndBadNames) {
  dispatch::ObjectRef filters = bind("IIS://localhost/W3Svc/Filters");
  Variant result;
  // KeyType can be read as a property but not put, and the refusal comes at Put itself, without
  // waiting for SetInfo.
  dispatch::Args put{"KeyType", "IIsWebServer"};
  EXPECT_EQ(filters->Invoke("Put", dispatch::CallKind::Method, put, result).number,
            adsi::E_PROPERTY_NOT_SUPPORTED);
  // These names could not form a single path segment, so Create refuses them at once, whereas a
  // duplicate name is reported only by SetInfo.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b"}) {
    dispatch::Args create{"IIsFilter", bad};
    EXPECT_EQ(filters->Invoke("Create", dispatch::CallKind::Method, create, result).number,
              adsi::E_BAD_PATHNAME)
        << bad;
  }
}

}  // namespace
