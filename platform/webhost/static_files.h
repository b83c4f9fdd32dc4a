// The web site's own answer to a request that the filters let through:
// GET, HEAD and POST served from the mapped file; a folder asked for without
// its final '/' is redirected to the form with it.
#pragma once
#include <string>

namespace webhost {

struct StaticResponse {
  int status = 200;
  std::string reason = "OK";
  std::string contentType;
  std::string extraHeaders;
  std::string body;
};

// `urlPath` canonical and decoded, `query` as sent.
StaticResponse load_static_file(const std::string& method, const std::string& urlPath,
                                const std::string& query, const std::string& physicalPath);

// `urlPath` with every byte that may not stand in a URL path as sent escaped,
// '%' included, so that it reads back as the same path.
std::string encode_url_path(const std::string& urlPath);

}  // namespace webhost
