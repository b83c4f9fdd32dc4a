// The policy writer lock: held by another process, every writer of the
// policy files (a catalog key, a save, an import merge) gives up after the
// bounded wait with an error naming the lock, and no file changes; a file
// changed since a writer read it is never written over.
#include <gtest/gtest.h>

#include <functional>

#include "filter_fixture.h"
#include "platform/testsupport/lock_holder.h"
#include "policy/import_merge.h"
#include "policy/policy_lock.h"
#include "policy/record_changes.h"

namespace {

using testsupport::read_text;

class WriterLockTest : public policytest::FilterStoreTest {
 protected:
  void TearDown() override {
    ::unsetenv("VEYRGUARD_LOCK_WAIT_MS");
    FilterStoreTest::TearDown();
  }
  std::string all_files() {
    std::string text;
    for (const char* name : {"web0.ini", "web1.ini", "web2.ini", "AllSections.ini"})
      text += name + std::string(":\n") + read_text(policies() / name);
    return text;
  }
};

TEST_F(WriterLockTest, LockHeldElsewhereStopsEveryWriterWithAnErrorNamingIt) {
  std::filesystem::path received = install() / "VGRD_Policy.Update";
  testsupport::write_text(received, read_text(policies() / "web0.ini") + "[Methods]\r\n77=1,FOOMETHOD\r\n");
  show("0", "GLOBAL");
  policy::Row evil{"90", {"1", "EVIL", "0", "1", "0", "0"}};
  policy::config::AddAttributes(*store, evil.key, evil);
  policy::config::UpdateChanges(*store, "Keywords", policy::config::ChangeOp::add, evil.key, "EVIL");
  struct Row {
    const char* what;
    std::function<std::string()> write;  // the error; empty when it was written
  };
  const Row rows[] = {
      {"a catalog key",
       [&] {
         std::string why;
         std::string key = policy::webs::WriteNewItem(*store, "keywords", true, "", "EVIL", &why);
         return key.empty() ? why : std::string();
       }},
      {"a save",
       [&] {
         policy::SaveResult saved =
             policy::config::SaveCurrentSettings(*store, shipped_template(), "0", "GLOBAL");
         return saved.ok ? std::string() : saved.failedFile;
       }},
      {"an import merge",
       [&] {
         policy::SaveResult merged =
             policy::config::CreateChangesAndApply(*store, shipped_template(), received);
         return merged.ok ? std::string() : merged.failedFile;
       }},
  };
  const std::string before = all_files();
  ::setenv("VEYRGUARD_LOCK_WAIT_MS", "100", 1);
  testsupport::LockHolder holder(policy::PolicyWriteLock::path());
  ASSERT_TRUE(holder.held());
  for (const Row& row : rows) {
    testing::internal::CaptureStderr();
    std::string error = row.write();
    testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find(policy::PolicyWriteLock::path().string() + ": held by another process"),
              std::string::npos)
        << row.what << " said: " << error;
    EXPECT_EQ(all_files(), before) << row.what;
  }
}

// A whole-file writer that read a file before another writer changed it
// (a switch of the outline asks its question between the two) writes
// nothing, and says which file; the other writer's change stays.
TEST_F(WriterLockTest, FileChangedSinceItWasReadIsNotWrittenOver) {
  for (bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed by the other writer" : "changed by the other writer");
    policy::PolicyFiles files;
    ASSERT_TRUE(files.exists(policies() / "web1.ini"));
    const std::string site2 = read_text(policies() / "web2.ini");
    if (removed) {
      std::filesystem::remove(policies() / "web1.ini");
    } else {
      ASSERT_TRUE(platform::profile_write(policies() / "web1.ini", "Keywords", "99", "1,2,THEIRS"));
    }
    files.set(policies() / "web1.ini", "web", "RFCCheck", "0");
    files.set(policies() / "web2.ini", "web", "RFCCheck", "0");
    std::string failed;
    EXPECT_FALSE(files.commit(failed));
    EXPECT_EQ(failed, (policies() / "web1.ini").string() + ": changed by another writer since it was read");
    EXPECT_EQ(read_text(policies() / "web2.ini"), site2);
    if (removed) {
      EXPECT_FALSE(std::filesystem::exists(policies() / "web1.ini"));
    } else {
      EXPECT_EQ(platform::profile_read(policies() / "web1.ini", "Keywords", "99", ""), "1,2,THEIRS");
    }
  }
}

}  // namespace
