// The web host's session drives a filter as the web server does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/webhost/driver.h"

namespace {

struct Recorded {
  DWORD notification;
  std::string data;
};
std::vector<Recorded> recorded;
DWORD finishOn = 0;

BOOL recorder_version(HTTP_FILTER_VERSION* version) {
  version->dwFlags = SF_NOTIFY_READ_RAW_DATA | SF_NOTIFY_PREPROC_HEADERS | SF_NOTIFY_URL_MAP | SF_NOTIFY_END_OF_REQUEST;
  return TRUE;
}

DWORD recorder_proc(HTTP_FILTER_CONTEXT* pfc, DWORD notification, void* data) {
  Recorded entry{notification, {}};
  if (notification == SF_NOTIFY_READ_RAW_DATA) {
    auto* raw = static_cast<HTTP_FILTER_RAW_DATA*>(data);
    entry.data.assign(static_cast<char*>(raw->pvInData), raw->cbInData);
  } else if (notification == SF_NOTIFY_URL_MAP) {
    entry.data = static_cast<HTTP_FILTER_URL_MAP*>(data)->pszPhysicalPath;
  }
  recorded.push_back(entry);
  if (notification == finishOn) {
    const char* page = "blocked";
    DWORD size = 7;
    pfc->ServerSupportFunction(pfc, SF_REQ_SEND_RESPONSE_HEADER, const_cast<char*>("406 Not Acceptable"), 0, 0);
    pfc->WriteClient(pfc, page, &size, 0);
    return SF_STATUS_REQ_FINISHED;
  }
  return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

class HttpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recorded.clear();
    finishOn = 0;
    filter = webhost::LoadedFilter::from_functions("recorder", nullptr, recorder_version, recorder_proc);
    site.instanceId = 3;
    site.directories = {{"/", "/nonexistent-root"}, {"/scripts", "/nonexistent-scripts"}};
  }
  std::unique_ptr<webhost::LoadedFilter> filter;
  webhost::SiteConfig site;
};

TEST_F(HttpSessionTest, NotificationsInOrderWithBodyBytesAsRawData) {
  std::string request = "POST /scripts/a.asp?x=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello";
  webhost::DriverResult result = webhost::drive_request(site, {filter.get()}, request, {10, 56});
  ASSERT_EQ(recorded.size(), 6u);
  EXPECT_EQ(recorded[0].notification, SF_NOTIFY_READ_RAW_DATA);
  EXPECT_EQ(recorded[1].notification, SF_NOTIFY_READ_RAW_DATA);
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
  EXPECT_EQ(result.calls(SF_NOTIFY_END_OF_REQUEST), 1u);
}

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

}  // namespace
