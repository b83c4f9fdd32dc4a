// The web host's head reader is tolerant (odd heads reach the filter) except
// about framing, and the chunked scanner finds exactly where a chunked body ends.
#include <gtest/gtest.h>

#include <string>

#include "platform/webhost/chunked_body.h"
#include "platform/webhost/http_head.h"

namespace {

using webhost::HeadStatus;

// Feeds raw request text to the head parser and chunked streams to the body scanner, mostly from
// tables whose label names the failing row. One table gives the expected fields of accepted heads
// and another lists heads that must be refused. A further test grows heads byte by byte to hold
// the incremental end search to the parser's own decision. The chunked test cuts each stream at
// every position, so a result may not depend on how the bytes arrive.
struct HeadCase {
  const char* label;
  std::string raw;
  HeadStatus status;
  const char* method;
  // The path after decoding and then resolving segments. "/%2e/a//b/./c/../d%2F%2E%2E/" decodes to
  // "/./a//b/./c/../d/../"; c and d are each cancelled by the ".." that follows, which leaves
  // "/a/b/". Escapes such as %00 and %zz stay as written.
  const char* urlPath;
  const char* query;
  // Empty when the request line carries no version; such a request is still Complete but does not
  // keep the connection open.
  const char* version;
  // Version 1.1 stays open unless the head says close, and 1.0 closes unless it says keep-alive. A
  // chunked GET or HEAD closes even on 1.1, while a chunked POST does not.
  bool keepAlive;
};

TEST(HttpHead, ReadsWhatItCanAndLeavesTheRestToTheFilter) {
  const HeadCase cases[] = {
      {"plain 1.1", "GET /a/b.htm?x=1&y HTTP/1.1\r\nHost: h\r\n\r\n", HeadStatus::Complete, "GET", "/a/b.htm",
       "x=1&y", "HTTP/1.1", true},
      {"bare LF", "GET /a HTTP/1.1\nHost: h\n\n", HeadStatus::Complete, "GET", "/a", "", "HTTP/1.1", true},
      {"1.0 default close", "GET / HTTP/1.0\r\n\r\n", HeadStatus::Complete, "GET", "/", "", "HTTP/1.0",
       false},
      {"1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", HeadStatus::Complete, "GET", "/",
       "", "HTTP/1.0", true},
      {"1.1 close", "GET / HTTP/1.1\r\nconnection: CLOSE\r\n\r\n", HeadStatus::Complete, "GET", "/", "",
       "HTTP/1.1", false},
      {"no version", "GET /x\r\n\r\n", HeadStatus::Complete, "GET", "/x", "", "", false},
      {"odd header lines", "GET / HTTP/1.1\r\nno colon here\r\n\x01\xff\r\n\r\n", HeadStatus::Complete, "GET",
       "/", "", "HTTP/1.1", true},
      {"folded line", "GET / HTTP/1.1\r\nX: a\r\n  folded\r\n\r\n", HeadStatus::Invalid, "", "", "", "",
       false},
      {"leading blank lines", "\r\n\r\nGET /z HTTP/1.1\r\n\r\n", HeadStatus::Complete, "GET", "/z", "",
       "HTTP/1.1", true},
      {"absolute form", "GET http://host:80/p?q HTTP/1.1\r\n\r\n", HeadStatus::Complete, "GET", "/p", "q",
       "HTTP/1.1", true},
      {"absolute form, https in any case", "GET hTTpS://host/scripts//x?q HTTP/1.1\r\n\r\n",
       HeadStatus::Complete, "GET", "/scripts/x", "q", "HTTP/1.1", true},
      {"absolute form without a path", "GET http://host?q HTTP/1.1\r\n\r\n", HeadStatus::Complete, "GET", "/",
       "q", "HTTP/1.1", true},
      {"asterisk for OPTIONS", "OPTIONS * HTTP/1.1\r\n\r\n", HeadStatus::Complete, "OPTIONS", "*", "",
       "HTTP/1.1", true},
      {"chunked GET closes", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", HeadStatus::Complete,
       "GET", "/", "", "HTTP/1.1", false},
      {"chunked HEAD closes", "HEAD / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", HeadStatus::Complete,
       "HEAD", "/", "", "HTTP/1.1", false},
      {"chunked POST stays", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", HeadStatus::Complete,
       "POST", "/", "", "HTTP/1.1", true},
      {"escapes decoded, %00 kept", "GET /a%20b%00c%zz HTTP/1.1\r\n\r\n", HeadStatus::Complete, "GET",
       "/a b%00c%zz", "", "HTTP/1.1", true},
      {"no blank line yet", "GET / HTTP/1.1\r\nHost: h\r\n", HeadStatus::Incomplete, "", "", "", "", false},
      {"no line end yet", "GET / HTT", HeadStatus::Incomplete, "", "", "", "", false},
      {"only blank lines", "\r\n\r\n\n", HeadStatus::Incomplete, "", "", "", "", false},
      {"request line of blanks", "\t \r\n\r\n", HeadStatus::Invalid, "", "", "", "", false},
      {"path made canonical after decoding", "GET /%2e/a//b/./c/../d%2F%2E%2E/?x HTTP/1.1\r\n\r\n",
       HeadStatus::Complete, "GET", "/a/b/", "x", "HTTP/1.1", true},
      {"path above the root", "GET /a/%2e%2e/../b HTTP/1.1\r\n\r\n", HeadStatus::Invalid, "", "", "", "",
       false},
  };
  for (const HeadCase& c : cases) {
    // A new head for each row, so no value from an earlier row can satisfy a check.
    webhost::RequestHead head;
    ASSERT_EQ(webhost::parse_request_head(c.raw, head), c.status) << c.label;
    // The field columns of Incomplete and Invalid rows are placeholders and are not compared.
    if (c.status != HeadStatus::Complete) continue;
    // The Complete rows hold one head and nothing after it, so the length must cover the whole
    // text. Skipped leading blank lines count too: the "/z" row has 4 such bytes and a length of
    // 23.
    EXPECT_EQ(head.headLength, c.raw.size()) << c.label;
    EXPECT_EQ(head.method, c.method) << c.label;
    EXPECT_EQ(head.urlPath, c.urlPath) << c.label;
    EXPECT_EQ(head.query, c.query) << c.label;
    EXPECT_EQ(head.version, c.version) << c.label;
    EXPECT_EQ(head.keepAlive, c.keepAlive) << c.label;
  }
}

// Targets that name no folder from the root, and field names that are no
// token, are refused: no reading of them could pick a folder's policy.
TEST(HttpHead, TargetsOutsideTheAllowedFormsAndBadFieldNamesAreRefused) {
  // Bad bytes matter here because a colon makes the line a named field. The bytes 01 ff on a line
  // without a colon are accepted in the table above, but the same bytes followed by a colon are
  // refused.
  const struct {
    const char* label;
    std::string raw;
  } cases[] = {
      {"relative path", "GET scripts/search.htm?q=1 HTTP/1.1\r\n\r\n"},
      {"dot segment first", "GET ./scripts/search.htm HTTP/1.1\r\n\r\n"},
      {"relative with double slash", "HEAD scripts//search.htm HTTP/1.1\r\n\r\n"},
      {"dot-dot first", "GET ../x HTTP/1.1\r\n\r\n"},
      {"query only", "GET ?q=1 HTTP/1.1\r\n\r\n"},
      {"asterisk for GET", "GET * HTTP/1.1\r\n\r\n"},
      {"authority form", "CONNECT host:443 HTTP/1.1\r\n\r\n"},
      {"other scheme", "GET ftp://host/x HTTP/1.1\r\n\r\n"},
      {"no target", "FOO\r\n\r\n"},
      {"version as target", "GET HTTP/1.1\r\n\r\n"},
      {"at sign in a name", "GET / HTTP/1.1\r\nFo@: x\r\n\r\n"},
      {"empty name", "GET / HTTP/1.1\r\n: Bar\r\n\r\n"},
      {"control byte in a name", "GET / HTTP/1.1\r\nX\x01Y: z\r\n\r\n"},
      {"high byte in a name", "GET / HTTP/1.1\r\n\x01\xff: x\r\n\r\n"},
      {"blank before the colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n"},
      {"equals in a name", "GET / HTTP/1.1\r\nX=1: y\r\n\r\n"},
      {"slash in a name", "GET / HTTP/1.1\r\nA/B: y\r\n\r\n"},
  };
  for (const auto& c : cases) {
    webhost::RequestHead head;
    EXPECT_EQ(webhost::parse_request_head(c.raw, head), HeadStatus::Invalid) << c.label;
  }
  webhost::RequestHead head;
  // The counterpart to the refusals: letters, a digit and the punctuation that HTTP allows in a
  // token must still pass, so the name check cannot be tightened too far.
  EXPECT_EQ(webhost::parse_request_head("GET / HTTP/1.1\r\nX-A_b.c!#$%&'*+^`|~9: v\r\n\r\n", head),
            HeadStatus::Complete);
}

TEST(HttpHead, TheIncrementalEndSearchAgreesWithTheParserAtEveryByte) {
  // These heads hold sequences that are easily taken for the end: blank lines before the request
  // line, mixed line endings, a doubled carriage return and a line holding one space.
  const std::string heads[] = {
      "GET / HTTP/1.1\r\nHost: h\r\n\r\nNEXT",
      "\r\n\n\r\nGET /a HTTP/1.0\n\n",
      "GET /\r\n\r\n",
      "\r\n\r\n\r\n\r\nGET /b HTTP/1.1\r\n\r\n",
      "\n\nGET /c HTTP/1.1\r\nX: y\r\n\r\n",
      "POST / HTTP/1.1\r\nA: b\r\r\nC: d\n\r\n",
      "GET / HTTP/1.1\r\nX: \r\n \r\n\r\n",
  };
  for (const std::string& raw : heads) {
    // One scan lives through all prefixes of a head, as it would while bytes arrive. The parser
    // starts afresh on each prefix, so state wrongly carried in the scan shows up as a
    // disagreement.
    webhost::HeadScan scan;
    // Starts at the empty prefix and includes the full text, so both ends of the range are
    // compared.
    for (size_t length = 0; length <= raw.size(); ++length) {
      std::string_view prefix(raw.data(), length);
      webhost::RequestHead head;
      // The end is seen exactly when the parser can decide, whatever it decides.
      bool complete = webhost::parse_request_head(prefix, head) != HeadStatus::Incomplete;
      ASSERT_EQ(webhost::head_end_seen(prefix, scan), complete) << raw << " at " << length;
      // The comparison stops at the first decision. In the first head that is after 27 bytes, so
      // the trailing NEXT is not passed to either side.
      if (complete) break;
    }
  }
}

TEST(HttpHead, AllRawKeepsTheHeaderLinesAsSentAndFramingIsRead) {
  std::string raw =
      "POST /f HTTP/1.1\r\nHost: example:8080\r\nContent-Length: 12\r\nX-Odd:\tv \r\nExpect: "
      "100-continue\r\n\r\nbody";
  webhost::RequestHead head;
  ASSERT_EQ(webhost::parse_request_head(raw, head), HeadStatus::Complete);
  // Only the head is measured. The four bytes of "body" are left out, and their being fewer than
  // the announced 12 does not stop the head from being Complete.
  EXPECT_EQ(head.headLength, raw.size() - 4);
  // The request line and the closing blank line are left out, while the tab and the trailing blank
  // of X-Odd are kept.
  EXPECT_EQ(head.allRaw,
            "Host: example:8080\r\nContent-Length: 12\r\nX-Odd:\tv \r\nExpect: 100-continue\r\n");
  EXPECT_TRUE(head.hasContentLength);
  EXPECT_EQ(head.contentLength, 12u);
  EXPECT_FALSE(head.chunked);
  EXPECT_TRUE(head.expectContinue);
  EXPECT_EQ(head.host, "example:8080");

  // The same head object is used again, so the checks below also show that the first request's
  // header lines have been replaced.
  ASSERT_EQ(webhost::parse_request_head("POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n", head),
            HeadStatus::Complete);
  EXPECT_TRUE(head.chunked);
  EXPECT_EQ(head.allRaw, "Transfer-Encoding: Chunked\r\n");
  // A coding list other than plain chunked gets its own status, distinct from a malformed head.
  EXPECT_EQ(webhost::parse_request_head("POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", head),
            HeadStatus::Unsupported);
}

struct ChunkedCase {
  const char* label;
  std::string body;  // followed by "NEXT" in the stream
  // True when the scanner must complete exactly at the end of body, false when it must report
  // failure.
  bool valid;
};

TEST(ChunkedBody, FindsTheEndWhateverThePiecesAre) {
  // The invalid rows break a size line or the line end due after the data. A size too large to
  // hold must fail too, since wrapping round to a small number would put the end of the body in
  // the wrong place.
  const ChunkedCase cases[] = {
      {"two chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", true},
      {"extension and trailer", "3;name=v\r\nabc\r\n0\r\nTrailer: x\r\n\r\n", true},
      {"bare LF", "2\nab\n0\n\n", true},
      {"upper-case hex", "A\r\n0123456789\r\n0\r\n\r\n", true},
      {"empty body", "0\r\n\r\n", true},
      {"size not hex", "g\r\n", false},
      {"no size", "\r\n", false},
      {"data not followed by line end", "2\r\nabX", false},
      {"size overflow", "11111111111111111\r\n", false},
  };
  for (const ChunkedCase& c : cases) {
    // NEXT stands for the start of a following request, which the scanner must leave unread.
    std::string stream = c.body + "NEXT";
    // Every split point: the scanner keeps its state across pieces.
    for (size_t split = 0; split <= stream.size(); ++split) {
      // Each split gets a new scanner, because completion and failure are final states for one
      // body.
      webhost::ChunkedBodyScanner scanner;
      size_t taken = scanner.consume(std::string_view(stream).substr(0, split));
      // The second piece is offered only while the outcome is open. For the empty body "0\r\n\r\n"
      // split at 3, the first call takes 3 bytes and the second takes 2 of the remaining 6, which
      // gives the expected 5.
      if (!scanner.complete() && !scanner.failed())
        taken += scanner.consume(std::string_view(stream).substr(split));
      if (c.valid) {
        ASSERT_TRUE(scanner.complete()) << c.label << " split " << split;
        ASSERT_EQ(taken, c.body.size()) << c.label << " split " << split;
      } else {
        ASSERT_TRUE(scanner.failed()) << c.label << " split " << split;
      }
    }
  }
}

}  // namespace
