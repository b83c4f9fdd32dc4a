// webhost: the web-server stand-in. Reads the metabase in the system root,
// loads the filters it names, serves the web sites on their loopback
// bindings and, on SIGINT or SIGTERM, closes every connection and detaches
// the filters before it exits.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_log.h"
#include "platform/metabase.h"
#include "platform/scm/scm.h"
#include "platform/sysroot.h"
#include "platform/webhost/filter_host.h"
#include "platform/webhost/metabase_sites.h"
#include "platform/webhost/server.h"

namespace {

constexpr const char* EVENT_SOURCE = "W3SVC";
constexpr DWORD EVENT_FILTER_LOAD_FAILED = 2214;
// FilterState values as the web server records them for each filter.
constexpr const char* FILTER_LOADED = "1";
constexpr const char* FILTER_UNLOADED = "4";

// Every line goes out at once: tests and scripts wait for them on a pipe.
void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int fail(const std::string& message) {
  std::fprintf(stderr, "webhost: %s\n", message.c_str());
  return 1;
}

void usage(FILE* out = stderr) {
  std::fputs(
      "usage: webhost [--sysroot DIR] [--max-connections N] [--max-connections-per-address N]\n"
      "               [--idle-timeout SECONDS]\n"
      "Serves the web sites of DIR/metabase.xml (DIR defaults to $VEYRGUARD_SYSROOT)\n"
      "with the filters its FilterLoadOrder names; stops on SIGINT or SIGTERM.\n",
      out);
}

bool parse_number(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value >= low && value <= high;
}

struct NamedFilter {
  std::string name;
  std::unique_ptr<webhost::LoadedFilter> filter;
};

// Records the state on each named filter's key, through the locked update, so
// a manager's concurrent change of the metabase is kept. A failure is said,
// not fatal: the filters run (or are gone) whatever the record says.
void record_filter_state(const std::vector<std::string>& names, const char* state) {
  if (names.empty()) return;
  std::string error;
  bool written = platform::update_metabase(
      platform::metabase_file(),
      [&](platform::Metabase& metabase, std::string&) {
        platform::MetabaseKey node = metabase.find(std::string(webhost::W3SVC_PATH) + "/Filters");
        for (const std::string& name : names) node.find(name).set("FilterState", state);
        return true;
      },
      error);
  if (!written) std::fprintf(stderr, "webhost: FilterState could not be recorded: %s\n", error.c_str());
}

// Detaches in the reverse order of loading, one line per filter.
void detach_all(std::vector<NamedFilter>& filters) {
  while (!filters.empty()) {
    std::string name = filters.back().name;
    filters.pop_back();
    say("detached " + name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  webhost::ServerOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    long value = 0;
    if (arg == "--sysroot" && i + 1 < argc) {
      std::string root = argv[++i];
      platform::set_system_root(root);
      // A filter library carries its own platform code, which reads the root
      // from the environment.
      setenv("VEYRGUARD_SYSROOT", root.c_str(), 1);
    } else if (arg == "--max-connections" && i + 1 < argc && parse_number(argv[i + 1], 1, 100000, value)) {
      options.maxConnections = static_cast<size_t>(value);
      ++i;
    } else if (arg == "--max-connections-per-address" && i + 1 < argc &&
               parse_number(argv[i + 1], 1, 100000, value)) {
      options.maxConnectionsPerAddress = static_cast<size_t>(value);
      ++i;
    } else if (arg == "--idle-timeout" && i + 1 < argc && parse_number(argv[i + 1], 1, 3600, value)) {
      options.idleTimeoutSeconds = static_cast<int>(value);
      ++i;
    } else if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else {
      usage();
      return 2;
    }
  }

  // Signals are taken by sigwait below; every thread started from here on,
  // the filters' own included, inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  say("system root " + platform::system_root().string());
  platform::Metabase metabase;
  std::string error;
  if (!metabase.load(platform::metabase_file(), error)) return fail(error);
  std::vector<webhost::SiteConfig> sites;
  std::vector<webhost::FilterEntry> entries;
  if (!webhost::read_sites(metabase, sites, error) || !webhost::read_filters(metabase, entries, error)) {
    return fail(platform::metabase_file().string() + ": " + error);
  }
  if (sites.empty())
    return fail(platform::metabase_file().string() + ": no web site (IIsWebServer) under LM/W3SVC");
  for (const webhost::SiteConfig& site : sites) {
    for (const webhost::Binding& binding : site.bindings) {
      if (!webhost::is_loopback_address(binding.address)) {
        return fail("site " + std::to_string(site.instanceId) + ": binding \"" + binding.address + ":" +
                    std::to_string(binding.port) +
                    "\" is not a loopback address; the web host listens on loopback addresses only");
      }
    }
  }

  std::vector<NamedFilter> filters;
  for (const webhost::FilterEntry& entry : entries) {
    std::unique_ptr<webhost::LoadedFilter> filter = webhost::LoadedFilter::load(entry.path, error);
    if (!filter) {
      // A site must not run without a filter it was configured with.
      std::string message = "filter " + entry.name + " could not be loaded: " + error;
      if (!platform::write_event_log(EVENT_SOURCE, EVENTLOG_ERROR_TYPE, EVENT_FILTER_LOAD_FAILED, message)) {
        std::fprintf(stderr, "webhost: the event log could not be written\n");
      }
      detach_all(filters);
      return fail(message);
    }
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%x", static_cast<unsigned>(filter->flags()));
    say("loaded filter " + entry.name + " (" + entry.path + "): \"" + filter->description() + "\", flags " +
        flags);
    filters.push_back({entry.name, std::move(filter)});
  }

  std::vector<webhost::LoadedFilter*> chain;
  std::vector<std::string> loadedNames;
  for (const NamedFilter& named : filters) {
    chain.push_back(named.filter.get());
    loadedNames.push_back(named.name);
  }
  record_filter_state(loadedNames, FILTER_LOADED);
  int exitCode = 0;
  {
    webhost::Server server(sites, chain, options);
    if (!server.start(error)) {
      fail(error);
      exitCode = 1;
    } else {
      for (const webhost::ListenerInfo& listener : server.listeners()) {
        std::string address =
            listener.address.find(':') != std::string::npos ? "[" + listener.address + "]" : listener.address;
        say("listening on " + address + ":" + std::to_string(listener.port) + " for site " +
            std::to_string(listener.instanceId) + " (" + listener.serverComment + ")");
      }
      say("ready");
      platform::scm::report_running();
      int signalNumber = 0;
      sigwait(&stopSignals, &signalNumber);
      say(std::string("stopping on ") + (signalNumber == SIGINT ? "SIGINT" : "SIGTERM"));
      size_t open = server.stop();
      say("closed " + std::to_string(open) + " open connection(s)");
    }
  }
  detach_all(filters);
  record_filter_state(loadedNames, FILTER_UNLOADED);
  say("stopped");
  return exitCode;
}
