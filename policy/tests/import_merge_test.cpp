// Importing a received global policy: what the filter enforces afterwards,
// which keys the received rows take, and what stays local.
#include "policy/import_merge.h"

#include <gtest/gtest.h>

#include "filter_fixture.h"

namespace {

using policy::IniDocument;
using testsupport::read_text;
using testsupport::write_text;

// Writes policy files, imports a received policy over them and checks both the files and the
// answers of the filter. A test prepares web0.ini and AllSections.ini on disk, keeps parsed copies
// as the state before, builds the received document in memory and hands it to import, which writes
// it to a file and applies it. Afterwards local reads the files again for comparison. A status of
// 406 means that the filter refused the request, so requests sent before and after the import show
// whether a rule took effect.
class ImportTest : public policytest::FilterStoreTest {
 protected:
  IniDocument local(const std::string& name) { return IniDocument::parse(read_text(policies() / name)); }
  void import(const IniDocument& received) {
    std::filesystem::path file = install() / "VGRD_Policy.Update";
    write_text(file, received.text());
    policy::SaveResult result = policy::config::CreateChangesAndApply(*store, shipped_template(), file);
    // A failed ASSERT ends this helper but not the test that called it, which goes on with its own
    // checks.
    ASSERT_TRUE(result.ok) << result.failedFile;
  }
};

TEST_F(ImportTest, ReceivedRowsTakeCatalogKeysAndLocalSectionsStay) {
  const std::string originalWeb0 = read_text(policies() / "web0.ini");
  const std::string originalCatalog = read_text(policies() / "AllSections.ini");
  for (bool receivedHasRoot : {false, true}) {
    SCOPED_TRACE(receivedHasRoot ? "received file holds another root" : "received file lacks the root");
    // The import adds FOOMETHOD to the catalog and raises its counter, so the second round needs
    // the original text back to start from the same state.
    write_text(policies() / "AllSections.ini", originalCatalog);
    IniDocument web0 = IniDocument::parse(originalWeb0);
    // The keyword starts switched off (0) under key 6. The received policy has it switched on, in
    // lower case and under key 50; after the import it must be on under key 6, with no row 50.
    web0.set("Keywords", "6", "0,2,JAVASCRIPT:");
    web0.set("Restricted Paths", "1", "1,C:/LocalRoot");
    write_text(policies() / "web0.ini", web0.text());
    // Without rows here at the start, the check that the import empties this section would prove
    // nothing.
    ASSERT_FALSE(web0.keys("Shellcode").empty());
    const IniDocument catalog = local("AllSections.ini");
    // Both counters are read before the import. The new method should take this key in place of
    // its received key 77 and move the counter up by one, while the keyword is already known and
    // leaves its counter alone.
    const std::string nextMethod = catalog.value("nextkeys", "methods").value_or("");
    const std::string nextKeyword = catalog.value("nextkeys", "keywords").value_or("");
    EXPECT_EQ(status("GET", "/x.htm?q=javascript:"), 200);
    EXPECT_EQ(status("FOOMETHOD", "/x.htm"), 406);

    IniDocument received = web0;
    received.erase("Keywords", "6");
    received.set("Keywords", "50", "1,2,javascript:");
    received.set("Methods", "77", "1,FooMethod");
    received.erase_section("Shellcode");
    // Missing sections are treated in two ways: Shellcode is emptied by the import, but Restricted
    // Paths keeps the local root, whether the received file has no root or a different one.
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

// A [nextkeys] entry that names a key in use, is no number or is empty: the
// received items new to the catalog take free keys, so every global row
// stays as it was (upper-cased) and every received row arrives; the filter
// refuses the global keyword at the key in use and the received one.
TEST_F(ImportTest, NewItemsTakeFreeKeysWhateverNextKeysSays) {
  const std::string originalWeb0 = read_text(policies() / "web0.ini");
  const std::string originalCatalog = read_text(policies() / "AllSections.ini");
  const IniDocument web0 = IniDocument::parse(originalWeb0);
  const IniDocument catalog = IniDocument::parse(originalCatalog);
  // These two checks also guard the calls of front() below, which must not be made on an empty
  // vector.
  ASSERT_FALSE(web0.keys("Keywords").empty());
  ASSERT_FALSE(web0.keys("Methods").empty());
  // The global keyword filed under the key a broken [nextkeys] names.
  const std::string inUse = web0.keys("Keywords").front();
  // The keyword is the last comma-separated field of its row, as in 1,2,NEWWORD.
  const std::string globalWord = policy::split(web0.value("Keywords", inUse).value_or(""), ',').back();
  auto query = [](const std::string& word) {
    std::string text = "/x.htm?q=";
    for (unsigned char c : word) {
      // Room for the percent sign, two hex digits and the closing NUL; a colon becomes %3A. The
      // loop variable is unsigned so that bytes above 127 stay in the range that isalnum accepts
      // and print as two digits.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      text += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    return text;
  };
  struct Case {
    const char* name;
    std::string keywords;  // [nextkeys] keywords
    std::string methods;   // [nextkeys] methods
  };
  // The second methods value is a one followed by the letter O, so a parser that stops at the
  // first non-digit would take it for key 1.
  const Case cases[] = {
      {"a key in use", inUse, web0.keys("Methods").front()},
      {"no number", "abc", "1O"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the original rows, or the items added by the case before would no
    // longer be new.
    write_text(policies() / "web0.ini", originalWeb0);
    IniDocument broken = catalog;
    broken.set("nextkeys", "keywords", c.keywords);
    broken.set("nextkeys", "methods", c.methods);
    write_text(policies() / "AllSections.ini", broken.text());
    // The keyword must be refused before the import too, so that the same check at the end shows
    // that its row wasn't overwritten.
    ASSERT_EQ(status("GET", query(globalWord)), 406) << globalWord;

    IniDocument received = web0;
    received.set("Keywords", "900", "1,2,newword");
    received.set("Methods", "77", "1,FooMethod");
    import(received);

    IniDocument after = local("web0.ini");
    IniDocument catalogAfter = local("AllSections.ini");
    for (const auto& [section, item] :
         {std::pair{"Keywords", "NEWWORD"}, std::pair{"Methods", "FOOMETHOD"}}) {
      std::string catalogSection = "All_" + policy::lower_case(section);
      for (const std::string& key : web0.keys(section))
        EXPECT_EQ(after.value(section, key), policy::upper_case(web0.value(section, key).value_or("")))
            << section << " " << key;
      for (const std::string& key : catalog.keys(catalogSection))
        EXPECT_EQ(catalogAfter.value(catalogSection, key),
                  policy::upper_case(catalog.value(catalogSection, key).value_or("")))
            << catalogSection << " " << key;
      // The free key isn't known in advance, so it is found by comparison: the one key that the
      // file has now and web0 didn't have before.
      std::vector<std::string> added;
      for (const std::string& key : after.keys(section))
        if (!web0.value(section, key)) added.push_back(key);
      ASSERT_EQ(added.size(), 1u) << section;
      // The comma in front makes the whole last field match, not just the end of a longer word.
      EXPECT_TRUE(after.value(section, added[0]).value_or("").ends_with("," + std::string(item)));
      EXPECT_FALSE(catalog.value(catalogSection, added[0])) << "a key in use: " << added[0];
      EXPECT_EQ(catalogAfter.value(catalogSection, added[0]), item);
      // The next new item goes above it.
      EXPECT_EQ(catalogAfter.value("nextkeys", policy::lower_case(section)),
                std::to_string(std::stoi(added[0]) + 1));
    }
    EXPECT_EQ(status("GET", query(globalWord)), 406) << globalWord;
    EXPECT_EQ(status("GET", "/x.htm?q=newword"), 406);
    EXPECT_NE(status("FOOMETHOD", "/x.htm"), 406);
  }
}

TEST_F(ImportTest, CatalogSurvivesWholeAndUpperCase) {
  IniDocument catalog = local("AllSections.ini");
  // Adds 400 lower-case keywords under keys 1000 to 1399, so a catalog that is cut short or not
  // converted shows up in the count or the values below.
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
  // The import brings in web0's own rows and no new item, so the counter stays one above the
  // highest added key.
  EXPECT_EQ(after.value("nextkeys", "keywords"), "1400");
}

}  // namespace
