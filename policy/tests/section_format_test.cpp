// Section values: the positional reading and writing are inverse for every
// section of the shipped template, and a generated file reads back to itself.
#include "policy/section_format.h"

#include <gtest/gtest.h>

#include <random>

#include "policy/ini_document.h"
#include "policy/load_policy.h"
#include "policy/validate_policies.h"
#include "policy/web_sites.h"
#include "store_fixture.h"

namespace {

using SectionFormatTest = policytest::StoreTest;

// One reading of a stored value: rw gives the order of the fields in the value, display the order
// of the columns, and columns the result expected when the key's text is K.
struct Case {
  const char* rw;
  const char* display;
  const char* value;
  std::vector<std::string> columns;
};

TEST_F(SectionFormatTest, ValuesAreReadByPosition) {
  // Both fields are bits of one number, written b+c in the layout. A stored 5 is 1 + 4 and sets
  // both columns; a stored 4 sets c alone. Fields such as state and path are not declared here and
  // are read as plain text.
  const char* fields =
      "<fields><field><fieldname>b</fieldname><type>BITVAL</type><Bitval>1</Bitval></field>"
      "<field><fieldname>c</fieldname><type>BITVAL</type><Bitval>4</Bitval></field></fields>";
  // The cases also fix the edges: a trailing comma in the column list adds no column, the last
  // field takes the rest of the value with its commas, and a missing last field reads as empty.
  const Case cases[] = {
      {"key=state,path", "state,path,", "1,/x", {"1", "/x"}},
      {"key=state,path", "state,path", "1,/x", {"1", "/x"}},
      {"key=state,path", "key,state,path,", "1,/x", {"K", "1", "/x"}},
      {"key=a,b+c", "a,b,c,", "x,5", {"x", "1", "1"}},
      {"key=a,b+c", "a,b,c,", "x,4", {"x", "0", "1"}},
      {"key=state,chars", "state,key,chars,", "1,128,129", {"1", "K", "128,129"}},
      {"key=state,keyword", "state,keyword,", "1,curl state+chars", {"1", "curl state+chars"}},
      {"key=state,keyword", "state,keyword,", "1", {"1", ""}},
      // A value of one field is read whole, as the filter reads a variable.
      {"key=value", "key,value,", "a@example.com,b@example.com", {"K", "a@example.com,b@example.com"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto tmpl = template_from(std::string("<site><sections><section><sectionname>S</sectionname>") + fields +
                              "<readwriteformat>" + c.rw + "</readwriteformat><displayformat>" + c.display +
                              "</displayformat></section></sections></site>");
    policy::SectionFormat format;
    ASSERT_TRUE(policy::SectionFormat::of(policy::find_section(*tmpl, "S"), format));
    // The row key and the key column's text differ in case, so a mix-up of the two arguments would
    // show in the columns.
    policy::Row row = format.parse("k", c.value, "K");
    EXPECT_EQ(row.values, c.columns);
  }
}

// Random comma-free texts holding what plain text replacement used to break.
std::string random_text(std::mt19937& random) {
  static const char* const pieces[] = {"state",        "chars", "key", "url", "+", "=",
                                       "UNION+SELECT", "curl",  "a",   "Z",   "/", "%U",
                                       "..",           "0",     "1",   " "};
  std::string text;
  // Joins one to four pieces, so the text is never empty. A comma is kept out because it would be
  // read as the start of the next field.
  for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n) text += pieces[random() % std::size(pieces)];
  return text;
}

TEST_F(SectionFormatTest, ReadingAndWritingAreInverseForEverySection) {
  std::mt19937 random(7);
  for (pugi::xml_node section : policy::sections_of(shipped_template())) {
    policy::SectionFormat format;
    // A section without a usable layout or without columns has no rows to convert.
    if (!policy::SectionFormat::of(section, format) || format.display_names().empty()) continue;
    SCOPED_TRACE(policy::text_of(section, "sectionname"));
    for (int round = 0; round < 200; ++round) {
      policy::Row row{"k" + std::to_string(round), {}};
      for (const std::string& name : format.display_names()) {
        pugi::xml_node field = policy::find_field(section, name);
        std::string type = policy::text_of(field, "type");
        // The key's column has to repeat the row key, because the stored line does not carry it
        // and parse gets it back as its third argument.
        if (name == format.key_field()) {
          row.values.push_back(row.key);
        } else if (type == "BITVAL") {
          // Bit columns take just 0 or 1; other text could not survive being folded into a number.
          row.values.push_back(random() % 2 ? "1" : "0");
        } else if (name == "chars") {
          // The one generated column that contains commas, which tests that a list of byte numbers
          // comes back whole.
          row.values.push_back(random() % 2 ? "1,2,3,127" : "128,200,255");
        } else {
          row.values.push_back(random_text(random));
        }
      }
      std::string line = format.format(row);
      EXPECT_EQ(format.parse(row.key, line, row.key), row) << line;
      // The opposite direction: a line that was read must be written again without a change.
      EXPECT_EQ(format.format(format.parse(row.key, line, row.key)), line);
    }
  }
}

TEST_F(SectionFormatTest, GeneratedFilesReadBackToThemselves) {
  std::filesystem::create_directories(sysroot.path() / "www");
  write_metabase({{"1", "Main", (sysroot.path() / "www").string()}}, {});
  // The sites are read from the metabase first, so that validation can generate the files for
  // them.
  ASSERT_TRUE(policy::webs::GetWebSites(*store));
  ASSERT_TRUE(policy::webs::ValidatePolicies(*store, shipped_template()));
  policy::PolicyFiles files;
  for (const char* name : {"web0.ini", "web1.ini"}) {
    SCOPED_TRACE(name);
    std::filesystem::path file = policies() / name;
    // Parsed straight from disk, so the expected values do not depend on the loader being tested.
    policy::IniDocument generated = policy::IniDocument::parse(testsupport::read_text(file));
    for (pugi::xml_node section : policy::sections_of(shipped_template())) {
      policy::SectionFormat format;
      if (!policy::SectionFormat::of(section, format) || format.display_names().empty()) continue;
      std::string sectionName = policy::text_of(section, "sectionname");
      for (const auto& [key, row] : policy::config::LoadSectionID(*store, files, file, section)) {
        EXPECT_EQ(format.format(row), generated.value(sectionName, key).value_or("<none>"))
            << sectionName << " " << key;
      }
    }
  }
}

}  // namespace
