// A request body over its raw-data reads, against the demo policy: however
// the body is cut into reads or chunks, the verdict is the one it gets in one
// piece; and what a read keeps stays bounded.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "filter/counters.h"
#include "filter/entry_points.h"
#include "filter/guarded_heap.h"
#include "filter/policy_loader.h"
#include "filter/request_info.h"
#include "filter/tests/demo_host_fixture.h"
#include "filter/tests/request_test_support.h"
#include "filter/thread_registry.h"
#include "platform/testsupport/temp_sysroot.h"
#include "platform/webhost/driver.h"

namespace {

using testpolicy::DEMO_SITE;

class BodyReadsTest : public testpolicy::DemoHostTest {
 protected:
  void SetUp() override {
    DemoHostTest::SetUp();
    if (!HasFatalFailure()) load();
  }

  // The status the client gets when the request's bytes come in these reads.
  int status(const std::string& raw, const std::vector<size_t>& reads = {}) {
    return webhost::drive_request(site, {filter.get()}, raw, reads).status_code();
  }
};

std::string post(const std::string& type, const std::string& body, const std::string& path = "/") {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string chunked_post(const std::string& type, const std::vector<std::string>& chunks,
                         const std::string& path = "/") {
  std::string raw = "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: " + type +
                    "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  char size[32];
  for (const std::string& chunk : chunks) {
    std::snprintf(size, sizeof size, "%zx", chunk.size());
    raw += std::string(size) + "\r\n" + chunk + "\r\n";
  }
  return raw + "0\r\n\r\n";
}

const std::string FORM = "application/x-www-form-urlencoded";

struct BodyCase {
  const char* label;
  std::string raw;
  int status;  // in one read, and in two reads split anywhere
};

class SplitAnywhereTest : public BodyReadsTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(SplitAnywhereTest, EverySplitGetsTheVerdictOfTheWholeRequest) {
  const BodyCase& c = GetParam();
  ASSERT_EQ(status(c.raw), c.status) << "whole";
  const size_t head = c.raw.find("\r\n\r\n") + 4;
  // Every cut in the body and around the end of the head; long bodies in steps.
  const size_t step = c.raw.size() - head > 400 ? 7 : 1;
  for (size_t cut = head - 3; cut < c.raw.size(); cut += step) {
    ASSERT_EQ(status(c.raw, {cut}), c.status) << "cut at " << cut;
  }
  // And in many small reads.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<size_t> reads;
    for (size_t total = 0; total < c.raw.size();) reads.push_back(1 + random() % 9), total += reads.back();
    ASSERT_EQ(status(c.raw, reads), c.status) << "round " << round;
  }
}

const std::string PAD = "pad=" + std::string(40, 'x') + "&";

INSTANTIATE_TEST_SUITE_P(
    Demo, SplitAnywhereTest,
    ::testing::Values(
        BodyCase{"EscapedKeyword", post(FORM, PAD + "q=%3C%53%43%52%49%50%54%3E"), 406},
        BodyCase{"EscapedLowerCaseKeyword", post(FORM, "q=%3C%73%63%72%69%70%74%3E"), 406},
        BodyCase{"PlusForSpaces", post(FORM, PAD + "q=1+UNION+SELECT+2"), 406},
        BodyCase{"LongValue", post(FORM, "a=" + std::string(3000, 'x')), 406},
        BodyCase{"LongNameOverReads", post(FORM, std::string(300, 'n') + "=1"), 406},
        BodyCase{"CleanForm", post(FORM, PAD + "name=value&city=Z%C3%BCrich+am+See"), 200},
        BodyCase{"ValuesJustWithinTheLimit",
                 post(FORM, "a=" + std::string(1023, 'x') + "&b=" + std::string(1023, 'y')), 200},
        BodyCase{"ChunkedKeywordAcrossChunks", chunked_post("text/plain", {"<scr", "ipt>"}), 406},
        BodyCase{"ChunkedEscapedKeywordAcrossChunks", chunked_post(FORM, {"q=%3C%73c", "ript%3E"}), 406},
        BodyCase{"ChunkedForm", chunked_post(FORM, {"name=value"}), 200},
        BodyCase{"ChunkedFormInPieces", chunked_post(FORM, {"na", "me=va", "lue&x=1"}), 200},
        BodyCase{"ChunkExtension",
                 "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: " + FORM +
                     "\r\nTransfer-Encoding: chunked\r\nConnection: "
                     "close\r\n\r\n5;name=value\r\na=b&c\r\n0\r\n\r\n",
                 200},
        BodyCase{"ChunkedValueTooLong",
                 chunked_post(FORM, {"a=" + std::string(600, 'x'), std::string(600, 'y')}), 406}),
    [](const ::testing::TestParamInfo<BodyCase>& param) { return std::string(param.param.label); });

// The post-data limit counts body bytes: chunk framing does not count.
TEST_F(BodyReadsTest, ChunkFramingDoesNotCountTowardsThePostDataLimit) {
  // /scripts/ allows 65536 bytes; in chunks of ten the framing adds half again.
  std::vector<std::string> chunks(6000, std::string(10, 'x'));
  EXPECT_EQ(status(chunked_post("text/plain", chunks, "/scripts/search.htm")), 200);
  chunks.resize(6600, std::string(10, 'x'));
  EXPECT_EQ(status(post("text/plain", std::string(66000, 'x'), "/scripts/search.htm")), 302);
  EXPECT_EQ(status(chunked_post("text/plain", chunks, "/scripts/search.htm")), 302);
}

// A head arriving a byte at a time is copied a bounded number of times: it
// is buffered with a handful of allocations, not one per read.
TEST_F(BodyReadsTest, HeadInSmallReadsGrowsItsBufferByDoubling) {
  std::string raw =
      "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(4000, 'p') + "\r\nConnection: close\r\n\r\n";
  smalloc_fail_after(40);
  int got = status(raw, std::vector<size_t>(raw.size(), 1));
  smalloc_fail_after(-1);
  EXPECT_EQ(got, 200);
}

// Driving one request by hand, to see what the filter keeps and asks for.
class RawDataTest : public BodyReadsTest {
 protected:
  static DWORD send(testpolicy::FakeServer& server, std::string bytes) {
    HTTP_FILTER_RAW_DATA raw{bytes.data(), static_cast<DWORD>(bytes.size()), 0, 0};
    return FilterProc(server.pfc(), SF_NOTIFY_READ_RAW_DATA, &raw);
  }
  DWORD map(testpolicy::FakeServer& server) {
    FilterProc(server.pfc(), SF_NOTIFY_PREPROC_HEADERS, nullptr);
    std::string path = (demo.site / "default.htm").string();
    HTTP_FILTER_URL_MAP urlMap{"/default.htm", path.data(), static_cast<DWORD>(path.size() + 1)};
    return FilterProc(server.pfc(), SF_NOTIFY_URL_MAP, &urlMap);
  }
  static void prepare(testpolicy::FakeServer& server, uint32_t siteId, const std::string& head) {
    server.siteId = siteId;
    server.variables = {{"REMOTE_HOST", "10.0.0.1"},
                        {"URL", "/default.htm"},
                        {"REQUEST_METHOD", "POST"},
                        {"ALL_RAW", head.substr(head.find("\r\n") + 2)},
                        {"QUERY_STRING", ""}};
    server.pfc()->pFilterContext = nullptr;
  }
};

// A site whose policy has no URL policy checks nothing: its requests are not
// buffered any more after URL mapping.
TEST_F(RawDataTest, SiteWithoutUrlPolicyStopsBuffering) {
  testsupport::write_text(demo.install / "Policies" / "option.ini", "[webs]\r\n1=1\r\n2=1\r\n");
  testsupport::write_text(demo.install / "Policies" / "web2.ini", "[web]\r\nRFCCheck=1\r\n");
  LoadPolicies();
  testpolicy::FakeServer server;
  const std::string head = "POST /default.htm HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n";
  prepare(server, 2, head);
  send(server, head);
  EXPECT_EQ(map(server), SF_STATUS_REQ_NEXT_NOTIFICATION);
  EXPECT_NE(server.disabledNotifications & SF_NOTIFY_READ_RAW_DATA, 0u);
  RequestInfo* record = request_of(server.pfc());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->rawData, nullptr);
  for (int i = 0; i < 10; ++i) send(server, std::string(10000, 'x'));
  EXPECT_EQ(record->rawData, nullptr);
  EXPECT_EQ(FilterProc(server.pfc(), SF_NOTIFY_END_OF_REQUEST, nullptr), SF_STATUS_REQ_NEXT_NOTIFICATION);
}

// In test mode a head that fails verification is reported once; the rest of
// the request is not buffered nor verified again.
TEST_F(RawDataTest, FailedHeadInTestModeIsReportedOnceAndNotBuffered) {
  testsupport::write_text(demo.install / "Policies" / "web1.ini",
                          "[web]\r\nRFCCheck=1\r\nTestMode=1\r\n[url]\r\n1=web1-0,0,/\r\n[Folders]\r\n0=1," +
                              demo.site.string() + "\r\n");
  LoadPolicies();
  testpolicy::FakeServer server;
  const std::string head = "POST /default.htm HTTP/1.1\r\nHost: x\r\nX=1: y\r\nContent-Length: 50000\r\n\r\n";
  prepare(server, DEMO_SITE, head);
  const int32_t rfc = counter_value(DEMO_SITE, COUNTER_RFC);
  send(server, head);
  EXPECT_EQ(map(server), SF_STATUS_REQ_NEXT_NOTIFICATION);
  EXPECT_NE(server.disabledNotifications & SF_NOTIFY_READ_RAW_DATA, 0u);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(send(server, std::string(10000, 'x')), SF_STATUS_REQ_NEXT_NOTIFICATION);
  EXPECT_EQ(counter_value(DEMO_SITE, COUNTER_RFC), rfc + 1);
  EXPECT_EQ(request_of(server.pfc())->rawData, nullptr);
  FilterProc(server.pfc(), SF_NOTIFY_END_OF_REQUEST, nullptr);
}

}  // namespace
