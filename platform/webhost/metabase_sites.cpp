// Web sites and filters as the metabase describes them.
#include "platform/webhost/metabase_sites.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>

namespace webhost {
namespace {

// Nine digits at most, so the value, 999999999 or less, fits the uint32_t instanceId that
// read_sites converts it to. "1" passes; "Filters", "-1" and an empty name do not.
bool is_instance_number(const std::string& name) {
  return !name.empty() && name.size() <= 9 &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Ignores case, so "IISWEBSERVER" in the metabase matches "IIsWebServer".
bool is_type(const platform::MetabaseKey& key, const char* type) {
  return strcasecmp(key.key_type().c_str(), type) == 0;
}

// Virtual directories nest below Root; plain web directories (IIsWebDirectory)
// carry no Path of their own but lengthen the URL of the ones inside them.
// Walked with a stack of its own, so that no nesting can exhaust the
// thread's; nesting past the limit is refused by name.
bool collect_directories(const platform::MetabaseKey& root, std::vector<VirtualDirectory>& directories,
                         std::string& error) {
  struct Pending {
    platform::MetabaseKey key;
    std::string url;
    size_t depth;
  };
  // Root starts with an empty URL at depth 0, so a child "a" becomes "/a" and not "//a". Root
  // itself is not recorded by this walk; read_sites adds it as "/".
  std::vector<Pending> pending{{root, "", 0}};
  while (!pending.empty()) {
    Pending at = std::move(pending.back());
    pending.pop_back();
    std::vector<platform::MetabaseKey> children = at.key.children();
    // Pushed in reverse so that directories come out in the file's order.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      bool virtualDir = is_type(*child, "IIsWebVirtualDir");
      // A child of another type is dropped together with everything below it, since its own
      // children are never looked at.
      if (!virtualDir && !is_type(*child, "IIsWebDirectory")) continue;
      // Tested before the push, so a directory at depth 100 is taken and one at depth 101 fails
      // the whole site. The URL grows with each level, hence the cut to 200 characters in the
      // message.
      if (at.depth + 1 > MAX_DIRECTORY_DEPTH) {
        error = "directories nest deeper than " + std::to_string(MAX_DIRECTORY_DEPTH) +
                " levels below Root (at " + at.url.substr(0, 200) + "...)";
        return false;
      }
      pending.push_back({*child, at.url + "/" + child->name(), at.depth + 1});
    }
    // Recorded when popped, so a parent comes before its descendants: with "a" holding "c" and a
    // sibling "b", the result is /a, /a/c, /b. A virtual directory without a Path is not recorded,
    // but its children are still walked.
    if (at.depth > 0 && is_type(at.key, "IIsWebVirtualDir") && at.key.has("Path"))
      directories.push_back({at.url, at.key.get("Path")});
  }
  return true;
}

// The digit test comes first because strtoul would also take a sign or leading blanks. Five digits
// give at most 99999, which leaves only the range to check. Port 0 is accepted; binding to it lets
// the system choose a port, which Server::start reads back.
bool parse_port(const std::string& text, uint16_t& port) {
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  if (value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

bool parse_binding(const std::string& text, Binding& binding) {
  // address:port:hostname, the address possibly in brackets ("[::1]:80:").
  std::string rest = text;
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    // The closing bracket must be followed directly by a colon. In "[::1]:80:" it sits at index 4,
    // so the address is "::1" and the rest, from index 6, is "80:".
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return false;
    binding.address = rest.substr(1, close - 1);
    rest = rest.substr(close + 2);
  } else {
    // Without brackets the address ends at the first colon. "::1:80:" therefore yields an empty
    // address and an empty port, and parse_port refuses it.
    size_t colon = rest.find(':');
    if (colon == std::string::npos) return false;
    binding.address = rest.substr(0, colon);
    rest = rest.substr(colon + 1);
  }
  // The second colon is optional: for "8080" find returns npos, the substr takes the whole text as
  // the port and the host name stays empty.
  size_t colon = rest.find(':');
  std::string port = rest.substr(0, colon);
  binding.hostName = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
  return parse_port(port, binding.port);
}

}  // namespace

// Appends to `bindings` without clearing it. On failure the bindings read before the bad one stay
// in it, so a caller should use the list only after true. An empty value succeeds and adds
// nothing.
bool parse_bindings(const std::string& value, std::vector<Binding>& bindings, std::string& error) {
  size_t start = 0;
  // The last piece sets start to size + 1, which ends the loop. For a value of length 3 with ';'
  // at index 1, start goes 0, 2, 4.
  while (start <= value.size()) {
    size_t end = value.find(';', start);
    if (end == std::string::npos) end = value.size();
    std::string text = value.substr(start, end - start);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(0, 1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    // Empty pieces are skipped, so a trailing or doubled ';' is no error.
    if (!text.empty()) {
      Binding binding;
      if (!parse_binding(text, binding)) {
        error = "binding \"" + text + "\" is not address:port:hostname";
        return false;
      }
      bindings.push_back(binding);
    }
    start = end + 1;
  }
  return true;
}

bool is_loopback_address(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Stops at the first bad site. `sites` may then hold the ones read before it, unsorted, so it is
// meaningful only after true.
bool read_sites(const platform::Metabase& metabase, std::vector<SiteConfig>& sites, std::string& error) {
  sites.clear();
  platform::MetabaseKey service = metabase.find(W3SVC_PATH);
  if (!service) {
    error = "the metabase has no LM/W3SVC key";
    return false;
  }
  for (const platform::MetabaseKey& key : service.children()) {
    if (!is_type(key, "IIsWebServer") || !is_instance_number(key.name())) continue;
    SiteConfig site;
    site.instanceId = static_cast<uint32_t>(std::strtoul(key.name().c_str(), nullptr, 10));
    site.serverComment = key.get("ServerComment");
    std::string bindingError;
    // A site without bindings is accepted here; Server::start simply opens no listener for it.
    if (!parse_bindings(key.get("ServerBindings"), site.bindings, bindingError)) {
      error = "site " + key.name() + ": " + bindingError;
      return false;
    }
    platform::MetabaseKey root = key.find("Root");
    if (!root || !root.has("Path")) {
      error = "site " + key.name() + ": no Root virtual directory with a Path";
      return false;
    }
    // Added before the walk, so "/" is the first directory of each site.
    site.directories.push_back({"/", root.get("Path")});
    std::string directoryError;
    if (!collect_directories(root, site.directories, directoryError)) {
      error = "site " + key.name() + ": " + directoryError;
      return false;
    }
    sites.push_back(std::move(site));
  }
  // Compares numbers, not names, so site 2 comes before site 10.
  std::sort(sites.begin(), sites.end(),
            [](const SiteConfig& a, const SiteConfig& b) { return a.instanceId < b.instanceId; });
  return true;
}

bool read_filters(const platform::Metabase& metabase, std::vector<FilterEntry>& filters, std::string& error) {
  filters.clear();
  platform::MetabaseKey node = metabase.find(std::string(W3SVC_PATH) + "/Filters");
  if (!node) return true;  // no Filters node: no filters
  for (const std::string& name : platform::split_load_order(node.get("FilterLoadOrder"))) {
    // Compared without case, so "Auth,auth" counts as a repeat; loading one filter twice would run
    // it twice for each notification.
    for (const FilterEntry& loaded : filters) {
      if (strcasecmp(loaded.name.c_str(), name.c_str()) == 0) {
        error = "filter " + name + " is listed twice in FilterLoadOrder";
        return false;
      }
    }
    platform::MetabaseKey key = node.find(name);
    // A listed filter that cannot be found is an error and is not skipped, so a site never starts
    // with a shorter filter chain than configured.
    if (!key || !is_type(key, "IIsFilter")) {
      error = "filter " + name + " is in FilterLoadOrder but has no IIsFilter key";
      return false;
    }
    if (key.get("FilterPath").empty()) {
      error = "filter " + name + " has no FilterPath";
      return false;
    }
    filters.push_back({name, key.get("FilterPath"), key.get("FilterDescription")});
  }
  return true;
}

}  // namespace webhost
