// The demo site served by the real webhost with the filter registered, over
// the policy files that testpolicy::lay_demo laid into the same system root.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/webhost_fixture.h"

namespace e2e {

// Writes the metabase (site 1, the demo site, and the filter), starts webhost
// and waits until the filter's first load refuses a keyword; false with
// `error` when webhost does not start or the filter never refuses.
inline bool start_demo_webhost(const std::filesystem::path& sysroot, const std::filesystem::path& siteRoot,
                               WebhostProcess& webhost, std::string& error) {
  SiteSpec site;
  site.serverComment = "Demo web site";
  site.root = siteRoot;
  write_metabase(sysroot, {site}, {FilterSpec{}});
  if (!webhost.start(sysroot, error)) return false;
  // The filter loads its policies on its own thread after start.
  for (int i = 0; i < 1500; ++i) {
    if (http_get(webhost.port(), "/?q=<script>").status == 406) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error = "the filter never refused <script>: " + webhost.output();
  return false;
}

}  // namespace e2e
