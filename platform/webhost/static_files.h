// The web site's own answer to a request that the filters let through:
// GET, HEAD and POST served from the mapped file.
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

StaticResponse load_static_file(const std::string& method, const std::string& urlPath,
                                const std::string& physicalPath);

}  // namespace webhost
