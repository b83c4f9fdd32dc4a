// Block responses: the alert page built at load with the policy's variables,
// and what a blocked client receives through the web host.
#include "filter/block_response.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "filter/alert_page.h"
#include "filter/counters.h"
#include "filter/tests/policy_builder.h"
#include "platform/event_log.h"
#include "platform/testsupport/temp_sysroot.h"
#include "platform/webhost/driver.h"

namespace {

using testpolicy::PolicyBuilder;
using testpolicy::RequestFixture;

// Used as the site of the policy tree, of the request record and of the host's instance, so that a
// counter read for this site sees what the driven request did.
constexpr uint32_t SITE = 43;
// Fourteen characters, as long as the token it replaces, so a page filled with it keeps its stored
// length. The length checks below rest on this.
constexpr char REFERENCE_ID[] = "20240517123456";

// Counts matches that don't overlap, since each search resumes after the previous hit. `part` must
// not be empty: the position would never advance and the loop would not end.
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The leading line break keeps a longer header name that ends in `name` from matching. Case
// matters, and an absent header gives the same empty string as an empty one.
std::string header_value(const std::string& response, const std::string& name) {
  const size_t at = response.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  // The 4 covers the line break before the name and the colon and space after it: for Location the
  // value starts 12 characters after the match.
  const size_t start = at + name.size() + 4;
  return response.substr(start, response.find("\r\n", start) - start);
}

// A filter that answers every request with the block response of `blocked`.
RequestInfo* blocked = nullptr;

// URL mapping is the one request event asked for, so the response is sent from there.
BOOL sender_version(HTTP_FILTER_VERSION* version) {
  version->dwFilterVersion = HTTP_FILTER_REVISION;
  version->dwFlags = SF_NOTIFY_URL_MAP | SF_NOTIFY_NONSECURE_PORT | SF_NOTIFY_ORDER_HIGH;
  return TRUE;
}

// Filter callbacks are plain functions without an argument of the test's own, so the record comes
// through `blocked`. Finishing the request here keeps the host from adding an answer of its own.
DWORD sender_proc(HTTP_FILTER_CONTEXT* pfc, DWORD notification, void*) {
  if (notification != SF_NOTIFY_URL_MAP) return SF_STATUS_REQ_NEXT_NOTIFICATION;
  SendBlockResponse(blocked, pfc);
  return SF_STATUS_REQ_FINISHED;
}

class BlockResponseTest : public testsupport::SysrootTest {
 protected:
  // The site gets two URL policies: tests work on the first, and VariableSubstitution needs the
  // second. The directory does not exist, so no body can come from a file. `blocked` is set anew
  // for each test because the record lives in the fixture.
  BlockResponseTest() : web(policy.site(SITE, 2)), url(&web->entries[0]), request(web, url, SITE) {
    filter = webhost::LoadedFilter::from_functions("sender", nullptr, sender_version, sender_proc);
    site.instanceId = SITE;
    site.directories = {{"/", "/nonexistent-root"}};
    std::strcpy(request.record.referenceId, REFERENCE_ID);
    blocked = &request.record;
  }

  // The status put in the record selects the response: 406 uses `response406` and 404 uses
  // `response404`. The bytes sent are the same GET each time, so differences between tests come
  // from the record and the policy.
  webhost::DriverResult block(int status) {
    request.record.status = status;
    return webhost::drive_request(site, {filter.get()}, "GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
  }

  // Must stay ahead of the members below: `web` and `url` point into it and `request` is built
  // from both, in declaration order.
  PolicyBuilder policy;
  WebPolicy* web;
  UrlPolicy* url;
  RequestFixture request;
  std::unique_ptr<webhost::LoadedFilter> filter;
  webhost::SiteConfig site;
};

TEST_F(BlockResponseTest, PageWithStatusLengthAndReferenceIdInBothPlaces) {
  policy.variable(url, "EMAIL", "webmaster@example.test");
  // Variables are substituted while the page is built, so EMAIL has to be set before this call.
  url->response406 = BuildResponsePage("", RESPONSE_PAGE, policy.root(), url);
  ASSERT_NE(url->response406, nullptr);
  // Compared as a difference, so the test doesn't depend on what was counted before it.
  const int32_t sent = counter_value(SITE, COUNTER_BLOCKED);

  webhost::DriverResult result = block(406);
  EXPECT_EQ(result.response.rfind("HTTP/1.1 406 Not Acceptable\r\n", 0), 0u) << result.response.substr(0, 80);
  EXPECT_EQ(header_value(result.response, "Content-Type"), "text/html");
  const std::string body = result.body();
  EXPECT_EQ(header_value(result.response, "Content-Length"), std::to_string(body.size()));
  // Holds although two tokens were replaced, because the id and the token have the same length.
  EXPECT_EQ(body.size(), url->response406->pageLength);
  EXPECT_EQ(count_of(body, REFERENCE_ID), 2u);
  EXPECT_NE(body.find("subject=Veyrguard Error 20240517123456"), std::string::npos);
  EXPECT_NE(body.find("Reference ID:&nbsp;&nbsp;20240517123456<br>"), std::string::npos);
  EXPECT_EQ(body.find(TRACK_ID_TOKEN), std::string::npos);
  EXPECT_EQ(count_of(body, "webmaster@example.test"), 2u);
  EXPECT_EQ(body.find("<=EMAIL>"), std::string::npos);
  EXPECT_EQ(counter_value(SITE, COUNTER_BLOCKED), sent + 1);
  // The stored page keeps its tokens for the next request.
  EXPECT_EQ(count_of(url->response406->page, TRACK_ID_TOKEN), 2u);
}

// A blocked HEAD gets the head a GET would get, with the same length, and no body.
TEST_F(BlockResponseTest, HeadRequestGetsTheHeadWithoutThePage) {
  url->response406 = BuildResponsePage("", RESPONSE_PAGE, policy.root(), url);
  // The request line still says GET, so the missing body follows from the method held by the
  // fixture.
  request.set_method("HEAD");
  webhost::DriverResult result = block(406);
  EXPECT_EQ(result.response.rfind("HTTP/1.1 406 Not Acceptable\r\n", 0), 0u);
  EXPECT_EQ(header_value(result.response, "Content-Length"), std::to_string(url->response406->pageLength));
  EXPECT_EQ(result.body(), "");
}

TEST_F(BlockResponseTest, MissingFileGets404Page) {
  url->response404 = BuildResponsePage("", RESPONSE_PAGE, policy.root(), url);
  webhost::DriverResult result = block(404);
  EXPECT_EQ(result.response.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
  EXPECT_EQ(count_of(result.body(), REFERENCE_ID), 2u);
}

TEST_F(BlockResponseTest, RedirectHasLocationAndNoBody) {
  url->response406 = BuildResponsePage("/blocked.htm", RESPONSE_REDIRECT, policy.root(), url);
  webhost::DriverResult result = block(406);
  // The record says 406, but a redirect response is answered with 302: its type overrides the
  // status.
  EXPECT_EQ(result.status_code(), 302);
  EXPECT_EQ(header_value(result.response, "Location"), "/blocked.htm");
  EXPECT_EQ(result.body(), "");
}

TEST_F(BlockResponseTest, NoUsableResponseStillAnswersWithTheBuiltInPage) {
  url->response406 = nullptr;
  url->response404 = BuildResponsePage("", 7, policy.root(), url);  // a type nobody knows
  for (int status : {406, 404}) {
    webhost::DriverResult result = block(status);
    EXPECT_EQ(result.status_code(), status);
    // With no variables applied, the only replacements are the two tokens, and they don't change
    // the size.
    EXPECT_EQ(result.body().size(), ALERT_PAGE_TEMPLATE_LENGTH);
    EXPECT_EQ(count_of(result.body(), REFERENCE_ID), 2u);
    EXPECT_NE(result.body().find("Web Server Security Alert"), std::string::npos);
  }
}

TEST_F(BlockResponseTest, VariableSubstitution) {
  UrlPolicy* other = &web->entries[1];
  policy.variable(url, "EMAIL", "a@example.test");
  policy.variable(url, "UNUSED", "x");
  // Substituted text must not be searched again, or this value would expand without end. Each of
  // the two placeholders becomes `<=EMAIL>!` exactly once.
  policy.variable(other, "EMAIL", "<=EMAIL>!");  // holds its own placeholder
  BlockResponse* first = BuildResponsePage("", RESPONSE_PAGE, policy.root(), url);
  BlockResponse* second = BuildResponsePage("", RESPONSE_PAGE, policy.root(), other);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(count_of(first->page, "a@example.test"), 2u);
  EXPECT_EQ(count_of(second->page, "<=EMAIL>!"), 2u);
  EXPECT_NE(std::string(first->page), std::string(second->page));
  // The page is zero-terminated, and its length leaves the terminator out.
  EXPECT_EQ(std::strlen(second->page), second->pageLength);

  // Without variables a placeholder stays as it was.
  BlockResponse* plain = BuildResponsePage("", RESPONSE_PAGE, policy.root(), nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(std::string(plain->page), std::string(ALERT_PAGE_TEMPLATE));
  EXPECT_EQ(count_of(plain->page, "<=EMAIL>"), 2u);

  // Every response is on the tree's list, in build order.
  const ListNode* node = policy.root()->responses.sentinel.next;
  for (BlockResponse* expected : {first, second, plain}) {
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->data, expected);
    node = node->next;
  }
}

// The page as sent is the stored page with every token replaced by the id
// (a short id padded with zeros), whatever its size: pages around the size
// made on the stack, tokens at the page's start and end, next to each other.
TEST_F(BlockResponseTest, EveryTokenReplacedInPagesOfEverySize) {
  std::strcpy(request.record.referenceId, "123");
  const std::string id = "12300000000000";
  const std::string token = TRACK_ID_TOKEN;
  // The page holds EMAIL twice: its size is `base` plus twice the padding.
  const size_t base = ALERT_PAGE_TEMPLATE_LENGTH - 2 * std::strlen("<=EMAIL>") + 2 * 3 * token.size();
  // Twice this padding brings the page to 8192 bytes, or 8191 if `base` is odd. One less or one
  // more padding character moves the size by two, since EMAIL appears twice.
  const size_t nearStackSize = (8192 - base) / 2;
  for (size_t padding : {size_t{0}, nearStackSize - 1, nearStackSize, nearStackSize + 1, size_t{12000}}) {
    PolicyBuilder own;
    WebPolicy* ownWeb = own.site(SITE);
    UrlPolicy* ownUrl = &ownWeb->entries[0];
    own.variable(ownUrl, "EMAIL", (token + std::string(padding, 'p') + token + token).c_str());
    own.finish();
    ownUrl->response406 = BuildResponsePage("", RESPONSE_PAGE, own.root(), ownUrl);
    ASSERT_NE(ownUrl->response406, nullptr);
    url->response406 = ownUrl->response406;
    std::string expected(ownUrl->response406->page, ownUrl->response406->pageLength);
    // Resuming at the replaced spot finds adjacent tokens too, and it ends because the id contains
    // no token.
    for (size_t at = expected.find(token); at != std::string::npos; at = expected.find(token, at))
      expected.replace(at, token.size(), id);

    webhost::DriverResult result = block(406);
    EXPECT_EQ(result.body(), expected) << "padding " << padding;
    // Two EMAIL places with three tokens each make six, and the template's own two make eight.
    EXPECT_EQ(count_of(result.body(), id), 8u) << "padding " << padding;
    // The response was built on the tree of `own`, which ends with this iteration, so the
    // fixture's policy must not keep pointing to it.
    url->response406 = nullptr;
  }
  // Pages that start and end with a token, hold "<T" and cut tokens that are
  // none, at every distance from a block's edge.
  PolicyBuilder own;
  own.finish();
  BlockResponse* response = BuildResponsePage("", RESPONSE_PAGE, own.root(), nullptr);
  ASSERT_NE(response, nullptr);
  url->response406 = response;
  for (size_t shift = 0; shift < 20; ++shift) {
    // The second shape puts cut tokens right before and after whole ones. The third ends the page
    // inside a token, where a match must not run past the page's length.
    for (const std::string& shape : {token + "middle" + token, "<T<TRACKID" + token + token + "<TRACKIDTOKEN",
                                     "<table><Tr>" + token + "<TRACKIDTOKE"}) {
      const std::string page = std::string(shift, 'x') + shape;
      std::string expected = page;
      for (size_t at = expected.find(token); at != std::string::npos; at = expected.find(token, at))
        expected.replace(at, token.size(), id);
      response->page = const_cast<char*>(page.c_str());
      // The length must change together with the page, as it decides how much is sent.
      response->pageLength = static_cast<uint32_t>(page.size());
      EXPECT_EQ(block(406).body(), expected) << page;
    }
  }
  url->response406 = nullptr;
}

TEST_F(BlockResponseTest, TargetsAreCutAndLineBreaksRefused) {
  const std::string longTarget = "/" + std::string(400, 'A');
  BlockResponse* cut = BuildResponsePage(longTarget.c_str(), RESPONSE_REDIRECT, policy.root(), url);
  ASSERT_NE(cut, nullptr);
  // The target has 401 characters and is shortened to 259 rather than refused.
  EXPECT_EQ(std::string(cut->target), longTarget.substr(0, 259));

  // A line break would end the Location header and let the rest of the target stand as a header of
  // its own. A bare line feed is refused like the pair.
  for (const char* target : {"/a\r\nSet-Cookie: x=1", "/a\nX: 1"}) {
    EXPECT_EQ(BuildResponsePage(target, RESPONSE_REDIRECT, policy.root(), url), nullptr) << target;
  }
  size_t refused = 0;
  for (const platform::EventLogEntry& entry : platform::read_event_log()) {
    if (entry.source == "Veyrguard" && entry.id == EVENT_RESPONSE_REFUSED) ++refused;
  }
  // One event for each refused target; the shortened one above adds none.
  EXPECT_EQ(refused, 2u);
}

TEST(AlertPage, LoadsNothingFromOutsideTheSite) {
  const std::string page = ALERT_PAGE_TEMPLATE;
  EXPECT_EQ(page.find("http:"), std::string::npos);
  EXPECT_EQ(page.find("https:"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("src="), std::string::npos);
  EXPECT_NE(page.find("<title>Web Server Security Alert</title>"), std::string::npos);
  EXPECT_NE(page.find("Veyrguard is an internet security application that offers sites running Microsoft "
                      "Internet Information Server comprehensive intrusion prevention."),
            std::string::npos);
  // The counts of two here are what the tests above build on when they expect two ids, two
  // addresses or eight tokens.
  EXPECT_EQ(count_of(page, TRACK_ID_TOKEN), 2u);
  EXPECT_EQ(count_of(page, "<=EMAIL>"), 2u);
}

}  // namespace
