// Content checks: allowed methods, forbidden bytes, keywords per part,
// allowed folders and file existence.
#include "filter/content_checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>

#include <string>

#include "filter/tests/policy_builder.h"
#include "filter/tests/violation_log.h"
#include "platform/files.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

using testpolicy::PolicyBuilder;
using testpolicy::RequestFixture;
using testpolicy::ViolationLog;

// Each test calls one content check directly against a hand-built policy for a single site. It
// adds entries through the builder, calls finish(), fills a RequestFixture and compares the
// check's answer, 1 for pass and 0 for refuse, with what reached the violation log. The policy and
// the log belong to the test while requests are made afresh for each table row, so log entries add
// up from row to row. The last test leaves the checks and pins the attributes and error codes of
// GetFileAttributesA.
constexpr uint32_t SITE = 42;

class ContentChecksTest : public testsupport::SysrootTest {
 protected:
  ContentChecksTest() : web(policy.site(SITE)), url(&web->entries[0]) {}

  // Must stay declared before web and url: members are initialised in declaration order, and both
  // pointers are taken from this builder.
  PolicyBuilder policy;
  WebPolicy* web;
  UrlPolicy* url;
  ViolationLog log;
};

// An allowed method need only be a prefix of the request's method: "GETX" passes through "GET",
// while "GE" is shorter than the entry and is refused.
TEST_F(ContentChecksTest, MethodsMatchByPrefix) {
  policy.method(url, "GET");
  policy.method(url, "POST");
  policy.finish();
  struct {
    const char* method;
    int result;
  } cases[] = {{"GET", 1}, {"GETX", 1}, {"POST", 1}, {"PUT", 0}, {"GE", 0}};
  for (const auto& c : cases) {
    RequestFixture request(web, url, SITE);
    request.set_method(c.method);
    EXPECT_EQ(CheckMethods(&request.context), c.result) << c.method;
  }
  // The log covers all five rows: the refusals are "PUT" and then "GE", so entry 0 is "PUT".
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log.all()[0].type, VIOLATION_METHOD);
  EXPECT_EQ(log.all()[0].location, 0);
  EXPECT_EQ(log.all()[0].detail, "PUT");
  EXPECT_EQ(log.all()[0].status, 406);
}

// With no method listed nothing can match, so the request is refused, but unlike the refused "PUT"
// above it leaves the status at 0 and logs nothing.
TEST_F(ContentChecksTest, EmptyMethodListFailsSilently) {
  policy.finish();
  RequestFixture request(web, url, SITE);
  request.set_method("GET");
  EXPECT_EQ(CheckMethods(&request.context), 0);
  EXPECT_EQ(request.record.status, 0);
  EXPECT_EQ(log.size(), 0u);
}

// The scan takes in the terminating zero, so a flag on byte 0 refuses even a URL that holds no
// zero byte itself.
TEST_F(ContentChecksTest, ByteZeroInUrlTableHitsEveryUrl) {
  policy.flag_byte(url, HIGHBIT_URL, 0x00);
  policy.finish();
  RequestFixture request(web, url, SITE);
  request.set_url("/INDEX.HTM");
  EXPECT_EQ(CheckHighBit(&request.context), 0);
  EXPECT_EQ(log.last().type, VIOLATION_HIGH_BIT);
  EXPECT_EQ(log.last().location, 1);
  // The detail gives the byte as three decimal digits and then as two hex digits.
  EXPECT_EQ(log.last().detail, "000 (0x00)");
}

TEST_F(ContentChecksTest, FlaggedByteNearestTheEndWins) {
  policy.flag_byte(url, HIGHBIT_URL, 0xE9);
  policy.flag_byte(url, HIGHBIT_URL, 0xFF);
  policy.finish();
  RequestFixture request(web, url, SITE);
  // The literal is split because a hex escape swallows every hex digit after it: "\xFFB" would be
  // read as one escape. The bytes are '/', 'A', 0xFF, 'B', 0xE9, 'C', so a scan from the end meets
  // 0xE9 at index 4 before 0xFF at index 2.
  request.set_url(
      "/A\xFF"
      "B\xE9"
      "C");
  const unsigned char* hit =
      find_flagged_byte(request.record.url, HIGHBIT_URL, &request.record, request.record.urlSize);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(*hit, 0xE9);
  EXPECT_EQ(CheckHighBit(&request.context), 0);
  EXPECT_EQ(log.last().detail, "233 (0xE9)");
}

// Long texts are skipped a block at a time: random flag tables (byte 0 and
// 255 among them) and texts with unflagged bytes between flagged ones give the
// answer of the plain scan from the end, the terminator included.
TEST_F(ContentChecksTest, LongTextScanFindsTheByteNearestTheEnd) {
  policy.finish();
  RequestFixture request(web, url, SITE);
  std::mt19937 random(99);
  auto below = [&](unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random); };
  for (int round = 0; round < 300; ++round) {
    // The table is rewritten in place after finish(), so each round starts from a cleared set of
    // flags under the same policy.
    uint8_t* flags = url->highBitFlags[HIGHBIT_POST];
    std::memset(flags, 0, 256);
    // Every fifth round starts the range at byte 0 and every seventh ends it at 255; round 0 and
    // every 35th do both. Otherwise hi stays within a byte: with lo = 200, below(56) adds at most
    // 55, which gives 255.
    const unsigned lo = round % 5 == 0 ? 0 : below(256);
    const unsigned hi = round % 7 == 0 ? 255 : lo + below(256 - lo);
    flags[lo] = flags[hi] = 1;
    // Up to three more flags fall inside lo to hi, so the range may also hold bytes that are not
    // flagged.
    for (unsigned extra = below(4); extra-- > 0;) flags[lo + below(hi - lo + 1)] = 1;
    const size_t length = 200 + below(400);
    std::string text(length + 1, '\0');  // the scan takes in the terminator
    for (size_t i = 0; i < length; ++i) {
      // Mostly bytes outside the range, some inside it, few flagged.
      const unsigned kind = below(100);
      unsigned char c = static_cast<unsigned char>(below(256));
      // Outside bytes come from below lo when there are any, else from above hi. The guards keep
      // below() from being called with 0, where n - 1 would wrap round. With a range of 0 to 255
      // nothing lies outside, and the random byte stays.
      if (kind < 96 && lo > 0) c = static_cast<unsigned char>(below(lo));
      if (kind < 96 && lo == 0 && hi < 255) c = static_cast<unsigned char>(hi + 1 + below(255 - hi));
      text[i] = static_cast<char>(c);
    }
    const unsigned char* expected = nullptr;
    // Starts at index length, the terminator, and runs down to 0. If no byte is flagged, expected
    // stays null, and the scan under test must return null too.
    for (size_t i = length + 1; i-- > 0;) {
      if (flags[static_cast<unsigned char>(text[i])] != 0) {
        expected = reinterpret_cast<const unsigned char*>(text.data()) + i;
        break;
      }
    }
    // The length passed leaves out the terminator, although the scan still looks at it.
    EXPECT_EQ(find_flagged_byte(text.data(), HIGHBIT_POST, &request.record, static_cast<uint32_t>(length)),
              expected)
        << "round " << round << " range " << lo << "-" << hi;
  }
}

// Each part has its own flag table: 0x80 counts only in the query and 0x01 only in the headers.
// The row with "A=%80" has no flagged byte in its raw query, so only the decoded text can refuse
// it.
TEST_F(ContentChecksTest, HighBitPerPart) {
  policy.flag_byte(url, HIGHBIT_QUERY, 0x80);
  policy.flag_byte(url, HIGHBIT_HEADER, 0x01);
  policy.finish();
  struct {
    const char* query;
    const char* decoded;
    const char* header;
    int location;  // 0: passes
    const char* source;
  } cases[] = {
      {"\x80"
       "A=1",
       "\x80"
       "A=1",
       "X-A: 1", 2,
       "\x80"
       "A=1"},                                     // at the very start
      {"A=%80", "A=\x80", "X-A: 1", 2, "A=\x80"},  // only after decoding
      {"A=1", "A=1", "X-A: \x01", 3, nullptr},
      {"A=1", "A=1", "X-A: 1", 0, nullptr},
  };
  for (const auto& c : cases) {
    RequestFixture request(web, url, SITE);
    request.set_query(c.query);
    request.set_decoded_query(c.decoded);
    request.set_headers({c.header});
    // The log keeps the entries of earlier rows, so a refusal is measured as growth by one.
    const size_t before = log.size();
    EXPECT_EQ(CheckHighBit(&request.context), c.location == 0 ? 1 : 0) << c.query;
    if (c.location == 0) continue;
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log.last().location, c.location);
    if (c.source != nullptr) {
      EXPECT_EQ(log.last().source, c.source);
    }
  }
}

// One keyword, the parts it is searched in, and a request. The raw and the decoded query are given
// separately because the test decodes nothing itself. Locations are 1 for the URL, 2 for the query
// and 3 for the headers.
struct KeywordCase {
  const char* keyword;
  uint8_t mask;
  const char* url;
  const char* query;
  const char* decoded;
  const char* header;
  int location;  // 0: passes
  // The whole text of the part that matched, not just the keyword. For headers this includes the
  // line end and the closing line feed that the fixture adds.
  const char* source;
};
// Test names in listings show the case, not its bytes.
void PrintTo(const KeywordCase& c, std::ostream* out) { *out << c.keyword; }

class KeywordPartTest : public ContentChecksTest, public ::testing::WithParamInterface<KeywordCase> {};

// Each case runs in a fresh fixture with a single keyword in its policy, so one refusal means
// exactly one log entry.
TEST_P(KeywordPartTest, MaskNamesThePartsSearched) {
  const KeywordCase& c = GetParam();
  policy.keyword(url, c.keyword, c.mask);
  policy.finish();
  RequestFixture request(web, url, SITE);
  request.set_url(c.url);
  request.set_query(c.query);
  request.set_decoded_query(c.decoded);
  request.set_headers({c.header});
  const int result = CheckKeywords(&request.context);
  if (c.location == 0) {
    EXPECT_EQ(result, 1);
    EXPECT_EQ(log.size(), 0u);
    return;
  }
  EXPECT_EQ(result, 0);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.last().type, VIOLATION_KEYWORD);
  EXPECT_EQ(log.last().location, c.location);
  EXPECT_EQ(log.last().detail, c.keyword);
  EXPECT_EQ(log.last().source, c.source);
}

// The first and third rows send the same request: "../" appears only once "%2F" is decoded, so it
// is found under MASK_QUERY and passes under MASK_URL. In the last row the word is in the URL,
// query and headers, yet passes because the mask names only the post data.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeywordPartTest,
    ::testing::Values(
        KeywordCase{"../", MASK_QUERY, "/A.ASP", "F=..%2F", "F=../", "HOST: X", 2, "F=../"},
        KeywordCase{"../", MASK_QUERY, "/A.ASP", "F=../X", "F=../X", "HOST: X", 2, "F=../X"},
        KeywordCase{"../", MASK_URL, "/A.ASP", "F=..%2F", "F=../", "HOST: X", 0, ""},
        KeywordCase{"CMD.EXE", MASK_URL, "/SCRIPTS/CMD.EXE", "", "", "HOST: X", 1, "/SCRIPTS/CMD.EXE"},
        KeywordCase{"CMD.EXE", MASK_QUERY | MASK_HEADERS, "/SCRIPTS/CMD.EXE", "", "", "HOST: X", 0, ""},
        KeywordCase{"EVIL", MASK_HEADERS, "/EVIL", "EVIL", "EVIL", "X-A: EVIL", 3, "X-A: EVIL\r\n\n"},
        KeywordCase{"EVIL", MASK_POST, "/EVIL", "EVIL", "EVIL", "X-A: EVIL", 0, ""}));

// The keyword list is the outer order and the parts the inner one: "ALPHA" is reported from the
// headers although "BETA" is already in the URL.
TEST_F(ContentChecksTest, FirstKeywordInListOrderWinsAcrossParts) {
  policy.keyword(url, "ALPHA", MASK_HEADERS);
  policy.keyword(url, "BETA", MASK_URL | MASK_QUERY);
  policy.finish();
  RequestFixture request(web, url, SITE);
  request.set_url("/BETA");
  request.set_query("BETA");
  request.set_decoded_query("BETA");
  request.set_headers({"X-A: ALPHA"});
  EXPECT_EQ(CheckKeywords(&request.context), 0);
  EXPECT_EQ(log.last().detail, "ALPHA");
  EXPECT_EQ(log.last().location, 3);

  // The same keyword in several parts: the URL is looked at first.
  RequestFixture second(web, url, SITE);
  second.set_url("/BETA");
  second.set_query("BETA");
  second.set_decoded_query("BETA");
  EXPECT_EQ(CheckKeywords(&second.context), 0);
  EXPECT_EQ(log.last().detail, "BETA");
  EXPECT_EQ(log.last().location, 1);
}

TEST_F(ContentChecksTest, ZeroByteInDecodedQueryDoesNotHideAKeyword) {
  policy.keyword(url, "<SCRIPT", MASK_QUERY);
  policy.finish();
  RequestFixture request(web, url, SITE);
  request.set_query("A=%00%3CSCRIPT");
  // The explicit length of 10 keeps the text after the zero byte; built from the bare literal, the
  // string would end at "A=". The raw query holds "%3C", so only the decoded text can match.
  request.set_decoded_query(std::string("A=\0<SCRIPT", 10));
  EXPECT_EQ(CheckKeywords(&request.context), 0);
  EXPECT_EQ(log.last().location, 2);
}

// A folder is compared as the start of the path, with no separator expected after it, which is why
// the WWWROOT2 row passes.
TEST_F(ContentChecksTest, FoldersArePlainPrefixes) {
  policy.folder(web, "C:\\INETPUB\\WWWROOT");
  policy.finish();
  struct {
    const char* path;
    int result;
  } cases[] = {{"C:\\INETPUB\\WWWROOT\\DEFAULT.HTM", 1},
               {"C:\\INETPUB\\WWWROOT2\\DEFAULT.HTM", 1},
               {"C:\\WINDOWS\\SYSTEM32\\CMD.EXE", 0},
               {"", 1}};  // no physical path: passes
  for (const auto& c : cases) {
    RequestFixture request(web, url, SITE);
    request.set_physical_path(c.path, c.path);
    EXPECT_EQ(CheckFolders(&request.context), c.result) << c.path;
  }
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.last().type, VIOLATION_FOLDER);
  EXPECT_EQ(log.last().location, 0);
  EXPECT_EQ(log.last().physicalPath, "C:\\WINDOWS\\SYSTEM32\\CMD.EXE");
}

// An empty folder list matches no path, so a request with a physical path is refused with 406.
TEST_F(ContentChecksTest, SiteWithoutFoldersRefusesEveryPath) {
  policy.finish();
  RequestFixture request(web, url, SITE);
  request.set_physical_path("/SRV/WWW/INDEX.HTM", "/srv/www/index.htm");
  EXPECT_EQ(CheckFolders(&request.context), 0);
  EXPECT_EQ(request.record.status, 406);
}

class FileExistsTest : public ContentChecksTest {
 protected:
  // The simulated error is set through a free function and not held by the fixture, so it is
  // withdrawn here before another test runs.
  void TearDown() override { platform::simulate_file_error("", ERROR_SUCCESS); }
};

TEST_F(FileExistsTest, MissingFileIs404ExistingOrDeniedPasses) {
  url->checkFileExists = 1;
  policy.finish();
  const std::string present = (sysroot.path() / "Site" / "Index.htm").string();
  testsupport::write_text(present, "hello");
  const std::string missing = (sysroot.path() / "Site" / "Gone.htm").string();
  const std::string denied = (sysroot.path() / "Private" / "Secret.htm").string();
  // This file is never created. The simulated error alone makes the lookup fail, and a denied
  // lookup passes where a missing file does not.
  platform::simulate_file_error(denied.c_str(), ERROR_ACCESS_DENIED);

  // mapped is a reference, yet the temporary sysroot.path().string() is valid in the loop: binding
  // it in the braces extends its life to that of cases.
  struct {
    const std::string& mapped;
    int result;
  } cases[] = {{present, 1}, {sysroot.path().string(), 1}, {denied, 1}, {missing, 0}};
  for (const auto& c : cases) {
    RequestFixture request(web, url, SITE);
    std::string upper = c.mapped;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char above 0x7F may be.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The upper-cased copy names no file on a case-sensitive file system:
    // the mapped path is the one asked about.
    request.set_physical_path(upper, c.mapped);
    EXPECT_EQ(CheckFileExists(&request.context), c.result) << c.mapped;
    if (c.result == 0) {
      EXPECT_EQ(request.record.status, 404);
    }
  }
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.last().type, VIOLATION_FILE_NOT_FOUND);
  EXPECT_EQ(log.last().location, 1);
  EXPECT_EQ(log.last().status, 404);

  // Without the policy asking, nothing is looked at.
  url->checkFileExists = 0;
  RequestFixture request(web, url, SITE);
  request.set_physical_path("", "");
  EXPECT_EQ(CheckFileExists(&request.context), 1);
}

// An empty path counts as a missing file here, whereas CheckFolders lets it pass.
TEST_F(FileExistsTest, EmptyPhysicalPathIsMissing) {
  url->checkFileExists = 1;
  policy.finish();
  RequestFixture request(web, url, SITE);
  EXPECT_EQ(CheckFileExists(&request.context), 0);
  EXPECT_EQ(request.record.status, 404);
}

// A missing name in an existing folder and a missing parent folder give different error codes.
// GetLastError is read straight after each failing call, before another call can replace the code.
TEST(FileAttributes, ErrorsAsWindowsReportsThem) {
  testsupport::TempSysroot root;
  testsupport::write_text(root.path() / "a.txt", "x");
  EXPECT_EQ(GetFileAttributesA((root.path() / "a.txt").c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesA(root.path().c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA((root.path() / "b.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesA((root.path() / "no" / "b.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

}  // namespace
