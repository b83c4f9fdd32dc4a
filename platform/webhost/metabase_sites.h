// What the web host reads from the metabase: its web sites with their
// bindings and virtual directories, and the filters in their load order.
#pragma once
#include <string>
#include <vector>

#include "platform/metabase.h"
#include "platform/webhost/site.h"

namespace webhost {

constexpr const char* W3SVC_PATH = "LM/W3SVC";
// How deep web directories may nest below a site's Root.
constexpr size_t MAX_DIRECTORY_DEPTH = 100;

struct FilterEntry {
  std::string name;  // the key name listed in FilterLoadOrder
  std::string path;  // FilterPath
  std::string description;
};

// Every IIsWebServer key under LM/W3SVC whose name is an instance number,
// in instance order. False with `error` naming the site for a binding that
// cannot be read, a site without a Root virtual directory or directories
// nested deeper than MAX_DIRECTORY_DEPTH.
bool read_sites(const platform::Metabase& metabase, std::vector<SiteConfig>& sites, std::string& error);

// The filters of LM/W3SVC/Filters in FilterLoadOrder. False with `error`
// for a listed name without its IIsFilter key or without a FilterPath.
bool read_filters(const platform::Metabase& metabase, std::vector<FilterEntry>& filters, std::string& error);

// Reads one ServerBindings value ("127.0.0.1:8080:", several joined by ';').
bool parse_bindings(const std::string& value, std::vector<Binding>& bindings, std::string& error);

// True for 127.0.0.0/8 and ::1: the only addresses the web host listens on.
bool is_loopback_address(const std::string& address);

}  // namespace webhost
