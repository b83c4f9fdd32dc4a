// Filling the request record: policies, server variables and their size
// limit, the decoded query and the physical path; cutting at a separator;
// and a whole request through the in-process web host.
#include "filter/request_record.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "filter/counters.h"
#include "filter/entry_points.h"
#include "filter/tests/request_test_support.h"
#include "platform/testsupport/bus_listener.h"
#include "platform/testsupport/temp_sysroot.h"
#include "platform/webhost/driver.h"

namespace {

// Fixture that calls BuildRI directly on a fake server context, so a test can change one variable,
// the site number or the mapped path and build again. The tree gives site 1 two URL policies:
// web->entries[0] answers for "/" and web->entries[1] for "/DIR", and the tests name the expected
// policy by that index.
class BuildRecordTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override {
    web = tree.add_site(1, 1, 1, {"/", "/DIR"});
    // FakeServer hands out a zeroed record, so the tree must be set here before BuildRI can find a
    // site in it.
    server.record()->policyRoot = tree.root();
    // Lower and mixed case values make the upper-casing visible in the finished record.
    server.variables = {{"REMOTE_HOST", "host.example"},
                        {"URL", "/Dir/Page.asp"},
                        {"REQUEST_METHOD", "get"},
                        {"ALL_RAW", "Host: x\r\nUser-Agent: y\r\n"},
                        {"QUERY_STRING", "a=%41%42&b=%2f"}};
    setPath("/srv/Site/");
  }
  void TearDown() override { terminate_thread_ll(); }

  // Maps the request to path. The 64 zero bytes behind it terminate the text, even an empty one,
  // and make cbPathBuff larger than the string: "/srv/Site/" has 10 characters and gives 74.
  // urlMap points into pathBuffer, so a change to the vector has to go through here or the pointer
  // may be left dangling.
  void setPath(const std::string& path) {
    pathBuffer.assign(path.begin(), path.end());
    pathBuffer.resize(path.size() + 64, '\0');
    urlMap.pszURL = "/";
    urlMap.pszPhysicalPath = pathBuffer.data();
    urlMap.cbPathBuff = static_cast<DWORD>(pathBuffer.size());
  }
  // Works on the same record at each call, so a test that needs a blank one between two builds has
  // to clear it and set policyRoot again.
  int build() { return BuildRI(&urlMap, server.pfc(), server.record()); }

  testsupport::BusListener bus;
  testpolicy::PolicyBuilder tree;
  WebPolicy* web = nullptr;
  testpolicy::FakeServer server;
  std::vector<char> pathBuffer;
  HTTP_FILTER_URL_MAP urlMap{};
};

TEST_F(BuildRecordTest, SiteWithoutPolicyLeavesStatusZero) {
  // The tree holds site 1 alone, so the lookup finds nothing for these numbers.
  for (DWORD site : {2u, 8196u, 0xFFFFFFFFu}) {
    server.siteId = site;
    // A refused request also returns 0, so the caller has to look at status: it stays 0 when there
    // is no policy to apply and is 406 after a refusal.
    EXPECT_EQ(build(), 0) << site;
    EXPECT_EQ(server.record()->status, 0) << site;
    EXPECT_EQ(server.record()->webPolicy, nullptr) << site;
  }
  // Site 1 has a policy, but without a root there is no tree to search, and the outcome is the
  // same as for an unknown site.
  server.siteId = 1;
  server.record()->policyRoot = nullptr;
  EXPECT_EQ(build(), 0);
  EXPECT_EQ(server.record()->status, 0);
}

// The *Size fields count the terminator and the *Length fields do not: "/DIR/PAGE.ASP" has 13
// characters and urlSize 14, while "A=AB&B=/" has decodedQueryLength 8. Code that mixes the two
// kinds is off by one.
TEST_F(BuildRecordTest, CopiesUpperCasedVariablesAndDecodesTheQuery) {
  ASSERT_EQ(build(), 1);
  const RequestInfo* r = server.record();
  EXPECT_EQ(r->siteId, 1u);
  EXPECT_EQ(r->webPolicy, web);
  EXPECT_EQ(r->urlPolicy, &web->entries[1]);
  EXPECT_STREQ(r->remoteHost, "HOST.EXAMPLE");
  EXPECT_STREQ(r->url, "/DIR/PAGE.ASP");
  EXPECT_EQ(r->urlSize, 14u);
  EXPECT_STREQ(r->method, "GET");
  EXPECT_EQ(r->methodSize, 4u);
  // The header block's terminator became one more line feed.
  EXPECT_STREQ(r->headers, "HOST: X\r\nUSER-AGENT: Y\r\n\n");
  // 9 bytes for the Host line and 15 for the User-Agent line make 24; the added line feed is the
  // 25th. The zero that ends the string comes after these and is not counted.
  EXPECT_EQ(r->headersSize, 25u);
  EXPECT_STREQ(r->query, "A=%41%42&B=%2F");
  EXPECT_EQ(r->querySize, 15u);
  EXPECT_STREQ(r->decodedQuery, "A=AB&B=/");
  EXPECT_EQ(r->decodedQueryLength, 8u);
  // One trailing separator is dropped from both forms of the path; only physicalPath is
  // upper-cased, so mappedPath keeps the spelling the server gave.
  EXPECT_STREQ(r->physicalPath, "/SRV/SITE");
  EXPECT_EQ(r->physicalPathLength, 9u);
  EXPECT_STREQ(r->mappedPath, "/srv/Site");
  EXPECT_STREQ(pathBuffer.data(), "/srv/Site/");  // the server's buffer is untouched
  EXPECT_EQ(r->status, 0);
}

// "%00" decodes to a real zero byte, so "a=%00b" becomes the four bytes A, =, 0 and B. A reader
// that relied on the terminator would stop after two and miss the B, hence the stored length.
TEST_F(BuildRecordTest, EscapedZeroKeepsWhatFollowsInTheDecodedQuery) {
  server.variables["QUERY_STRING"] = "a=%00b";
  ASSERT_EQ(build(), 1);
  EXPECT_EQ(server.record()->decodedQueryLength, 4u);
  // Both strings are built with an explicit length, because a C string comparison would end at the
  // zero byte.
  EXPECT_EQ(std::string(server.record()->decodedQuery, 4), std::string("A=\0B", 4));
}

// The checks read the decoded query upper-cased after decoding, with '+' as a
// space; the query as sent stays as it was.
TEST_F(BuildRecordTest, DecodedQueryIsUpperCasedAfterDecoding) {
  // "%73" decodes to a lower case s. Upper-casing before decoding would leave "<sCRIPT>", which an
  // upper case keyword does not match; upper-casing afterwards gives "<SCRIPT>".
  server.variables["QUERY_STRING"] = "q=%3C%73cript%3e+%75nion+select";
  ASSERT_EQ(build(), 1);
  EXPECT_STREQ(server.record()->query, "Q=%3C%73CRIPT%3E+%75NION+SELECT");
  EXPECT_STREQ(server.record()->decodedQuery, "Q=<SCRIPT> UNION SELECT");
  EXPECT_EQ(server.record()->decodedQueryLength, 23u);
}

// However the host spelled the path, the URL policy is the canonical path's;
// the stored URL stays as given.
TEST_F(BuildRecordTest, UrlPolicyIsChosenByTheCanonicalPath) {
  // Slot 1 is "/DIR", slot 0 the root. "/x/../dir/p" resolves to "/dir/p" and gets slot 1,
  // "/dir/../page" leaves the folder and gets slot 0, and the steps above the root in
  // "/../../dir/p" are dropped. "/dir" belongs to the folder even without a slash after it.
  const struct {
    const char* url;
    int slot;
  } cases[] = {{"/dir/page.asp", 1}, {"/./dir/page.asp", 1}, {"//dir/page.asp", 1}, {"/x/../dir/p", 1},
               {"/../../dir/p", 1},  {"/dir/../page", 0},    {"/dir", 1},           {"/x/./", 0}};
  for (const auto& c : cases) {
    // A new server for each case starts with an empty record, so a urlPolicy left by the case
    // before cannot satisfy the check.
    testpolicy::FakeServer fresh;
    fresh.record()->policyRoot = tree.root();
    fresh.variables = server.variables;
    fresh.variables["URL"] = c.url;
    ASSERT_EQ(BuildRI(&urlMap, fresh.pfc(), fresh.record()), 1) << c.url;
    EXPECT_EQ(fresh.record()->urlPolicy, &web->entries[c.slot]) << c.url;
    std::string stored = c.url;
    // toupper is undefined for negative values other than EOF, so the character goes through
    // unsigned char first.
    for (char& ch : stored) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(fresh.record()->url, stored);
  }
}

// A URL that is not a path from the root is refused as an RFC violation,
// under the policy of the folder it names once rooted, never one it is not
// under; "*" is the one exception, for OPTIONS.
// The longest URL the limit lets through, without its leading '/': rooting
// it for the policy choice takes the last byte of the buffer, no more.
TEST_F(BuildRecordTest, LongestRelativeUrlIsRootedWithinTheBuffer) {
  // 4 + 16378 = 16382 characters, 16383 with the terminator, which is exactly the allowed size.
  // The '/' put in front makes it 16384.
  server.variables["URL"] = "dir/" + std::string(16378, 'b');
  ASSERT_EQ(build(), 0);
  EXPECT_EQ(server.record()->status, 406);
  EXPECT_EQ(server.record()->urlPolicy, &web->entries[1]);
  // The rooted form serves the policy choice alone; the size still describes the URL as it was
  // sent.
  EXPECT_EQ(server.record()->urlSize, 16383u);
  EXPECT_EQ(bus.wait_for(1).size(), 1u);
}

TEST_F(BuildRecordTest, UrlNotFromTheRootIsRefusedUnderTheFolderItNames) {
  const struct {
    const char* url;
    const char* method;
    int slot;
    bool refused;
  } cases[] = {
      {"/dir/page.asp", "GET", 1, false},
      {"dir/page.asp", "GET", 1, true},
      {"./dir/page.asp", "HEAD", 1, true},
      {"dir//page.asp", "GET", 1, true},
      {"dir", "GET", 1, true},
      {"../dir/p", "GET", 1, true},
      {"dirx/page.asp", "GET", 0, true},
      {"/dirx/page.asp", "GET", 0, false},
      {"*", "OPTIONS", 0, false},
      {"*", "GET", 0, true},
      {"", "GET", 0, true},
      {"http://h/dir/p", "GET", 0, true},
  };
  // The listener keeps the events of earlier cases, so the running total is what to wait for. An
  // event from a case that should pass would make a later total too high; the last case is a
  // refused one, so none goes unnoticed.
  size_t reported = 0;
  for (const auto& c : cases) {
    testpolicy::FakeServer fresh;
    fresh.record()->policyRoot = tree.root();
    fresh.variables = server.variables;
    fresh.variables["URL"] = c.url;
    fresh.variables["REQUEST_METHOD"] = c.method;
    // The counter belongs to the site and runs on from case to case, so only the difference can be
    // tested.
    const int32_t before = counter_value(1, COUNTER_RFC);
    EXPECT_EQ(BuildRI(&urlMap, fresh.pfc(), fresh.record()), c.refused ? 0 : 1) << c.url;
    EXPECT_EQ(fresh.record()->urlPolicy, &web->entries[c.slot]) << c.url;
    EXPECT_EQ(fresh.record()->status, c.refused ? 406 : 0) << c.url;
    EXPECT_EQ(counter_value(1, COUNTER_RFC), before + (c.refused ? 1 : 0)) << c.url;
    if (!c.refused) continue;
    auto events = bus.wait_for(++reported);
    ASSERT_EQ(events.size(), reported) << c.url;
    EXPECT_EQ(events.back().name, "VGRD-FLT-64") << c.url;
    // The User-Agent line in the keyword comes from the upper-cased header block, so the headers
    // have to be read before a URL is refused for its form.
    EXPECT_EQ(events.back().pair("Keyword"),
              "Failed in VerifyRFC( no URL without a leading / - USER-AGENT: Y)")
        << c.url;
    std::string stored = c.url;
    for (char& ch : stored) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(events.back().pair("Virtual Path"), stored) << c.url;
  }
}

TEST_F(BuildRecordTest, PhysicalPathForms) {
  struct Case {
    const char* given;
    const char* physical;
    const char* mapped;
  };
  // Just one trailing separator goes: "/a/b//" keeps its first. A lone "/" becomes an empty
  // physicalPath but stays "/" in mappedPath, so the two can differ by more than case.
  const Case cases[] = {{"/", "", "/"}, {"", "", ""}, {"/a/B", "/A/B", "/a/B"}, {"/a/b//", "/A/B/", "/a/b/"}};
  for (const Case& c : cases) {
    setPath(c.given);
    ASSERT_EQ(build(), 1) << c.given;
    EXPECT_STREQ(server.record()->physicalPath, c.physical) << c.given;
    EXPECT_EQ(server.record()->physicalPathLength, strlen(c.physical)) << c.given;
    EXPECT_STREQ(server.record()->mappedPath, c.mapped) << c.given;
  }
  // A null path is treated like an empty one and does not refuse the request.
  urlMap.pszPhysicalPath = nullptr;
  ASSERT_EQ(build(), 1);
  EXPECT_STREQ(server.record()->physicalPath, "");
}

// A variable that cannot be read leaves its field empty and the build goes on. The 0 returned here
// comes from the space in the query, not from the missing host.
TEST_F(BuildRecordTest, UnreadableVariableIsEmptyAndRemoteIpEmpty) {
  server.variables.erase("REMOTE_HOST");
  server.variables["QUERY_STRING"] = "a b";  // an RFC violation, to see the event
  ASSERT_EQ(build(), 0);
  EXPECT_STREQ(server.record()->remoteHost, "");
  auto events = bus.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "VGRD-FLT-64");
  EXPECT_EQ(events[0].pair("Remote IP"), "");
}

TEST_F(BuildRecordTest, QueryThatFailsDecodingIsCounted) {
  // 'g' is no hex digit, so the escape cannot be decoded and the request is refused instead of
  // going on with a partly decoded query.
  server.variables["QUERY_STRING"] = "a=%g1";
  int32_t before = counter_value(1, COUNTER_RFC);
  ASSERT_EQ(build(), 0);
  EXPECT_EQ(server.record()->status, 406);
  EXPECT_EQ(counter_value(1, COUNTER_RFC), before + 1);
  auto events = bus.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "VGRD-FLT-64");
}

// One variable at a time is filled to the limit and then one byte past it. firstUrlPolicy marks
// the variables that fail before the URL is known, so the refusal falls under entries[0]. urlNamed
// tells whether the event carries the URL: it is empty for the first three variables and
// "/DIR/PAGE.ASP" for the last two.
TEST_F(BuildRecordTest, ServerVariableSizeLimit) {
  struct Case {
    const char* variable;
    int location;
    const char* description;
    bool firstUrlPolicy;
    bool urlNamed;
  };
  const Case cases[] = {
      {"REMOTE_HOST", 33, "Failed in REMOTE_HOST Variable with policy violation Invalid Buffer Size", true,
       false},
      {"URL", 34, "Failed in URL Variable with policy violation Invalid Buffer Size", true, false},
      {"REQUEST_METHOD", 35, "Failed in REQUEST_METHOD Variable with policy violation Invalid Buffer Size",
       false, false},
      {"ALL_RAW", 36, "Failed in ALL_RAW Variable with policy violation Invalid Buffer Size", false, true},
      {"QUERY_STRING", 37, "Failed in QUERY_STRING Variable with policy violation Invalid Buffer Size", false,
       true},
  };
  const auto original = server.variables;
  size_t expectedEvents = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    // 16382 characters need 16383 bytes with the terminator: within the limit.
    server.variables = original;
    server.variables[c.variable] = std::string(16382, 'b');
    // Without the '/' the URL would be refused for its form, and the passing half of the case
    // would fail for another reason than size.
    if (std::string(c.variable) == "URL") server.variables[c.variable][0] = '/';
    // Clears the status and policy of the build before. This also wipes policyRoot, which has to
    // be set again or the build would end as for a site without a policy.
    std::memset(server.record(), 0, sizeof(RequestInfo));
    server.record()->policyRoot = tree.root();
    ASSERT_EQ(build(), 1);
    EXPECT_EQ(server.record()->status, 0);

    // 16383 characters and the terminator make 16384 bytes, one over. The URL has no leading '/'
    // here, yet the size is what gets reported, so the size check comes first.
    server.variables[c.variable] = std::string(16383, 'b');
    std::memset(server.record(), 0, sizeof(RequestInfo));
    server.record()->policyRoot = tree.root();
    int32_t before = counter_value(1, COUNTER_RFC);
    ASSERT_EQ(build(), 0);
    EXPECT_EQ(server.record()->status, 406);
    EXPECT_EQ(counter_value(1, COUNTER_RFC), before + 1);
    if (c.firstUrlPolicy) {
      EXPECT_EQ(server.record()->urlPolicy, &web->entries[0]);
    }
    auto events = bus.wait_for(++expectedEvents);
    ASSERT_EQ(events.size(), expectedEvents);
    const testsupport::BusEvent& event = events.back();
    // The location completes the event name: 34 gives "VGRD-FLT-234".
    EXPECT_EQ(event.name, "VGRD-FLT-2" + std::to_string(c.location));
    EXPECT_EQ(event.description, c.description);
    EXPECT_EQ(event.pair("Actual Size"), "16384");
    EXPECT_EQ(event.pair("Allowed Size"), "16383");
    EXPECT_EQ(event.pair("Virtual Path"), c.urlNamed ? "/DIR/PAGE.ASP" : "");
  }
}

// A piece counts only once its separator is found, so "A\nB\nC" yields A and B and drops C, and
// "ABC" yields nothing. Two separators in a row give an empty piece. A zero byte is ordinary data,
// which is why the last case gives its length of 6.
TEST(SplitByChar, PiecesEndAtSeparators) {
  struct Case {
    std::string data;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"A\nB\nC", {"A", "B"}},
      {"", {}},
      {"ABC", {}},
      {"\n\n", {"", ""}},
      {std::string("A\0B\nC\n", 6), {std::string("A\0B", 3), "C"}},
  };
  for (const Case& c : cases) {
    SplitArray split{};
    split.separator = '\n';
    // The return value is the length of the input, even when text after the last separator was not
    // stored.
    EXPECT_EQ(split_by_char(c.data.data(), static_cast<uint32_t>(c.data.size()), &split), c.data.size());
    ASSERT_EQ(split.count, c.pieces.size());
    for (uint32_t i = 0; i < split.count; ++i) {
      EXPECT_EQ(std::string(split.strings[i], split.lengths[i]), c.pieces[i]);
      // The length does not count this terminator. A piece with a zero byte inside still has to be
      // read by its length.
      EXPECT_EQ(split.strings[i][split.lengths[i]], '\0');
    }
    // Resets the count as well, so a loop over a freed array does nothing.
    free_split(&split);
    EXPECT_EQ(split.count, 0u);
  }
}

// ---- whole requests through the in-process web host -----------------------

class RequestThroughHostTest : public testsupport::SysrootTest {
 protected:
  // Here the filter makes its own record and no test can hand it a tree, so the policies are
  // published for it to find. instanceId must be the number of the site in the tree.
  void SetUp() override {
    tree.add_site(1, 1, 1);
    tree.publish();
    filter = webhost::LoadedFilter::from_functions("veyrguard", nullptr, FilterGetVersion, FilterProc);
    site.instanceId = 1;
    site.directories = {{"/", sysroot.path().string()}};
  }
  void TearDown() override { terminate_thread_ll(); }

  testsupport::BusListener bus;
  testpolicy::PolicyBuilder tree;
  std::unique_ptr<webhost::LoadedFilter> filter;
  webhost::SiteConfig site;
};

// A line without a colon reaches the filter (the host refuses "X=1: y" itself:
// its field name is no token); its '=' comes before any colon.
TEST_F(RequestThroughHostTest, MalformedHeadIsCountedAndReported) {
  int32_t before = counter_value(1, COUNTER_RFC);
  webhost::drive_request(site, {filter.get()}, "GET /page HTTP/1.1\r\nHost: x\r\nX=1 y\r\n\r\n");
  EXPECT_EQ(counter_value(1, COUNTER_RFC), before + 1);
  auto events = bus.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  const testsupport::BusEvent& event = events[0];
  EXPECT_EQ(event.name, "VGRD-FLT-64");
  EXPECT_EQ(event.title, "RFC Violation");
  EXPECT_EQ(event.source, "Web ID 1");
  EXPECT_EQ(event.pair_names(), (std::vector<std::string>{"Keyword", "RefID", "Remote IP", "Source Data",
                                                          "Virtual Path", "WebID"}));
  // The request sends no User-Agent line, so the keyword ends in "No Useragent" where the direct
  // tests show the line itself.
  EXPECT_EQ(event.pair("Keyword"), "Failed in VerifyRFC( no = without a state - No Useragent)");
  EXPECT_EQ(event.pair("Virtual Path"), "/PAGE");
  EXPECT_EQ(event.pair("Remote IP"), "127.0.0.1");
  EXPECT_EQ(event.pair("WebID"), "1");
  EXPECT_EQ(event.referenceId.size(), 14u);
  // The event's own reference number and the one among its pairs must agree, so that either leads
  // to the same event.
  EXPECT_EQ(event.pair("RefID"), event.referenceId);
}

TEST_F(RequestThroughHostTest, OverLongQueryIsCountedAndReported) {
  int32_t before = counter_value(1, COUNTER_RFC);
  // 16384 characters and the terminator make the 16385 reported below, two over the allowed 16383.
  std::string request = "GET /page?" + std::string(16384, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n";
  webhost::drive_request(site, {filter.get()}, request);
  EXPECT_EQ(counter_value(1, COUNTER_RFC), before + 1);
  auto events = bus.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "VGRD-FLT-237");
  EXPECT_EQ(events[0].pair("Actual Size"), "16385");
}

TEST_F(RequestThroughHostTest, SiteWithoutPolicyIsNotTouched) {
  // The tree holds site 1 only. The head is the one that MalformedHeadIsCountedAndReported sees
  // refused, so the different outcome comes from the site number alone.
  site.instanceId = 2;
  int32_t before = counter_value(2, COUNTER_RFC);
  webhost::DriverResult result =
      webhost::drive_request(site, {filter.get()}, "GET /page HTTP/1.1\r\nHost: x\r\nX=1 y\r\n\r\n");
  EXPECT_FALSE(result.finished());
  EXPECT_EQ(counter_value(2, COUNTER_RFC), before);
  // Absence can only be shown for a limited wait: an event that came after more than 100 ms would
  // be missed.
  EXPECT_TRUE(bus.wait_for(1, std::chrono::milliseconds(100)).empty());
}

}  // namespace
