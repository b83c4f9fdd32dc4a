// The web host's session drives a filter as the web server does.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/testsupport/asan_poisoned.h"
#include "platform/testsupport/temp_sysroot.h"
#include "platform/webhost/driver.h"

namespace {

// Feeds raw HTTP request bytes through the web host's session with a recording filter attached,
// then checks which notifications the filter got, with which bytes, and what went back to the
// client. The filter's entry points are plain functions, so the log, the finishing notification,
// the hook and the flags sit at namespace scope, and the fixture resets them before each test. A
// test sends its bytes as a one-shot request or over a lasting connection and reads the log and
// the driver's result. A derived fixture swaps in real folders, so that files and folder redirects
// can be answered too.
struct Recorded {
  DWORD notification;
  std::string data;
};
std::vector<Recorded> recorded;
// Zero means that no notification ends the request: the notifications are non-zero bit flags, so
// the comparison in recorder_proc never matches. With a hook set, this value is not looked at.
DWORD finishOn = 0;
// Runs inside the filter for every call when set; its result replaces the default.
std::function<DWORD(HTTP_FILTER_CONTEXT*, DWORD, void*)> hook;
DWORD recorderFlags = 0;

// Zero flags select the default set, so a plain request without a body that arrives in one piece
// logs four entries: raw data, headers, URL mapping, end of request. A test that wants other flags
// must set them before it makes its filter.
BOOL recorder_version(HTTP_FILTER_VERSION* version) {
  version->dwFlags = recorderFlags != 0 ? recorderFlags
                                        : SF_NOTIFY_READ_RAW_DATA | SF_NOTIFY_PREPROC_HEADERS |
                                              SF_NOTIFY_URL_MAP | SF_NOTIFY_END_OF_REQUEST;
  return TRUE;
}

// Logs the call first and then decides it: the hook's result if there is one, else a finished
// request on the finishOn notification, else on to the next one. Calls that a hook ends or fails
// are therefore in the log too.
DWORD recorder_proc(HTTP_FILTER_CONTEXT* pfc, DWORD notification, void* data) {
  Recorded entry{notification, {}};
  if (notification == SF_NOTIFY_READ_RAW_DATA) {
    auto* raw = static_cast<HTTP_FILTER_RAW_DATA*>(data);
    // The raw data is a counted buffer that may hold zero bytes and need not end in one, so the
    // length has to go along.
    entry.data.assign(static_cast<char*>(raw->pvInData), raw->cbInData);
  } else if (notification == SF_NOTIFY_URL_MAP) {
    entry.data = static_cast<HTTP_FILTER_URL_MAP*>(data)->pszPhysicalPath;
  }
  recorded.push_back(entry);
  if (hook) return hook(pfc, notification, data);
  if (notification == finishOn) {
    const char* page = "blocked";
    DWORD size = 7;
    // WriteClient sends its bytes as they are, so the status line and headers have to go out
    // before it.
    pfc->ServerSupportFunction(pfc, SF_REQ_SEND_RESPONSE_HEADER, const_cast<char*>("406 Not Acceptable"), 0,
                               0);
    pfc->WriteClient(pfc, page, &size, 0);
    return SF_STATUS_REQ_FINISHED;
  }
  return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

// One recorder filter on a site with instance number 3 whose two directories do not exist. A
// request that gets past the filter therefore ends in 404, which tells it apart from the filter's
// own 406 and from refusals with 400 or 501.
class HttpSessionTest : public ::testing::Test {
 protected:
  // The globals outlive each test, so they are put back here. recorderFlags has to be zero before
  // the filter is made, because recorder_version reads it.
  void SetUp() override {
    recorded.clear();
    finishOn = 0;
    hook = nullptr;
    recorderFlags = 0;
    filter = webhost::LoadedFilter::from_functions("recorder", nullptr, recorder_version, recorder_proc);
    site.instanceId = 3;
    // The longer prefix must win: /scripts/a.asp maps to /nonexistent-scripts/a.asp and not to
    // /nonexistent-root/scripts/a.asp.
    site.directories = {{"/", "/nonexistent-root"}, {"/scripts", "/nonexistent-scripts"}};
  }
  // Hooks capture locals of the test body by reference, and those are gone once the body has
  // returned.
  void TearDown() override { hook = nullptr; }

  std::vector<DWORD> notifications() const {
    std::vector<DWORD> kinds;
    for (const Recorded& entry : recorded) kinds.push_back(entry.notification);
    return kinds;
  }
  // Joins the raw data of all logged calls in arrival order, so the result does not depend on how
  // the bytes were cut into pieces.
  std::string raw_bytes() const {
    std::string bytes;
    for (const Recorded& entry : recorded) {
      if (entry.notification == SF_NOTIFY_READ_RAW_DATA) bytes += entry.data;
    }
    return bytes;
  }

  std::unique_ptr<webhost::LoadedFilter> filter;
  webhost::SiteConfig site;
};

constexpr DWORD RAW = SF_NOTIFY_READ_RAW_DATA;
constexpr DWORD PREPROC = SF_NOTIFY_PREPROC_HEADERS;
constexpr DWORD URL_MAP = SF_NOTIFY_URL_MAP;
constexpr DWORD END = SF_NOTIFY_END_OF_REQUEST;

TEST_F(HttpSessionTest, NotificationsInOrderWithBodyBytesAsRawData) {
  std::string request = "POST /scripts/a.asp?x=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello";
  // The head is 64 bytes long and the body 5. The pieces are 10 bytes, then 56, then the 3 that
  // remain, so the second piece ends two bytes into the body.
  webhost::DriverResult result = webhost::drive_request(site, {filter.get()}, request, {10, 56});
  ASSERT_EQ(recorded.size(), 6u);
  EXPECT_EQ(recorded[0].notification, SF_NOTIFY_READ_RAW_DATA);
  EXPECT_EQ(recorded[1].notification, SF_NOTIFY_READ_RAW_DATA);
  // 10 + 56 = 66 bytes: the whole head and the first two body bytes that came with it. The headers
  // and the URL mapping follow at once, before the other three bytes are handed over.
  EXPECT_EQ(recorded[0].data + recorded[1].data, request.substr(0, 66));
  EXPECT_EQ(recorded[2].notification, SF_NOTIFY_PREPROC_HEADERS);
  EXPECT_EQ(recorded[3].notification, SF_NOTIFY_URL_MAP);
  EXPECT_EQ(recorded[3].data, "/nonexistent-scripts/a.asp");
  EXPECT_EQ(recorded[4].data, "llo");
  EXPECT_EQ(recorded[5].notification, SF_NOTIFY_END_OF_REQUEST);
  EXPECT_EQ(result.status_code(), 404);
}

TEST_F(HttpSessionTest, FinishedRequestIsNotServedAndClosesTheConnection) {
  finishOn = SF_NOTIFY_URL_MAP;
  webhost::DriverConnection connection(site, {filter.get()});
  webhost::DriverResult result = connection.send("GET / HTTP/1.1\r\nHost: h\r\n\r\nGET / HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(result.finished());
  EXPECT_TRUE(result.closed);
  EXPECT_EQ(result.status_code(), 406);
  EXPECT_EQ(result.body(), "blocked");
  // Exactly one: the finished request still gets its end notification, and the second request,
  // which arrived in the same send, is never started.
  EXPECT_EQ(result.calls(SF_NOTIFY_END_OF_REQUEST), 1u);
}

// Each request logs four calls, so index 4 is the raw data of the second one. It must hold that
// request's bytes alone, although both requests came in one send.
TEST_F(HttpSessionTest, PipelinedRequestsKeepTheirOwnBytes) {
  webhost::DriverConnection connection(site, {filter.get()});
  std::string first = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
  std::string second = "GET /b HTTP/1.1\r\nHost: h\r\n\r\n";
  webhost::DriverResult result = connection.send(first + second);
  EXPECT_EQ(result.calls(SF_NOTIFY_URL_MAP), 2u);
  ASSERT_GE(recorded.size(), 8u);
  EXPECT_EQ(recorded[0].data, first);
  EXPECT_EQ(recorded[4].data, second);
  EXPECT_TRUE(connection.open());
}

TEST_F(HttpSessionTest, ARedirectByBareStatusCodeGetsAWholeStatusLine) {
  hook = [](HTTP_FILTER_CONTEXT* pfc, DWORD notification, void*) {
    if (notification != URL_MAP) return SF_STATUS_REQ_NEXT_NOTIFICATION;
    pfc->AddResponseHeaders(pfc, "Location: http://elsewhere/\r\n", 0);
    // The code comes without a reason phrase, so the host has to add the version and the phrase.
    // Location is added before this call because this call sends the head.
    pfc->ServerSupportFunction(pfc, SF_REQ_SEND_RESPONSE_HEADER, const_cast<char*>("302"), 0, 0);
    return SF_STATUS_REQ_FINISHED;
  };
  webhost::DriverResult result = webhost::drive_request(site, {filter.get()}, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(result.response.starts_with("HTTP/1.1 302 Found\r\n")) << result.response;
  EXPECT_NE(result.response.find("\r\nLocation: http://elsewhere/\r\n"), std::string::npos);
  EXPECT_NE(result.response.find("\r\nConnection: close\r\n\r\n"), std::string::npos);
  EXPECT_TRUE(result.closed);
}

TEST_F(HttpSessionTest, ServerVariablesFollowTheSizeRules) {
  struct Case {
    const char* name;
    std::string value;
  };
  // The request below gives these values. The path is unescaped (%20 becomes a blank) while the
  // query string stays as sent (%41). The server name loses the port of the Host header, and
  // SERVER_PORT is the connection's local port 8080, not the 81 in Host.
  const Case cases[] = {
      {"URL", "/scripts/a b.asp"},  {"REQUEST_METHOD", "POST"},
      {"QUERY_STRING", "x=%41&y"},  {"ALL_RAW", "Host: h:81\r\nContent-Length: 0\r\n"},
      {"REMOTE_HOST", "127.0.0.9"}, {"REMOTE_ADDR", "127.0.0.9"},
      {"SERVER_NAME", "h"},         {"SERVER_PORT", "8080"},
  };
  struct Seen {
    BOOL ok;
    DWORD error;
    DWORD size;
    std::string text;
  };
  std::vector<Seen> seen;
  hook = [&](HTTP_FILTER_CONTEXT* pfc, DWORD notification, void*) {
    if (notification != URL_MAP) return SF_STATUS_REQ_NEXT_NOTIFICATION;
    for (const Case& c : cases) {
      // The text and its terminating zero: POST needs 5, so the sizes tried are 0, 4 and 5.
      DWORD exact = static_cast<DWORD>(c.value.size() + 1);
      // No buffer, one byte short (room for the text but not its zero), exactly enough.
      for (DWORD size : {DWORD{0}, exact - 1, exact}) {
        // Eight bytes more than the call is told about, filled with a mark, so that a write past
        // the stated size lands in memory of this vector and shows.
        std::vector<char> buffer(size + 8, '#');
        DWORD inOut = size;
        SetLastError(0);
        BOOL ok = pfc->GetServerVariable(pfc, c.name, size == 0 ? nullptr : buffer.data(), &inOut);
        seen.push_back({ok, GetLastError(), inOut, ok ? std::string(buffer.data()) : std::string()});
        if (ok) {
          EXPECT_EQ(buffer[exact], '#') << c.name;  // nothing written past the zero
        }
      }
    }
    DWORD size = 64;
    char buffer[64];
    SetLastError(0);
    // Initializers in braces are evaluated from left to right, so the error code and the size are
    // read after the call has set them.
    seen.push_back(
        {pfc->GetServerVariable(pfc, "NO_SUCH_VARIABLE", buffer, &size), GetLastError(), size, ""});
    return SF_STATUS_REQ_NEXT_NOTIFICATION;
  };
  webhost::SessionInfo info;
  info.remoteAddr = "127.0.0.9";
  info.localPort = 8080;
  webhost::DriverConnection connection(site, {filter.get()}, info);
  connection.send("POST /scripts/a%20b.asp?x=%41&y HTTP/1.1\r\nHost: h:81\r\nContent-Length: 0\r\n\r\n");
  ASSERT_EQ(seen.size(), std::size(cases) * 3 + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    DWORD exact = static_cast<DWORD>(c.value.size() + 1);
    for (size_t k = 0; k < 2; ++k) {
      // The entries lie in threes per variable: k = 0 is the call without a buffer, k = 1 the one
      // a byte short. Both must fail and report the size that would do, so a caller can allocate
      // that much and ask again.
      const Seen& small = seen[i * 3 + k];
      EXPECT_FALSE(small.ok) << c.name;
      EXPECT_EQ(small.error, ERROR_INSUFFICIENT_BUFFER) << c.name;
      EXPECT_EQ(small.size, exact) << c.name;
    }
    const Seen& fits = seen[i * 3 + 2];
    EXPECT_TRUE(fits.ok) << c.name;
    EXPECT_EQ(fits.size, exact) << c.name;  // the size counts the terminating zero
    EXPECT_EQ(fits.text, c.value) << c.name;
  }
  EXPECT_FALSE(seen.back().ok);
  EXPECT_EQ(seen.back().error, ERROR_INVALID_INDEX);
}

TEST_F(HttpSessionTest, InstanceNumberPropertyIsTheSites) {
  DWORD instance = 0;
  // Starts as TRUE so that the check at the end fails if the hook is never reached. instance
  // starts as 0 for the same reason, since the site's number is 3.
  BOOL badProperty = TRUE;
  hook = [&](HTTP_FILTER_CONTEXT* pfc, DWORD notification, void*) {
    if (notification == URL_MAP) {
      pfc->ServerSupportFunction(pfc, SF_REQ_GET_PROPERTY, &instance, SF_PROPERTY_INSTANCE_NUM_ID, 0);
      DWORD other = 0;
      badProperty = pfc->ServerSupportFunction(pfc, SF_REQ_GET_PROPERTY, &other, 99, 0);
    }
    return SF_STATUS_REQ_NEXT_NOTIFICATION;
  };
  webhost::drive_request(site, {filter.get()}, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(instance, 3u);
  EXPECT_FALSE(badProperty);
}

TEST_F(HttpSessionTest, DisabledNotificationsStayOffForTheRestOfThatRequestOnly) {
  int requestsSeen = 0;
  hook = [&](HTTP_FILTER_CONTEXT* pfc, DWORD notification, void*) {
    // The counter moves on header notifications alone, because && stops at a false left side, so
    // it counts requests. The switch-off is made in the first one and not repeated.
    if (notification == PREPROC && requestsSeen++ == 0) {
      EXPECT_TRUE(pfc->ServerSupportFunction(pfc, SF_REQ_DISABLE_NOTIFICATIONS, nullptr, 0xD080, 0));
    }
    return SF_STATUS_REQ_NEXT_NOTIFICATION;
  };
  webhost::DriverConnection connection(site, {filter.get()});
  // The first request's body comes after the switch-off and is not seen.
  webhost::DriverResult first = connection.send("POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\n", {});
  // These three bytes complete the first request. Its body, URL mapping and end all pass without a
  // call to the filter.
  connection.send("abc");
  EXPECT_EQ(notifications(), (std::vector<DWORD>{RAW, PREPROC}));
  EXPECT_EQ(first.status_code(), 0);
  // Cleared so that the next list is the second request's alone, which must have all four
  // notifications back.
  recorded.clear();
  webhost::DriverResult second = connection.send("GET /b HTTP/1.1\r\n\r\n");
  EXPECT_EQ(notifications(), (std::vector<DWORD>{RAW, PREPROC, URL_MAP, END}));
  EXPECT_EQ(second.status_code(), 404);
}

TEST_F(HttpSessionTest, AllocatedMemoryLastsUntilItsRequestEndsThenServesTheNextRequest) {
  // Each notification chains a block to the request's earlier ones, marked
  // with its own byte; every notification checks the whole chain, so a block
  // released early or handed out twice shows (under the sanitizer the first
  // as a fault). The request's end drops the chain: its blocks must then be
  // fenced off and serve the next request instead of adding to the memory.
  struct Block {
    Block* previous;
    char mark;
    char payload[500];
  };
  webhost::FilterMemoryPool pool(64u << 20, 0);
  webhost::SessionInfo info;
  info.memoryPool = &pool;
  std::vector<const Block*> ended;
  size_t chained = 0;
  char nextMark = 0;
  hook = [&](HTTP_FILTER_CONTEXT* pfc, DWORD notification, void*) {
    // No chain yet means that this is the first call of a request. The last request's blocks must
    // be checked before AllocMem runs, since it may hand out the same memory again and lift the
    // fence. Without the sanitizer the check passes by itself.
    if (pfc->pFilterContext == nullptr) {
      for (const Block* b : ended) EXPECT_TRUE(!testsupport::ASAN_ACTIVE || testsupport::asan_poisoned(b));
      ended.clear();
    }
    auto* block = static_cast<Block*>(pfc->AllocMem(pfc, sizeof(Block), 0));
    if (block == nullptr) return SF_STATUS_REQ_ERROR;
    EXPECT_EQ(block->previous, nullptr);  // zeroed
    block->previous = static_cast<Block*>(pfc->pFilterContext);
    block->mark = ++nextMark;
    std::memset(block->payload, block->mark, sizeof block->payload);
    pfc->pFilterContext = block;
    // Counted anew in each call: 1 at the raw data, 2 at the headers, 3 at the URL mapping and 4
    // at the end, which is the value left for the loop below.
    chained = 0;
    for (const Block* b = block; b != nullptr; b = b->previous) {
      EXPECT_EQ(b->payload[0], b->mark);
      EXPECT_EQ(b->payload[sizeof b->payload - 1], b->mark);
      ++chained;
      if (notification == END) ended.push_back(b);
    }
    // Lets the next request start a chain of its own. If the pointer stayed, it would lead into
    // blocks whose memory ended with this request.
    if (notification == END) pfc->pFilterContext = nullptr;
    return SF_STATUS_REQ_NEXT_NOTIFICATION;
  };
  webhost::DriverConnection connection(site, {filter.get()}, info);
  for (int i = 0; i < 300; ++i) {
    webhost::DriverResult result = connection.send("GET / HTTP/1.1\r\n\r\n");
    ASSERT_FALSE(result.closed) << i;
    EXPECT_EQ(chained, 4u);  // four notifications per request
  }
  // 300 requests of about 2 KB took no more than the first one's block.
  EXPECT_EQ(pool.held(), webhost::ARENA_BLOCK_BYTES);
  connection.close();
}

TEST_F(HttpSessionTest, ARequestTakingTheFilterMemoryBudgetClosesItsConnectionAfterItsResponse) {
  // Requests below the budget never add up to it; one request that reaches it
  // is answered, then its connection closes.
  constexpr size_t PIECE = 64 * 1024;
  size_t piecesPerRequest = 1;
  hook = [&](HTTP_FILTER_CONTEXT* pfc, DWORD notification, void*) {
    for (size_t i = 0; notification == URL_MAP && i < piecesPerRequest; ++i) pfc->AllocMem(pfc, PIECE, 0);
    return SF_STATUS_REQ_NEXT_NOTIFICATION;
  };
  webhost::DriverConnection connection(site, {filter.get()});
  // Twenty requests of 64 KB make 1.25 MB in all, and the connection must stay open after each:
  // memory of a finished request may not be charged to the next.
  for (int i = 0; i < 20; ++i) {
    webhost::DriverResult result = connection.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(result.status_code(), 404);
    ASSERT_FALSE(result.closed) << i;
    EXPECT_EQ(result.response.find("Connection: close"), std::string::npos);
  }
  // The hook holds this variable by reference, so the change applies to the next request. The
  // division drops a remainder, so the pieces add up to the full budget when it is a multiple of
  // 64 KB.
  piecesPerRequest = webhost::CONNECTION_FILTER_MEMORY_BUDGET / PIECE;
  webhost::DriverResult last = connection.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(last.status_code(), 404);
  EXPECT_TRUE(last.closed);
  EXPECT_NE(last.response.find("Connection: close"), std::string::npos);
}

TEST_F(HttpSessionTest, NoConnectionIsKeptAlivePastTheProcessWideFilterMemoryBudget) {
  // Two blocks for the whole process: the first connection's requests fit,
  // a second connection that takes a third block is closed after its response,
  // and once the first has gone, keep-alive is granted again.
  webhost::FilterMemoryPool pool(2 * webhost::ARENA_BLOCK_BYTES, 0);
  webhost::SessionInfo info;
  info.memoryPool = &pool;
  hook = [](HTTP_FILTER_CONTEXT* pfc, DWORD notification, void*) {
    if (notification == URL_MAP) pfc->AllocMem(pfc, webhost::ARENA_BLOCK_BYTES / 8, 0);
    return SF_STATUS_REQ_NEXT_NOTIFICATION;
  };
  // Held by pointer so that it can be dropped in the middle of the test. make_unique cannot deduce
  // a braced list, so the filter vector is spelled out.
  auto first = std::make_unique<webhost::DriverConnection>(site, std::vector{filter.get()}, info);
  EXPECT_FALSE(first->send("GET / HTTP/1.1\r\n\r\n").closed);
  // The block is still held after the response, so an idle kept-alive connection goes on counting
  // against the pool.
  EXPECT_EQ(pool.held(), webhost::ARENA_BLOCK_BYTES);
  {
    // The inner scope ends this connection before the first is dropped, so the zero checked
    // further down covers the memory of both.
    webhost::DriverConnection second(site, {filter.get()}, info);
    webhost::DriverResult crowded = second.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(crowded.closed);
    EXPECT_NE(crowded.response.find("Connection: close"), std::string::npos);
    // The limit belongs to the pool and not to one connection: the first, kept open a moment ago,
    // now closes as well.
    EXPECT_TRUE(first->send("GET / HTTP/1.1\r\n\r\n").closed);
  }
  first.reset();
  EXPECT_EQ(pool.held(), 0u);
  webhost::DriverConnection third(site, {filter.get()}, info);
  EXPECT_FALSE(third.send("GET / HTTP/1.1\r\n\r\n").closed);
}

TEST_F(HttpSessionTest, BodyBytesReachTheFilterAsRawDataAndNothingOfTheNextRequest) {
  // The comparison below is with these exact bytes, so the filter must see chunk sizes, the
  // extension and the trailer line as they were sent, not a decoded body.
  const std::string chunked =
      "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5;ext\r\npedia\r\n0\r\nT: "
      "1\r\n\r\n";
  const std::string sized = "POST /s HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world";
  const std::string next = "GET /n HTTP/1.1\r\n\r\n";
  for (const std::string& request : {chunked, sized}) {
    for (size_t piece : {size_t{1}, size_t{7}, request.size() + next.size()}) {
      recorded.clear();
      webhost::DriverConnection connection(site, {filter.get()});
      // One entry more than the division gives, to cover a remainder. The sized request and the
      // next one are 51 + 19 = 70 bytes, which makes 11 entries for pieces of 7 and 2 for one
      // piece of 70.
      std::vector<size_t> pieces((request.size() + next.size()) / piece + 1, piece);
      webhost::DriverResult result = connection.send(request + next, pieces);
      // Everything up to the first request's end, then the second's own bytes.
      std::string firstRaw;
      size_t i = 0;
      for (; i < recorded.size() && recorded[i].notification != END; ++i) {
        if (recorded[i].notification == RAW) firstRaw += recorded[i].data;
      }
      EXPECT_EQ(firstRaw, request) << "piece " << piece;
      EXPECT_EQ(raw_bytes(), request + next) << "piece " << piece;
      EXPECT_EQ(result.calls(URL_MAP), 2u);
      EXPECT_EQ(result.calls(END), 2u);
      EXPECT_TRUE(connection.open());
    }
  }
}

TEST_F(HttpSessionTest, OddHeadsReachTheFilterAndOnlyAnEndlessHeadIsRefused) {
  webhost::DriverResult odd =
      webhost::drive_request(site, {filter.get()}, "GET /x?a HTTP/9.9\nweird line\n\x01\x02\n\n");
  EXPECT_EQ(odd.calls(URL_MAP), 1u);
  EXPECT_EQ(odd.status_code(), 404);

  // Five characters and then as many letters as the limit, with no line end: the head is over the
  // limit without ever being complete. It arrives as 4096 bytes and then the rest.
  std::string endless = "GET /" + std::string(webhost::MAX_HEAD_BYTES, 'a');
  webhost::DriverResult refused = webhost::drive_request(site, {filter.get()}, endless, {4096});
  EXPECT_EQ(refused.status_code(), 400);
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.calls(URL_MAP), 0u);
  EXPECT_GE(refused.calls(RAW), 1u);  // what came was shown to the filter
}

// Message framing: every shape that two readers could frame differently is
// refused and the connection closed, so a request hidden in a body is never
// answered; the compliant shapes around them still pass.
TEST_F(HttpSessionTest, FramingThatCouldHideARequestIsRefusedAndCompliantFramingPasses) {
  // Sent behind each case. If the host took a wrong end for the first body, or read on after a
  // refusal, this would show up as one response too many.
  const std::string hidden = "GET /hidden HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string post = "POST /a HTTP/1.1\r\nHost: h\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    int status;  // of the first response
    size_t responses;
    bool closed;
  };
  // Rows are refused even where both readings agree: in the first, the chunked body of 0 and two
  // line ends is exactly the 5 bytes of the Content-Length. 9223372036854775808 is 2^63, one past
  // the largest signed 64-bit number. The literal with the control byte is split because a hex
  // escape would also take the c of chunked as a digit.
  const Case cases[] = {
      {"both framings", post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 400, 1,
       true},
      {"coding ending in chunked", post + "Transfer-Encoding: xchunked\r\n\r\n0\r\n\r\n", 400, 1, true},
      {"chunked not last", post + "Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n", 400, 1, true},
      {"chunked twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       400, 1, true},
      {"control byte in coding",
       post + "Transfer-Encoding: \x01"
              "chunked\r\n\r\n0\r\n\r\n",
       400, 1, true},
      {"empty coding", post + "Transfer-Encoding: \r\n\r\n", 400, 1, true},
      {"blank before colon", post + "Transfer-Encoding : chunked\r\n\r\n0\r\n\r\n", 400, 1, true},
      {"folded line", post + "X-A: 1\r\n Content-Length: 5\r\n\r\nhello", 400, 1, true},
      {"length list of two", post + "Content-Length: 5 40\r\n\r\nhello", 400, 1, true},
      {"length comma list", post + "Content-Length: 5,40\r\n\r\nhello", 400, 1, true},
      {"length with plus", post + "Content-Length: +5\r\n\r\nhello", 400, 1, true},
      {"zero with plus", post + "Content-Length: +0\r\n\r\n", 400, 1, true},
      {"length with point", post + "Content-Length: 1000.1000\r\n\r\nhello", 400, 1, true},
      {"negative length", post + "Content-Length: -1\r\n\r\n", 400, 1, true},
      {"length past 2^63", post + "Content-Length: 9223372036854775808\r\n\r\n", 400, 1, true},
      {"length past 2^64", post + "Content-Length: 99999999999999999999\r\n\r\n", 400, 1, true},
      {"empty length", post + "Content-Length:\r\n\r\n", 400, 1, true},
      {"two different lengths", post + "Content-Length: 5\r\nContent-Length: 0\r\n\r\nhello", 400, 1, true},
      {"junk after size", post + "Transfer-Encoding: chunked\r\n\r\n2 xyz\r\nab\r\n0\r\n\r\n", 400, 1, true},
      {"junk after last size", post + "Transfer-Encoding: chunked\r\n\r\n0 junk\r\n\r\n", 400, 1, true},
      {"semicolon without a name", post + "Transfer-Encoding: chunked\r\n\r\n2;\r\nab\r\n0\r\n\r\n", 400, 1,
       true},
      {"no size", post + "Transfer-Encoding: chunked\r\n\r\n;a\r\n0\r\n\r\n", 400, 1, true},
      {"chunked on HTTP/1.0", "POST /a HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, 1,
       true},
      {"unimplemented coding", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501, 1, true},
      // Compliant framing: the request after it is answered on the same connection.
      {"pipelined keep-alive", "GET /a HTTP/1.1\r\nHost: h\r\n\r\n", 404, 2, false},
      {"chunk extensions",
       post + "Transfer-Encoding: Chunked\r\n\r\n4;a=b;c\r\nWiki\r\n5 ; q = \"x\\\"y\" "
              ";z\r\npedia\r\n0;e\r\nT: 1\r\n\r\n",
       404, 2, false},
      {"list of one length", post + "Content-Length: 5, 5\r\n\r\nhello", 404, 2, false},
      {"same length twice", post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello", 404, 2, false},
      {"empty coding elements", post + "Transfer-Encoding: ,chunked\r\n\r\n0\r\n\r\n", 404, 2, false},
  };
  for (const Case& c : cases) {
    // Size 0 leaves the list empty and sends everything at once. Size 3 cuts through names,
    // numbers and line ends, and the outcome must be the same.
    for (size_t piece : {size_t{0}, size_t{3}}) {
      recorded.clear();
      webhost::DriverConnection connection(site, {filter.get()});
      std::vector<size_t> pieces;
      if (piece != 0) pieces.assign((c.bytes.size() + hidden.size()) / piece + 1, piece);
      webhost::DriverResult result = connection.send(c.bytes + hidden, pieces);
      size_t responses = 0;
      for (size_t at = result.response.find("\r\nServer: webhost\r\n"); at != std::string::npos;
           at = result.response.find("\r\nServer: webhost\r\n", at + 1))
        ++responses;
      EXPECT_EQ(result.status_code(), c.status) << c.name << " in pieces of " << piece;
      EXPECT_EQ(responses, c.responses) << c.name << " in pieces of " << piece << ":\n" << result.response;
      EXPECT_EQ(result.closed, c.closed) << c.name << " in pieces of " << piece;
      // A client that is not told would go on sending requests on a connection that is gone.
      if (c.closed) {
        EXPECT_NE(result.response.find("Connection: close"), std::string::npos) << c.name;
      }
    }
  }
}

TEST_F(HttpSessionTest, ContinueIsSentOnlyWhenTheFiltersLetTheHeadThrough) {
  const std::string head = "POST /a HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n";
  webhost::DriverConnection passing(site, {filter.get()});
  // The result holds what this send brought back: the interim response and nothing else, since the
  // two body bytes are still to come.
  EXPECT_EQ(passing.send(head).response, "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_EQ(passing.send("ok").status_code(), 404);

  finishOn = SF_NOTIFY_URL_MAP;
  webhost::DriverConnection blocked(site, {filter.get()});
  // Asking for the body and then refusing the request would make the client send bytes for
  // nothing, so the 406 has to come alone.
  webhost::DriverResult result = blocked.send(head);
  EXPECT_EQ(result.status_code(), 406);
  EXPECT_EQ(result.response.find("100 Continue"), std::string::npos);
}

TEST_F(HttpSessionTest, AFilterIsCalledOnlyForThePortKindItAskedFor) {
  recorderFlags = SF_NOTIFY_SECURE_PORT | SF_NOTIFY_URL_MAP;
  auto secureOnly = webhost::LoadedFilter::from_functions("secure", nullptr, recorder_version, recorder_proc);
  ASSERT_NE(secureOnly, nullptr);
  webhost::drive_request(site, {secureOnly.get()}, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(recorded.empty());
  webhost::SessionInfo secure;
  // The request stays plain text; this setting alone makes the connection a secure one for the
  // filter. The URL mapping is then the one call it gets, as it asked for no other.
  secure.secure = true;
  webhost::DriverConnection connection(site, {secureOnly.get()}, secure);
  connection.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(notifications(), (std::vector<DWORD>{URL_MAP}));
}

}  // namespace

// Raw requests against a site on disk, one row per case: the status of the
// first response, whether the connection closes after it (a request sent
// behind it on the same connection is then never answered), and where a
// redirect points.
class HttpSessionOnDiskTest : public HttpSessionTest {
 protected:
  // The base goes first: it assigns its own directories, which the last line here replaces.
  // /scripts is then a real folder below the root instead of an entry of its own.
  void SetUp() override {
    HttpSessionTest::SetUp();
    const std::filesystem::path root = sysroot.path() / "site";
    testsupport::write_text(root / "hello.txt", "hello\n");
    testsupport::write_text(root / "scripts" / "default.htm", "<html>scripts</html>\n");
    testsupport::write_text(root / "docs" / "guide.htm", "<html>guide</html>\n");
    // The name holds a blank and a percent sign, so it is requested as /a%20b%25c, and a redirect
    // to it must escape both again.
    testsupport::write_text(root / "a b%c" / "index.htm", "<html>odd</html>\n");
    testsupport::write_text(sysroot.path() / "elsewhere" / "index.htm", "<html>virtual</html>\n");
    site.directories = {{"/", root.string()}, {"/vdir", (sysroot.path() / "elsewhere").string()}};
  }
  testsupport::TempSysroot sysroot;
};

TEST_F(HttpSessionOnDiskTest, TargetFormsFolderRedirectsFieldNamesAndBodiesOfGet) {
  const std::string next = "GET /hello.txt HTTP/1.1\r\nHost: h\r\n\r\n";
  auto get = [](const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: h\r\n\r\n"; };
  struct Case {
    const char* label;
    std::string bytes;
    int status;
    bool closed;
    const char* location;  // nullptr: no Location header
  };
  // The same chunked body closes the connection after a GET but not after a POST, while a GET with
  // a Content-Length keeps it open. Redirects carry the query along unchanged and use the cleaned
  // path, so /./scripts leads to /scripts/.
  const Case cases[] = {
      {"origin form", get("/hello.txt"), 200, false, nullptr},
      {"relative path", get("hello.txt"), 400, true, nullptr},
      {"relative path into a folder", get("scripts/default.htm?q=<%25"), 400, true, nullptr},
      {"relative HEAD", "HEAD scripts/default.htm HTTP/1.1\r\nHost: h\r\n\r\n", 400, true, nullptr},
      {"dot segment first", get("./scripts/default.htm"), 400, true, nullptr},
      {"relative with a double slash", get("scripts//default.htm"), 400, true, nullptr},
      {"asterisk for GET", get("*"), 400, true, nullptr},
      {"asterisk for OPTIONS", "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", 405, false, nullptr},
      {"absolute form", get("http://h/scripts/default.htm"), 200, false, nullptr},
      {"folder with its slash", get("/scripts/"), 200, false, nullptr},
      {"folder without its slash", get("/scripts"), 301, false, "/scripts/"},
      {"folder without its slash, query kept", get("/scripts?q=a%20b&c"), 301, false, "/scripts/?q=a%20b&c"},
      {"HEAD of a folder without its slash", "HEAD /scripts HTTP/1.1\r\nHost: h\r\n\r\n", 301, false,
       "/scripts/"},
      {"folder without a default page", get("/docs"), 301, false, "/docs/"},
      {"folder spelled another way", get("/./scripts"), 301, false, "/scripts/"},
      {"folder name escaped in the redirect", get("/a%20b%25c"), 301, false, "/a%20b%25c/"},
      {"virtual folder without its slash", get("/vdir"), 301, false, "/vdir/"},
      {"virtual folder with its slash", get("/vdir/"), 200, false, nullptr},
      {"file with a slash", get("/hello.txt/"), 404, false, nullptr},
      {"at sign in a field name", "GET / HTTP/1.1\r\nFo@: x\r\n\r\n", 400, true, nullptr},
      {"empty field name", "GET / HTTP/1.1\r\n: Bar\r\n\r\n", 400, true, nullptr},
      {"control byte in a field name", "GET / HTTP/1.1\r\nX\x01Y: z\r\n\r\n", 400, true, nullptr},
      {"line without a colon", "GET /hello.txt HTTP/1.1\r\nno colon\r\n\r\n", 200, false, nullptr},
      {"chunked GET", "GET /hello.txt HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       200, true, nullptr},
      {"chunked HEAD", "HEAD /hello.txt HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 200, true,
       nullptr},
      {"chunked POST", "POST /hello.txt HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       200, false, nullptr},
      {"GET with a length", "GET /hello.txt HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 200, false, nullptr},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{0}, size_t{1}}) {
      webhost::DriverConnection connection(site, {filter.get()});
      std::vector<size_t> pieces;
      if (piece != 0) pieces.assign(c.bytes.size() + next.size(), piece);
      webhost::DriverResult result = connection.send(c.bytes + next, pieces);
      size_t responses = 0;
      for (size_t at = result.response.find("\r\nServer: webhost\r\n"); at != std::string::npos;
           at = result.response.find("\r\nServer: webhost\r\n", at + 1))
        ++responses;
      EXPECT_EQ(result.status_code(), c.status) << c.label << " in pieces of " << piece;
      EXPECT_EQ(result.closed, c.closed) << c.label << " in pieces of " << piece;
      EXPECT_EQ(responses, c.closed ? 1u : 2u) << c.label << " in pieces of " << piece << ":\n"
                                               << result.response;
      // Cuts off the body and the second response, so a Location there cannot count. Adding 2
      // keeps the line end of the last header, which the search for the end of the value needs.
      const std::string firstHead = result.response.substr(0, result.response.find("\r\n\r\n") + 2);
      const size_t at = firstHead.find("\r\nLocation: ");
      if (c.location == nullptr) {
        EXPECT_EQ(at, std::string::npos) << c.label;
      } else {
        ASSERT_NE(at, std::string::npos) << c.label;
        // The header name with the line end before it and the blank after it is 12 characters
        // long. With at = 20 and the next line end at 41, the value starts at 32 and has 41 - 20 -
        // 12 = 9 characters, as /scripts/ does.
        EXPECT_EQ(firstHead.substr(at + 12, firstHead.find("\r\n", at + 2) - at - 12), c.location) << c.label;
      }
    }
  }
}
