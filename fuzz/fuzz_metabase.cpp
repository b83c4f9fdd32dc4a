// Fuzzes the metabase file as the web host reads it: the XML tree, its
// sites with their bindings and virtual directories, and the filter list.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/metabase.h"
#include "platform/webhost/metabase_sites.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::Metabase metabase;
  std::string error;
  if (!metabase.load_text(std::string_view(reinterpret_cast<const char*>(data), size), error)) return 0;
  std::vector<webhost::SiteConfig> sites;
  webhost::read_sites(metabase, sites, error);
  for (const webhost::SiteConfig& site : sites) webhost::map_url_to_path(site, "/a/b");
  std::vector<webhost::FilterEntry> filters;
  webhost::read_filters(metabase, filters, error);
  metabase.find("LM/W3SVC/1/Root").get("Path");
  (void)metabase.text();
  return 0;
}
