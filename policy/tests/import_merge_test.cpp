// Importing a received global policy: what the filter enforces afterwards,
// which keys the received rows take, and what stays local.
#include "policy/import_merge.h"

#include <gtest/gtest.h>

#include "filter_fixture.h"

namespace {

using policy::IniDocument;
using testsupport::read_text;
using testsupport::write_text;

class ImportTest : public policytest::FilterStoreTest {
 protected:
  IniDocument local(const std::string& name) { return IniDocument::parse(read_text(policies() / name)); }
  void import(const IniDocument& received) {
    std::filesystem::path file = install() / "VGRD_Policy.Update";
    write_text(file, received.text());
    policy::SaveResult result = policy::config::CreateChangesAndApply(*store, shipped_template(), file);
    ASSERT_TRUE(result.ok) << result.failedFile;
  }
};

TEST_F(ImportTest, ReceivedRowsTakeCatalogKeysAndLocalSectionsStay) {
  const std::string originalWeb0 = read_text(policies() / "web0.ini");
  const std::string originalCatalog = read_text(policies() / "AllSections.ini");
  for (bool receivedHasRoot : {false, true}) {
    SCOPED_TRACE(receivedHasRoot ? "received file holds another root" : "received file lacks the root");
    write_text(policies() / "AllSections.ini", originalCatalog);
    IniDocument web0 = IniDocument::parse(originalWeb0);
    web0.set("Keywords", "6", "0,2,JAVASCRIPT:");
    web0.set("Restricted Paths", "1", "1,C:/LocalRoot");
    write_text(policies() / "web0.ini", web0.text());
    ASSERT_FALSE(web0.keys("Shellcode").empty());
    const IniDocument catalog = local("AllSections.ini");
    const std::string nextMethod = catalog.value("nextkeys", "methods").value_or("");
    const std::string nextKeyword = catalog.value("nextkeys", "keywords").value_or("");
    EXPECT_EQ(status("GET", "/x.htm?q=javascript:"), 200);
    EXPECT_EQ(status("FOOMETHOD", "/x.htm"), 406);

    IniDocument received = web0;
    received.erase("Keywords", "6");
    received.set("Keywords", "50", "1,2,javascript:");
    received.set("Methods", "77", "1,FooMethod");
    received.erase_section("Shellcode");
    received.erase_section("Restricted Paths");
    if (receivedHasRoot) received.set("Restricted Paths", "1", "1,C:/TheirRoot");
    for (const std::string& key : web0.keys("Errors")) received.set("Errors", key, "0,9,elsewhere");
    import(received);

    IniDocument after = local("web0.ini");
    EXPECT_EQ(after.value("Keywords", "6"), "1,2,JAVASCRIPT:");
    EXPECT_FALSE(after.value("Keywords", "50"));
    EXPECT_EQ(after.value("Methods", nextMethod), "1,FOOMETHOD");
    EXPECT_TRUE(after.keys("Shellcode").empty());
    for (const char* section : {"Errors", "Restricted Paths"}) {
      for (const std::string& key : web0.keys(section))
        EXPECT_EQ(after.value(section, key), web0.value(section, key)) << section << " " << key;
    }
    IniDocument catalogAfter = local("AllSections.ini");
    EXPECT_EQ(catalogAfter.value("All_methods", nextMethod), "FOOMETHOD");
    EXPECT_EQ(catalogAfter.value("nextkeys", "methods"), std::to_string(std::stoi(nextMethod) + 1));
    EXPECT_EQ(catalogAfter.value("nextkeys", "keywords"), nextKeyword);
    EXPECT_EQ(status("GET", "/x.htm?q=javascript:"), 406);
    EXPECT_NE(status("FOOMETHOD", "/x.htm"), 406);
  }
}

TEST_F(ImportTest, CatalogSurvivesWholeAndUpperCase) {
  IniDocument catalog = local("AllSections.ini");
  for (int n = 0; n < 400; ++n)
    catalog.set("All_keywords", std::to_string(1000 + n), "word" + std::to_string(n));
  catalog.set("nextkeys", "keywords", "1400");
  write_text(policies() / "AllSections.ini", catalog.text());
  import(local("web0.ini"));
  IniDocument after = local("AllSections.ini");
  ASSERT_EQ(after.keys("All_keywords").size(), catalog.keys("All_keywords").size());
  for (const char* section : {"All_keywords", "All_methods"}) {
    for (const std::string& key : after.keys(section)) {
      std::string value = after.value(section, key).value_or("");
      EXPECT_EQ(value, policy::upper_case(value)) << section << " " << key;
    }
  }
  EXPECT_EQ(after.value("All_keywords", "1399"), "WORD399");
  EXPECT_EQ(after.value("nextkeys", "keywords"), "1400");
}

}  // namespace
