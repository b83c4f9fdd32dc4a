// The counters file "<install root>/Veyrguard.ctr": one line per site with a
// policy, "site,c0,...,c7," and a line feed, holding the counts since the
// previous save. Read back at start, rewritten whole once a minute.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "filter/counters.h"
#include "filter/guarded_heap.h"
#include "filter/lifecycle.h"
#include "filter/policy_loader.h"
#include "platform/atomic_file.h"
#include "platform/registry.h"

namespace {

constexpr size_t MAX_COUNTERS_PATH = 1023;
constexpr int FIELD_COUNT = 1 + COUNTER_COUNT;

std::atomic<bool> saveFailureReported{false};

bool counters_file_path(std::filesystem::path& path) {
  std::string installRoot;
  if (!platform::read_registry_string(INSTALL_ROOT_KEY, INSTALL_ROOT_VALUE, installRoot) ||
      installRoot.empty()) {
    return false;
  }
  path = std::filesystem::path(installRoot) / COUNTERS_FILE_NAME;
  return path.native().size() <= MAX_COUNTERS_PATH;
}

bool parse_int(std::string_view field, int64_t& value) {
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  return ec == std::errc() && end == field.data() + field.size();
}

// A line sets its site's row only when it holds exactly nine comma-ended
// decimal fields and the site has a row; anything else is ignored.
void apply_line(std::string_view line) {
  int64_t fields[FIELD_COUNT];
  int count = 0;
  size_t start = 0;
  for (size_t comma = line.find(','); comma != std::string_view::npos; comma = line.find(',', start)) {
    if (count == FIELD_COUNT) return;
    if (!parse_int(line.substr(start, comma - start), fields[count])) return;
    ++count;
    start = comma + 1;
  }
  if (count != FIELD_COUNT) return;
  if (fields[0] < 0 || fields[0] >= MAX_SITES) return;
  for (int i = 1; i < FIELD_COUNT; ++i) {
    if (fields[i] < INT32_MIN || fields[i] > INT32_MAX) return;
  }
  for (int c = 0; c < COUNTER_COUNT; ++c) {
    siteCounters[fields[0]][c].store(static_cast<int32_t>(fields[c + 1]), std::memory_order_relaxed);
  }
}

}  // namespace

void LoadCounters() {
  std::filesystem::path path;
  if (!counters_file_path(path)) return;
  std::string text;
  if (!platform::read_whole_file(path, text)) return;  // missing: every count starts at 0
  size_t start = 0;
  // Text after the last line feed is an unfinished line and is ignored.
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    apply_line(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
}

void SaveCounters() {
  std::filesystem::path path;
  if (!counters_file_path(path)) return;
  // Before the first load there is nothing to write, and the file read at
  // start must survive until a tree says which sites to keep.
  PolicyRoot* root = acquire_policy_root();
  if (root == nullptr) return;
  std::string text;
  struct Taken {
    uint32_t site;
    int32_t values[COUNTER_COUNT];
  };
  auto* taken = static_cast<Taken*>(smalloc(sizeof(Taken) * MAX_SITES));
  if (taken == nullptr) {
    release_policy_root(root);
    return;  // the rows keep counting until a later save
  }
  uint32_t rows = 0;
  for (uint32_t site = 0; site < static_cast<uint32_t>(MAX_SITES); ++site) {
    if (root->webs[site] == nullptr) continue;
    Taken& row = taken[rows++];
    row.site = site;
    // Each counter is read and zeroed in one step: an increment made meanwhile
    // lands either in this line or in the next save.
    for (int c = 0; c < COUNTER_COUNT; ++c) row.values[c] = siteCounters[site][c].exchange(0);
    char line[512];
    int length = std::snprintf(line, sizeof line, "%u,%d,%d,%d,%d,%d,%d,%d,%d,\n", site, row.values[0],
                               row.values[1], row.values[2], row.values[3], row.values[4], row.values[5],
                               row.values[6], row.values[7]);
    text.append(line, static_cast<size_t>(length));
  }
  release_policy_root(root);
  if (platform::write_file_atomically(path, text)) {
    saveFailureReported.store(false);
  } else {
    // Nothing was written: give the counts back so the next save has them.
    for (uint32_t i = 0; i < rows; ++i) {
      for (int c = 0; c < COUNTER_COUNT; ++c) siteCounters[taken[i].site][c].fetch_add(taken[i].values[c]);
    }
    if (!saveFailureReported.exchange(true)) {
      ReportEventLog(EVENT_COUNTERS_NOT_SAVED, "The counters file %s could not be written; counting goes on",
                     path.c_str());
    }
  }
  sfree(taken);
}
