#include "platform/webhost/http_head.h"

#include <cctype>
#include <vector>

#include "platform/hex.h"
#include "platform/webhost/framing_fields.h"
#include "platform/webhost/url_path.h"

namespace webhost {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The length of "scheme://" when `target` is in absolute form (http or
// https, in any case), else 0.
size_t absolute_form_authority(std::string_view target) {
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (target.size() >= scheme.size() && iequals(target.substr(0, scheme.size()), scheme))
      return scheme.size();
  }
  return 0;
}

bool is_field_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

std::string decode_url_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      int high = platform::hex_digit(path[i + 1]);
      int low = platform::hex_digit(path[i + 2]);
      if (high >= 0 && low >= 0 && (high | low) != 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(path[i]);
  }
  return out;
}

bool head_end_seen(std::string_view data, HeadScan& scan) {
  size_t& resumeAt = scan.resumeAt;
  if (!scan.requestLineBegun) {
    while (resumeAt < data.size() && (data[resumeAt] == '\r' || data[resumeAt] == '\n')) ++resumeAt;
    if (resumeAt == data.size()) return false;
    scan.requestLineBegun = true;
  }
  size_t pos = resumeAt;
  for (;;) {
    size_t lineEnd = data.find('\n', pos);
    if (lineEnd == std::string_view::npos) {
      resumeAt = data.size();
      return false;
    }
    // The line after this one is blank: "\n" or "\r\n".
    size_t next = lineEnd + 1;
    if (next < data.size() && data[next] == '\n') return true;
    if (next + 1 < data.size() && data[next] == '\r' && data[next + 1] == '\n') return true;
    if (next >= data.size() || (data[next] == '\r' && next + 1 >= data.size())) {
      resumeAt = lineEnd;  // not decided until more bytes come
      return false;
    }
    pos = next;
  }
}

HeadStatus parse_request_head(std::string_view data, RequestHead& head) {
  // Lines end at LF; a CR before it is dropped. Blank lines before the
  // request line are skipped (left over from an earlier request).
  size_t pos = 0;
  while (pos < data.size() && (data[pos] == '\r' || data[pos] == '\n')) ++pos;
  size_t requestLineEnd = data.find('\n', pos);
  if (requestLineEnd == std::string_view::npos) return HeadStatus::Incomplete;
  size_t headersStart = requestLineEnd + 1;
  size_t scan = headersStart;
  size_t headEnd = std::string_view::npos;
  for (;;) {
    size_t lineEnd = data.find('\n', scan);
    if (lineEnd == std::string_view::npos) return HeadStatus::Incomplete;
    std::string_view line = data.substr(scan, lineEnd - scan);
    if (line.empty() || line == "\r") {
      headEnd = lineEnd + 1;
      break;
    }
    scan = lineEnd + 1;
  }

  std::string_view requestLine = trim(data.substr(pos, requestLineEnd - pos));
  size_t firstSpace = requestLine.find(' ');
  if (requestLine.empty() || firstSpace == 0) return HeadStatus::Invalid;
  head = RequestHead{};
  head.headLength = headEnd;
  head.method = std::string(requestLine.substr(0, firstSpace));
  if (firstSpace != std::string_view::npos) {
    std::string_view rest = trim(requestLine.substr(firstSpace + 1));
    size_t lastSpace = rest.rfind(' ');
    if (lastSpace != std::string_view::npos && rest.substr(lastSpace + 1).starts_with("HTTP/")) {
      head.version = std::string(rest.substr(lastSpace + 1));
      rest = trim(rest.substr(0, lastSpace));
    }
    head.target = std::string(rest);
  }
  size_t question = head.target.find('?');
  std::string_view path = std::string_view(head.target).substr(0, question);
  // The forms RFC 9112 allows here: origin form, "*" for OPTIONS, and
  // absolute form, whose path is mapped. Any other target names no folder
  // at all, so no folder's policy could be chosen for it.
  if (size_t authority = absolute_form_authority(path); authority != 0) {
    size_t slash = path.find('/', authority);
    path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
  } else if (!path.starts_with('/') && !(head.target == "*" && head.method == "OPTIONS")) {
    return HeadStatus::Invalid;
  }
  head.urlPath = decode_url_path(path);
  // Mapped and filtered in its canonical form only, so no spelling of a path
  // reaches a laxer URL policy than the path itself.
  if (!canonicalize_url_path(head.urlPath)) return HeadStatus::Invalid;
  if (question != std::string::npos) head.query = head.target.substr(question + 1);

  size_t headersEnd = headEnd;
  head.allRaw = std::string(data.substr(headersStart, headersEnd - headersStart));
  // Drop the blank line itself from ALL_RAW.
  if (head.allRaw.ends_with("\r\n"))
    head.allRaw.resize(head.allRaw.size() - 2);
  else if (head.allRaw.ends_with("\n"))
    head.allRaw.resize(head.allRaw.size() - 1);
  if (!head.allRaw.empty() && head.allRaw.back() != '\n') head.allRaw.push_back('\n');

  bool http11 = head.version == "HTTP/1.1";
  head.keepAlive = http11;
  TransferCodings codings;
  bool sawTransferEncoding = false;
  size_t linePos = headersStart;
  while (linePos < headersEnd) {
    size_t lineEnd = data.find('\n', linePos);
    std::string_view line = data.substr(linePos, lineEnd - linePos);
    linePos = lineEnd + 1;
    if (line.empty() || line == "\r") continue;
    // A line folded onto the one before could carry a field past a reader
    // that unfolds differently.
    if (line.front() == ' ' || line.front() == '\t') return HeadStatus::Invalid;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    // A field name is a token (RFC 9110): "Name : value", ": value" or a name
    // with a control byte is a different field to one reader than to another.
    if (!is_field_name(name)) return HeadStatus::Invalid;
    std::string_view value = trim(line.substr(colon + 1));
    if (iequals(name, "Content-Length")) {
      uint64_t length = 0;
      if (!parse_content_length(value, length) || (head.hasContentLength && length != head.contentLength))
        return HeadStatus::Invalid;
      head.hasContentLength = true;
      head.contentLength = length;
    } else if (iequals(name, "Transfer-Encoding")) {
      sawTransferEncoding = true;
      add_transfer_codings(value, codings);
    } else if (iequals(name, "Connection")) {
      if (iequals(value, "close")) head.keepAlive = false;
      if (iequals(value, "keep-alive")) head.keepAlive = true;
    } else if (iequals(name, "Expect")) {
      head.expectContinue = iequals(value, "100-continue");
    } else if (iequals(name, "Host")) {
      head.host = std::string(value);
    }
  }
  if (sawTransferEncoding) {
    // Framed two ways, or chunked where HTTP/1.0 has no chunks: no length can be trusted.
    if (!http11 || head.hasContentLength || codings.malformed || codings.count == 0 ||
        !codings.lastIsChunked || codings.chunkedEarlier)
      return HeadStatus::Invalid;
    if (codings.unsupported) return HeadStatus::Unsupported;
    head.chunked = true;
    // A body where a reader may expect none: whoever reads the connection
    // after it might take that body for the next request, so none is read.
    if (head.method == "GET" || head.method == "HEAD") head.keepAlive = false;
  }
  return HeadStatus::Complete;
}

}  // namespace webhost
