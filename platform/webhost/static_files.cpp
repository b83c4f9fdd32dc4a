/*
 * Answers a request from the disk once its URL has been mapped to a physical path. The method and
 * the path are checked first, then a folder is either redirected to its URL with the final '/' or
 * replaced by its default page, and at last the file is read whole into the response. Refusals and
 * redirects share one small HTML body, and no state is kept between calls.
 */
#include "platform/webhost/static_files.h"

#include <sys/stat.h>

#include <cstring>

#include "platform/atomic_file.h"
#include "platform/hex.h"

namespace webhost {
namespace {

// Both slashes separate segments, and only a segment that is exactly ".." counts: "/a/../b" and
// "/a\..\b" are caught, "/a..b" is not.
bool escapes_root(const std::string& urlPath) {
  // ".." segments would leave the site's folder; the filter may let them
  // through in test mode, the site itself never serves them.
  size_t start = 0;
  while (start <= urlPath.size()) {
    size_t end = urlPath.find_first_of("/\\", start);
    if (end == std::string::npos) end = urlPath.size();
    if (urlPath.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string content_type_for(const std::string& path) {
  struct Type {
    const char* extension;
    const char* type;
  };
  static const Type types[] = {{".htm", "text/html"},
                               {".html", "text/html"},
                               {".txt", "text/plain"},
                               {".css", "text/css"},
                               {".js", "application/javascript"},
                               {".png", "image/png"},
                               {".gif", "image/gif"},
                               {".jpg", "image/jpeg"},
                               {".json", "application/json"}};
  for (const Type& t : types) {
    std::string ext = t.extension;
    if (path.size() >= ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0)
      return t.type;
  }
  return "application/octet-stream";
}

StaticResponse error_response(int status, const char* reason) {
  StaticResponse response;
  response.status = status;
  response.reason = reason;
  response.contentType = "text/html";
  // The reason goes into the HTML unescaped, so pass fixed text here, not anything taken from the
  // request.
  response.body = "<html><body><h1>" + std::to_string(status) + " " + reason + "</h1></body></html>\n";
  return response;
}

}  // namespace

std::string encode_url_path(const std::string& urlPath) {
  // RFC 3986 pchar and '/': unreserved, sub-delims, ':' and '@'.
  return platform::percent_encode(urlPath, [](unsigned char c) {
    // strchr also finds the terminating zero of its string, so a zero byte must be ruled out first
    // or it would pass unescaped.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr);
  });
}

namespace {

// The query as sent, with any byte a header line may not carry escaped.
std::string header_safe_query(const std::string& query) {
  // '%' passes as it is, so escapes the client already sent are not escaped twice; a space, CR or
  // LF cannot reach the Location line.
  return platform::percent_encode(query, [](unsigned char c) { return c > 0x20 && c < 0x7F; });
}

StaticResponse folder_redirect(const std::string& urlPath, const std::string& query) {
  StaticResponse response = error_response(301, "Moved Permanently");
  // The path arrives decoded and is encoded again here; "/my docs" with the query "x=1" redirects
  // to "/my%20docs/?x=1".
  std::string location = encode_url_path(urlPath + "/");
  if (!query.empty()) location.append("?").append(header_safe_query(query));
  response.extraHeaders = "Location: " + location + "\r\n";
  return response;
}

}  // namespace

StaticResponse load_static_file(const std::string& method, const std::string& urlPath,
                                const std::string& query, const std::string& physicalPath) {
  if (method != "GET" && method != "HEAD" && method != "POST") {
    StaticResponse response = error_response(405, "Method Not Allowed");
    response.extraHeaders = "Allow: GET, HEAD, POST\r\n";
    return response;
  }
  // An empty physical path means that no virtual directory matched.
  if (physicalPath.empty() || escapes_root(urlPath)) return error_response(404, "Not Found");
  std::string path = physicalPath;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    // Relative links in the folder's page resolve against its URL, so the
    // folder is served only at its URL with the final '/'.
    if (urlPath.empty() || urlPath.back() != '/') return folder_redirect(urlPath, query);
    if (path.back() != '/') path += '/';
    bool found = false;
    // The order is the precedence: default.htm wins when several of these exist.
    for (const char* name : {"default.htm", "index.htm", "index.html"}) {
      if (::stat((path + name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        path += name;
        found = true;
        break;
      }
    }
    if (!found) return error_response(404, "Not Found");
  }
  StaticResponse response;
  // The path may now name a default page, so it is looked up again; anything but a regular file
  // gets a 404 before a read is tried.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      !platform::read_whole_file(path, response.body)) {
    return error_response(404, "Not Found");
  }
  response.contentType = content_type_for(path);
  return response;
}

}  // namespace webhost
