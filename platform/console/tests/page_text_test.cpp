// Stored bytes as page text: UTF-8 as it is, any other byte as its windows-1252 character,
// marked by JSON pointer, and the page's name of a text finds its stored bytes again.
#include "platform/console/page_text.h"

#include <gtest/gtest.h>

#include "platform/console/console_presenter.h"
#include "platform/console/step_body.h"
#include "platform/ui/current_presenter.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/form.h"

namespace console {
namespace {

struct Shape {
  const char* label;
  std::string bytes;
  std::string shown;    // UTF-8
  std::string foreign;  // "" when the bytes are UTF-8
};

const Shape kShapes[] = {
    {"UTF-8 look-alike", "CAF\xC3\x89", "CAF\xC3\x89", ""},
    {"lone byte", "CAF\xC9", "CAF\xC3\x89", "C9"},
    {"cut multi-byte sequence", "a\xE2\x82", "a\xC3\xA2\xE2\x80\x9A", "E2 82"},
    {"overlong form", "\xC0\xAF", "\xC3\x80\xC2\xAF", "C0 AF"},
    {"lone continuation byte", "\x80x",
     "\xE2\x82\xAC"
     "x",
     "80"},
    {"FF FE", "\xFF\xFE", "\xC3\xBF\xC3\xBE", "FF FE"},
    {"surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC", "ED A0 80"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC", "F4 90 80 80"},
    // The five bytes windows-1252 leaves unassigned are the C1 controls of the same number.
    {"unassigned bytes", "\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D",
     "81 8D 8F 90 9D"},
    {"valid sequence after a stray byte", "\xC9\xE2\x82\xAC", "\xC3\x89\xE2\x82\xAC", "C9"},
    {"a NUL and controls stay", std::string("a\0\x1f", 3), std::string("a\0\x1f", 3), ""},
};

TEST(PageText, EveryByteShapeReadsAsUtf8OrWindows1252) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.label);
    std::string foreign;
    EXPECT_EQ(page_text(s.bytes, &foreign), s.shown);
    EXPECT_EQ(foreign, s.foreign);
    EXPECT_EQ(is_valid_utf8(s.bytes), s.foreign.empty());
    EXPECT_TRUE(is_valid_utf8(page_text(s.bytes)));
    // The page names a text by what it showed; that finds the stored bytes, and only those.
    EXPECT_TRUE(shown_as(s.bytes, s.shown));
    EXPECT_FALSE(shown_as(s.bytes, s.shown + "x"));
  }
  // A UTF-8 text is not the look-alike of stored bytes that are not UTF-8.
  EXPECT_FALSE(shown_as("CAF\xC3\x89", "CAF\xC9"));
}

TEST(PageText, EveryHighByteReadsAsTheWhatwgIndexHasIt) {
  const char32_t high[32] = {0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021,
                             0x2C6,  0x2030, 0x160,  0x2039, 0x152,  0x8D,   0x17D,  0x8F,
                             0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                             0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178};
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const char32_t code = byte < 0xA0 ? high[byte - 0x80] : static_cast<char32_t>(byte);
    std::string utf8;
    if (code < 0x800) {
      utf8 = {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
    } else {
      utf8 = {static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
              static_cast<char>(0x80 | (code & 0x3F))};
    }
    EXPECT_EQ(page_text(std::string(1, static_cast<char>(byte))), utf8) << std::hex << byte;
  }
}

TEST(PageText, StateMarksEachForeignTextByItsPointerAndAlwaysSerialises) {
  nlohmann::json state{
      {"title", "CAF\xC3\x89"},
      {"rows", {{{"cells", {"1", "CAF\xC9"}}}}},
      {"a/b~c", "\xFF"},
      {"key\xE9", "v"},
  };
  nlohmann::json page = nlohmann::json::parse(page_json(state));
  EXPECT_EQ(page["title"], "CAF\xC3\x89");
  EXPECT_EQ(page["rows"][0]["cells"][1], "CAF\xC3\x89");
  EXPECT_EQ(page["key\xC3\xA9"], "v");
  EXPECT_EQ(page["not_utf8"], (nlohmann::json{{"/rows/0/cells/1", "C9"}, {"/a~1b~0c", "FF"}}));
  // A state with nothing foreign keeps its shape.
  EXPECT_FALSE(nlohmann::json::parse(page_json({{"title", "x"}})).contains("not_utf8"));
  // Indented as `dump` writes it.
  EXPECT_EQ(page_json({{"a", 1}}, 2), "{\n  \"a\": 1\n}");
}

// A step's answer may quote stored bytes (a node's key): it reads them as every page does.
TEST(PageText, StepAnswerQuotesStoredBytesAsPagesShowThem) {
  httplib::Response res;
  answer_step(res, 409, false, "node \"caf\xC9\" is not shown");
  const nlohmann::json answer = nlohmann::json::parse(res.body);
  EXPECT_EQ(answer["error"], "node \"caf\xC3\x89\" is not shown");
  EXPECT_EQ(answer["not_utf8"]["/error"], "C9");
  EXPECT_EQ(res.status, 409);
}

// A folder dialog's start sent back as the page showed it names the stored folder; another
// text is taken as typed.
TEST(PageText, FolderSentBackAsShownNamesItsStoredBytes) {
  ui::FolderPicker folder;
  folder.start = "/srv/caf\xC9";
  EXPECT_EQ(stored_answer(folder, {"file", "/srv/caf\xC3\x89"}).arg, "/srv/caf\xC9");
  EXPECT_EQ(stored_answer(folder, {"file", "/srv/cafe"}).arg, "/srv/cafe");
  ui::OpenFileDialog open;
  open.InitDir = "/srv/\xFF\xFE";
  EXPECT_EQ(stored_answer(open, {"file", "/srv/\xC3\xBF\xC3\xBE"}).arg, "/srv/\xFF\xFE");
}

// A dialog's text box typed over where its bytes were not UTF-8 holds what was typed, and the
// console says so.
TEST(PageText, TextBoxTypedOverIsNotedAsChangingItsBytes) {
  ScriptPresenter presenter;
  ui::set_current_presenter(&presenter);
  ui::Form form("frmPath");
  form.add(ui::ControlKind::TextBox, "txtPath").Text = "caf\xC9";
  form.add(ui::ControlKind::TextBox, "txtOther").Text = "plain";
  std::string error;
  for (const char* answer : {"txtOther=typed", "txtPath=caf\xC3\x89"})
    presenter.answer_step({"set", answer}, error);
  presenter.answer_step({"cancel", ""}, error);
  form.ShowModal();
  ui::set_current_presenter(nullptr);
  EXPECT_EQ(form.control("txtPath")->Text, "caf\xC3\x89");
  EXPECT_EQ(presenter.notes(), std::vector<std::string>{
                                   "txtPath: \"caf\xC3\x89\" was stored in bytes that are not UTF-8 (C9); it "
                                   "now holds what was typed, in UTF-8"});
}

}  // namespace
}  // namespace console
