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
#include "filter/request_record.h"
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
void apply_line(const char* line, uint32_t length) {
  SplitArray fields{};
  fields.separator = ',';
  split_by_char(line, length, &fields);  // text after the last comma is no field
  int64_t values[FIELD_COUNT];
  bool valid = fields.count == FIELD_COUNT;
  for (uint32_t i = 0; valid && i < fields.count; ++i) {
    valid =
        parse_int(std::string_view(fields.strings[i], fields.lengths[i]), values[i]) &&
        (i == 0 ? values[i] >= 0 && values[i] < MAX_SITES : values[i] >= INT32_MIN && values[i] <= INT32_MAX);
  }
  free_split(&fields);
  if (!valid) return;
  for (int c = 0; c < COUNTER_COUNT; ++c) {
    siteCounters[values[0]][c].store(static_cast<int32_t>(values[c + 1]), std::memory_order_relaxed);
  }
}

}  // namespace

void LoadCounters() {
  std::filesystem::path path;
  if (!counters_file_path(path)) return;
  std::string text;
  if (!platform::read_whole_file(path, text)) return;  // missing: every count starts at 0
  SplitArray lines{};
  lines.separator = '\n';
  // Text after the last line feed is an unfinished line and is ignored.
  split_by_char(text.data(), static_cast<uint32_t>(text.size()), &lines);
  for (uint32_t i = 0; i < lines.count; ++i) apply_line(lines.strings[i], lines.lengths[i]);
  free_split(&lines);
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
