// Policy loading: the policy file set read into a fresh tree, published in
// one step, and the replaced tree handed to the release list.
#include "filter/policy_loader.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "filter/block_response.h"
#include "filter/guarded_heap.h"
#include "filter/keyword_matcher.h"
#include "filter/policy_release.h"
#include "filter/text_ops.h"
#include "filter/url_parents.h"
#include "platform/profile.h"
#include "platform/registry.h"

std::atomic<uint32_t> deferredFreeDelayMs{30000};

namespace {

// Buffer sizes of the original profile reads; values are cut to size - 1.
constexpr size_t LARGE_BUFFER = 32000;  // key lists, [url], [EventTypes], [web]
constexpr size_t LOGDIR_BUFFER = 1023;
constexpr size_t VALUE_BUFFER = 1024;  // every other value
constexpr size_t MAX_INSTALL_ROOT = 512;

// ---- reading ----------------------------------------------------------------

std::string cut(std::string text, size_t bufferSize) {
  if (text.size() > bufferSize - 1) text.resize(bufferSize - 1);
  return text;
}

std::string read_value(const std::string& file, const char* section, const char* key, const char* def,
                       size_t bufferSize) {
  return cut(GetPrivateProfileStringA(section, key, def, file.c_str()), bufferSize);
}

enum class KeyList { Cut, Whole };

// The section's key list as the profile call leaves it in a 32000-byte
// buffer: names each ended by NUL, the list by a second NUL, cut to fit.
// The list of sites is read whole: a cut there would leave the sites after
// it without any policy, silently.
std::string read_key_list(const std::string& file, const char* section, KeyList extent = KeyList::Cut) {
  std::string list = GetPrivateProfileStringA(section, nullptr, "", file.c_str());
  if (extent == KeyList::Cut && list.size() > LARGE_BUFFER - 1) {
    list.resize(LARGE_BUFFER - 2);
    list.push_back('\0');  // c_str() adds the second
  }
  return list;
}

// One field of a value, as get_field gives it, copied out of the value
// (fields are short: no block of the filter's heap per field).
class Field {
 public:
  Field(const char* text, int n, char separator) {
    std::string_view field;
    if (find_field(text, n, separator, &field)) {
      text_.assign(field);
      done_ = text_ == GET_FIELD_DONE;  // a field spelled as the sentinel reads as none, as it always did
    }
  }
  bool done() const { return done_; }
  const char* c_str() const { return done_ ? GET_FIELD_DONE : text_.c_str(); }
  char first() const { return c_str()[0]; }

 private:
  std::string text_;
  bool done_ = true;
};

// Leading-digit conversion: optional blanks and sign, then digits; anything
// else (the sentinel included) is 0. Saturates instead of overflowing.
int64_t to_number(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (value > (std::numeric_limits<int64_t>::max() - 9) / 10) {
      value = std::numeric_limits<int64_t>::max();
      while (*text >= '0' && *text <= '9') ++text;
      break;
    }
    value = value * 10 + (*text - '0');
  }
  return negative ? -value : value;
}

int32_t to_int32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

uint32_t to_limit(int64_t value) {
  if (value < 0) return 0;
  if (value > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

std::string upper(const char* text) {
  std::string out(text);
  upper_case(out.data(), out.size());
  return out;
}

void copy_text(char* field, size_t fieldSize, const std::string& text) {
  copy_piece(field, fieldSize, text.data(), text.size());
}

// ---- skipped lines ----------------------------------------------------------

std::mutex skippedLock;
std::set<std::string> skippedThisLoad;

void forget_skipped_lines() {
  std::lock_guard lock(skippedLock);
  skippedThisLoad.clear();
}

// Each skipped line is reported once per load, however often its file is read.
void report_skipped(const std::string& file, const char* section, const char* key, const char* why) {
  std::string line = file + ": [" + section + "] " + key + ": " + why;
  {
    std::lock_guard lock(skippedLock);
    if (!skippedThisLoad.insert(line).second) return;
  }
  ReportEventLog(EVENT_POLICY_LINE_SKIPPED, "Policy line skipped: %s", line.c_str());
}

// The names of a key list in order, as get_field finds them one by one, in
// one pass over the list.
std::vector<const char*> key_names(const std::string& list) {
  std::vector<const char*> names;
  if (std::strcmp(list.c_str(), "Error.") == 0) return names;
  for (const char* name = list.c_str(); *name != '\0'; name += std::strlen(name) + 1) names.push_back(name);
  return names;
}

// Calls `apply(key, value)` for each key of `section` with a non-empty value,
// as the key list and a read of each of its names give them. The section is
// read in one pass; a list that would be cut, or a name holding a NUL (the
// list would split it), goes on from there through the list itself.
template <typename Apply>
void for_each_key(const std::string& file, const char* section, size_t bufferSize, Apply apply,
                  KeyList extent = KeyList::Cut) {
  constexpr size_t CUT_AT = LARGE_BUFFER - 2;  // where read_key_list cuts a list
  size_t listed = 0;                           // names applied (or skipped) so far
  size_t offset = 0;                           // their length in the list
  bool rest = false;                           // the list itself takes the names from `listed` on
  std::string key;
  std::string value;
  auto visit = [&](std::string_view name, std::string_view text) {
    if (rest) return;
    if ((listed == 0 && name == "Error.") || name.find('\0') != std::string_view::npos ||
        (extent == KeyList::Cut && offset + name.size() > CUT_AT)) {
      rest = true;
      return;
    }
    ++listed;
    offset += name.size() + 1;
    key.assign(name);
    value.assign(text.substr(0, std::min(text.size(), bufferSize - 1)));
    if (!value.empty()) apply(key.c_str(), value);
  };
  platform::profile_each_value(file, section, std::ref(visit));
  if (!rest) return;
  std::string list = read_key_list(file, section, extent);
  const std::vector<const char*> names = key_names(list);
  for (size_t n = listed; n < names.size(); ++n) {
    value = read_value(file, section, names[n], "", bufferSize);
    if (!value.empty()) apply(names[n], value);
  }
}

void raise_longest_keyword(uint32_t length) {
  uint32_t seen = longestKeywordLength.load(std::memory_order_relaxed);
  while (length > seen &&
         !longestKeywordLength.compare_exchange_weak(seen, length, std::memory_order_relaxed)) {
  }
}

// ---- sections of a URL policy file ----------------------------------------------

void apply_buffers(UrlPolicy* policy, const std::string& file) {
  for_each_key(file, "Buffers", VALUE_BUFFER, [&](const char* key, const std::string& value) {
    int index = 0;
    for (int i = 0; i < LIMIT_COUNT; ++i) {
      if (std::strcmp(key, LIMIT_NAMES[i]) == 0) index = i;
    }
    Field flag(value.c_str(), 1, ',');
    if (flag.first() == '0') {
      policy->limits[index] = 0;
    } else if (flag.first() == '1') {
      Field size(value.c_str(), 2, ',');
      policy->limits[index] = to_limit(to_number(size.c_str()));
    }
  });
}

void apply_shellcode(UrlPolicy* policy, const std::string& file) {
  static const char* const TABLE_KEYS[HIGHBIT_TABLES] = {"URL", "Query", "Post", "Header"};
  for_each_key(file, "Shellcode", VALUE_BUFFER, [&](const char* key, const std::string& value) {
    int table = 0;
    for (int i = 0; i < HIGHBIT_TABLES; ++i) {
      if (std::strcmp(key, TABLE_KEYS[i]) == 0) table = i;
    }
    Field enable(value.c_str(), 1, ',');
    policy->highBitEnabled[table] = static_cast<uint8_t>(to_number(enable.c_str()) & 0xFF);
    if (policy->highBitEnabled[table] == 0) return;
    for (int n = 2;; ++n) {
      Field byte(value.c_str(), n, ',');
      if (byte.done()) break;
      int64_t number = to_number(byte.c_str());
      if (number < 0 || number > 255) {
        report_skipped(file, "Shellcode", key, "byte value outside 0..255");
        continue;
      }
      policy->highBitFlags[table][number] = 1;
    }
  });
}

void apply_variables(UrlPolicy* policy, const std::string& file, PolicyRoot* root) {
  for_each_key(file, "Variables", VALUE_BUFFER, [&](const char* key, const std::string& value) {
    variable_add(key, value.c_str(), &policy->variables, &root->pool);
  });
}

void apply_errors(UrlPolicy* policy, const std::string& file, PolicyRoot* root) {
  for_each_key(file, "Errors", VALUE_BUFFER, [&](const char* key, const std::string& value) {
    bool is404 = std::strcmp(key, "404file") == 0;
    if (!is404 && std::strcmp(key, "406file") != 0) return;
    Field report(value.c_str(), 1, ',');
    Field type(value.c_str(), 2, ',');
    Field target(value.c_str(), 3, ',');
    BlockResponse* response = BuildResponsePage(target.done() ? "" : target.c_str(),
                                                to_int32(to_number(type.c_str())), root, policy);
    // A refused line (its target would inject headers) is skipped whole: the
    // inherited response stays. BuildResponsePage has logged why.
    if (response == nullptr) return;
    if (is404) {
      policy->report404 = report.first() == '0' ? 0 : 1;
      policy->response404 = response;
    } else {
      policy->response406 = response;
    }
  });
}

void apply_keywords(KeywordIndex& index, const std::string& file, const char* section, PolicyRoot* root) {
  for_each_key(file, section, VALUE_BUFFER, [&](const char* key, const std::string& value) {
    Field flag(value.c_str(), 1, ',');
    if (flag.first() != '0' && flag.first() != '1') return;
    Field mask(value.c_str(), 2, ',');
    Field keyword(value.c_str(), 3, ',');
    if (keyword.done()) {
      report_skipped(file, section, key, "no keyword text");
      return;
    }
    std::string text = upper(keyword.c_str());
    if (flag.first() == '1') {
      raise_longest_keyword(static_cast<uint32_t>(text.size()));
      index.add(text.c_str(), static_cast<uint8_t>(to_number(mask.c_str()) & 0xFF), &root->pool);
    } else {
      index.remove(text.c_str());
    }
  });
}

void apply_methods(UrlPolicy* policy, const std::string& file, PolicyRoot* root) {
  for_each_key(file, "Methods", VALUE_BUFFER, [&](const char* key, const std::string& value) {
    Field flag(value.c_str(), 1, ',');
    if (flag.first() != '0' && flag.first() != '1') return;
    Field method(value.c_str(), 2, ',');
    if (method.done()) {
      report_skipped(file, "Methods", key, "no method name");
      return;
    }
    std::string name = upper(method.c_str());
    if (flag.first() == '1') {
      list_add_unique(name.c_str(), &policy->methodList, &root->pool);
    } else {
      list_remove(name.c_str(), &policy->methodList);
    }
  });
}

// A [IfFileExist] section with any key sets the check from its "Check" value
// ("1" when that key is missing), unless its key list reads as none: its
// first name empty before a NUL, or "Error.".
void apply_file_check(UrlPolicy* policy, const std::string& file) {
  bool listed = false;
  bool readsAsNone = false;
  bool found = false;
  std::string check = "1";
  auto visit = [&](std::string_view name, std::string_view value) {
    if (!listed) {
      listed = true;
      std::string_view first = name.substr(0, name.find('\0'));
      readsAsNone = first.empty() || first == "Error.";
    }
    if (!found && name.size() == 5 && strncasecmp(name.data(), "Check", 5) == 0) {
      found = true;
      check.assign(value.substr(0, std::min(value.size(), VALUE_BUFFER - 1)));
    }
  };
  platform::profile_each_value(file, "IfFileExist", std::ref(visit));
  if (!listed || readsAsNone) return;
  if (!check.empty()) policy->checkFileExists = to_number(check.c_str()) == 1 ? 1 : 0;
}

void read_event_types(PolicyRoot* root, const std::string& optionFile) {
  static const char* const KEYS[VIOLATION_TYPE_COUNT] = {"VFE", "VHB", "VBS", "VME", "VKW", "VLD", "VRFC"};
  for (int t = 0; t < VIOLATION_TYPE_COUNT; ++t) {
    std::string value = read_value(optionFile, "EventTypes", KEYS[t], t == 0 ? "1,6" : "1,9", LARGE_BUFFER);
    if (value.empty()) continue;
    Field a(value.c_str(), 1, ',');
    Field b(value.c_str(), 2, ',');
    root->eventTypes[t].a = to_int32(to_number(a.c_str()));
    root->eventTypes[t].b = to_int32(to_number(b.c_str()));
  }
}

std::string policy_file_name(const char* folder, const char* name) {
  return cut(std::string(folder) + "/" + name + ".ini", POLICY_TEXT_SIZE);
}

}  // namespace

int LoadPolicyFile(UrlPolicy* policy, const char* fileName, UrlPolicy* parent, PolicyRoot* root) {
  PolicyPool* pool = &root->pool;
  // A policy named as its own parent starts from what it holds already.
  if (parent != nullptr && parent != policy) {
    *policy = *parent;
    list_copy_strings(&parent->keywordList, &policy->keywordList, pool, true);
    list_copy_strings(&parent->methodList, &policy->methodList, pool, false);
    list_copy_variables(&parent->variables, &policy->variables, pool);
  }
  const std::string file = fileName;
  apply_buffers(policy, file);
  apply_shellcode(policy, file);
  apply_variables(policy, file, root);
  apply_errors(policy, file, root);
  KeywordIndex keywords(&policy->keywordList);
  apply_keywords(keywords, file, "Keywords", root);
  apply_keywords(keywords, file, "dynamickeyword", root);
  list_to_array(&policy->keywordList, &policy->keywords, pool);
  policy->keywordMatcher = build_keyword_matcher(policy->keywords, pool);
  apply_methods(policy, file, root);
  list_to_array(&policy->methodList, &policy->methods, pool);
  apply_file_check(policy, file);
  return 1;
}

WebPolicy* LoadWebFile(const char* fileName, UrlPolicy* global, PolicyRoot* root) {
  PolicyPool* pool = &root->pool;
  auto* web = static_cast<WebPolicy*>(pool_alloc(sizeof(WebPolicy), pool));
  if (web == nullptr) return nullptr;
  const std::string file = fileName;

  std::string urls = read_key_list(file, "url");
  const std::vector<const char*> keys = key_names(urls);
  const int count = static_cast<int>(keys.size());
  if (count == 0) return web;
  web->entries = static_cast<UrlPolicy*>(pool_alloc(static_cast<size_t>(count) * sizeof(UrlPolicy), pool));
  if (web->entries == nullptr) return web;
  web->entryCount = count;

  // The lines first: an entry whose parent keys lead back to itself is
  // skipped, whatever the order of its lines.
  struct UrlLine {
    const char* key;
    std::string value;
    int64_t slot;
  };
  std::vector<UrlLine> lines;
  std::vector<int64_t> parents(static_cast<size_t>(count) + 1, 0);
  for (const char* key : keys) {
    std::string value = read_value(file, "url", key, "", LARGE_BUFFER);
    if (value.empty()) continue;
    int64_t slot = to_number(key);
    if (slot < 1 || slot > count) {
      report_skipped(file, "url", key, "key outside 1..n");
      continue;
    }
    Field parentField(value.c_str(), 2, ',');
    parents[static_cast<size_t>(slot)] = to_number(parentField.c_str());
    lines.push_back({key, std::move(value), slot});
  }
  const std::vector<bool> inCycle = entries_in_parent_cycles(parents);

  std::vector<bool> loaded(static_cast<size_t>(count) + 1, false);
  for (const UrlLine& line : lines) {
    const char* key = line.key;
    const std::string& value = line.value;
    const int64_t slot = line.slot;
    if (inCycle[static_cast<size_t>(slot)]) {
      report_skipped(file, "url", key,
                     "its parent keys lead back to it; entries below it inherit the global policy");
      continue;
    }
    Field name(value.c_str(), 1, ',');
    Field parentField(value.c_str(), 2, ',');
    Field prefix(value.c_str(), 3, ',');
    int64_t parentKey = to_number(parentField.c_str());
    if (parentKey < 0 || parentKey > count) {
      report_skipped(file, "url", key, "parent key outside 0..n");
      continue;
    }
    UrlPolicy* entry = &web->entries[slot - 1];
    // Below a skipped entry, the chain goes on at the global policy, where it would have ended.
    const bool parentSkipped = parentKey != 0 && inCycle[static_cast<size_t>(parentKey)];
    UrlPolicy* parent = parentKey == 0 || parentSkipped ? global : &web->entries[parentKey - 1];
    LoadPolicyFile(entry, policy_file_name(root->policyFolder, name.c_str()).c_str(), parent, root);
    copy_text(entry->urlPrefix, sizeof entry->urlPrefix,
              prefix.done() ? std::string() : upper(prefix.c_str()));
    loaded[static_cast<size_t>(slot)] = true;
  }
  // A slot no line filled is no URL policy: the lookup never picks it.
  for (int slot = 1; slot <= count; ++slot) {
    if (!loaded[static_cast<size_t>(slot)]) web->entries[slot - 1].notLoaded = 1;
  }

  std::string rfcCheck = read_value(file, "web", "RFCCheck", "1", LARGE_BUFFER);
  web->rfcCheck = rfcCheck.empty() ? 1 : to_int32(to_number(rfcCheck.c_str()));
  std::string rfcLog = read_value(file, "web", "RFCLog", "1", LARGE_BUFFER);
  web->rfcLog = rfcLog.empty() ? 0 : to_int32(to_number(rfcLog.c_str()));
  std::string testMode = read_value(file, "web", "TestMode", "0", LARGE_BUFFER);
  web->testMode = testMode.empty() ? 0 : to_int32(to_number(testMode.c_str()));

  for_each_key(file, "Folders", VALUE_BUFFER, [&](const char* key, const std::string& value) {
    if (value[0] != '1') return;
    Field folder(value.c_str(), 2, ',');
    if (folder.done()) {
      report_skipped(file, "Folders", key, "no folder path");
      return;
    }
    list_add_unique(upper(folder.c_str()).c_str(), &web->folderList, pool);
  });
  list_to_array(&web->folderList, &web->folders, pool);
  return web;
}

namespace {

// A listed site whose policy does not cover the whole site as written is
// named in the event log at every load: its file is missing, it holds no URL
// policy, or no URL policy governs "/" (paths outside its URL policies are
// then held against its first one). Past a few sites, one more entry counts
// the rest, so a load of thousands of sites does not write thousands of
// entries.
class UnprotectedSites {
 public:
  void check(int site, const std::string& file, WebPolicy* web) {
    if (web == nullptr) return;  // out of memory: the whole load is abandoned
    std::string why;
    const UrlPolicy* first = FirstUrlPolicy(web);
    if (web->entryCount == 0) {
      why = platform::exists_nocase(file)
                ? "its policy file has no [url] entries; none of its requests is inspected"
                : "its policy file is missing; none of its requests is inspected";
    } else if (first == nullptr) {
      why = "none of its [url] entries is loaded; none of its requests is inspected";
    } else if (!root_governed(web, first)) {
      why =
          "no URL policy for / is loaded; requests outside its URL policies are inspected under its "
          "first one, [url] " +
          std::to_string(first - web->entries + 1) + " (" + first->urlPrefix + ")";
    }
    if (why.empty()) return;
    if (++count_ <= NAMED_SITES)
      ReportEventLog(EVENT_SITE_NOT_PROTECTED, "Site %d (%s): %s", site, file.c_str(), why.c_str());
  }
  ~UnprotectedSites() {
    if (count_ > NAMED_SITES) {
      ReportEventLog(EVENT_SITE_NOT_PROTECTED,
                     "%zu more sites whose policy is missing, empty or without a URL policy for /",
                     count_ - NAMED_SITES);
    }
  }

 private:
  static constexpr size_t NAMED_SITES = 16;
  // Whether "/" is written: a loaded entry for it, or a first URL policy (the
  // fallback) without a prefix. Any other entry without one governs no path.
  static bool root_governed(const WebPolicy* web, const UrlPolicy* first) {
    if (first->urlPrefix[0] == '\0') return true;
    for (int slot = 0; slot < web->entryCount; ++slot) {
      const UrlPolicy& entry = web->entries[slot];
      if (entry.notLoaded == 0 && std::strcmp(entry.urlPrefix, "/") == 0) return true;
    }
    return false;
  }
  size_t count_ = 0;
};

void fill_tree(PolicyRoot* root, const std::string& installRoot);

// Builds the whole tree; NULL (with an event-log entry) when it cannot.
PolicyRoot* build_tree() {
  std::string installRoot;
  if (!platform::read_registry_string(INSTALL_ROOT_KEY, INSTALL_ROOT_VALUE, installRoot) ||
      installRoot.empty()) {
    ReportEventLog(EVENT_POLICY_ROOT_UNREADABLE,
                   "Policies not loaded: the install root (HKLM\\%s value %s) is missing or unreadable; the "
                   "policies in force stay",
                   INSTALL_ROOT_KEY, INSTALL_ROOT_VALUE);
    return nullptr;
  }
  if (installRoot.size() > MAX_INSTALL_ROOT) {
    ReportEventLog(
        EVENT_POLICY_ROOT_UNREADABLE,
        "Policies not loaded: the install root is longer than %zu bytes; the policies in force stay",
        MAX_INSTALL_ROOT);
    return nullptr;
  }
  void* memory = smalloc(sizeof(PolicyRoot));
  if (memory == nullptr) {
    ReportEventLog(EVENT_POLICY_LOAD_ABANDONED,
                   "Policies not loaded: no memory for the tree; the policies in force stay");
    return nullptr;
  }
  auto* root = new (memory) PolicyRoot();
  forget_skipped_lines();
  // Each policy file is opened and parsed once for the whole load.
  platform::ProfileSnapshot snapshot;
  try {
    fill_tree(root, installRoot);
  } catch (...) {
    root->pool.failed = true;  // a std::string that found no memory
  }
  if (root->pool.failed) {
    ReportEventLog(EVENT_POLICY_LOAD_ABANDONED,
                   "Policies not loaded: memory ran out while reading %s; the policies in force stay",
                   root->policyFolder);
    free_policy_root(root);
    return nullptr;
  }
  return root;
}

void fill_tree(PolicyRoot* root, const std::string& installRoot) {
  copy_text(root->policyFolder, sizeof root->policyFolder, installRoot + "/Policies");
  const std::string optionFile = cut(std::string(root->policyFolder) + "/option.ini", POLICY_TEXT_SIZE);
  copy_text(root->logDir, sizeof root->logDir,
            read_value(optionFile, "General", "logdir", "Error", LOGDIR_BUFFER));
  read_event_types(root, optionFile);

  // The global policy is only the parent of top-level URL policies; its
  // lists live in the pool, the record itself is not part of the tree.
  UrlPolicy global{};
  LoadPolicyFile(&global, cut(std::string(root->policyFolder) + "/web0.ini", POLICY_TEXT_SIZE).c_str(),
                 nullptr, root);

  UnprotectedSites unprotected;
  for_each_key(
      optionFile, "webs", VALUE_BUFFER,
      [&](const char* key, const std::string&) {
        int64_t site = to_number(key);
        if (site < 0 || site >= MAX_SITES) {
          report_skipped(optionFile, "webs", key, "site number outside 0..8195");
          return;
        }
        std::string name = policy_file_name(root->policyFolder, ("web" + std::to_string(site)).c_str());
        root->webs[site] = LoadWebFile(name.c_str(), &global, root);
        unprotected.check(static_cast<int>(site), name, root->webs[site]);
      },
      KeyList::Whole);
}

}  // namespace

void LoadPolicies() {
  PolicyRoot* root = nullptr;
  try {
    root = build_tree();
  } catch (...) {
    ReportEventLog(EVENT_POLICY_LOAD_ABANDONED,
                   "Policies not loaded: memory ran out; the policies in force stay");
    return;
  }
  if (root == nullptr) return;
  PolicyRoot* old = publish_policy_root(root);
  if (old == nullptr) return;
  if (!retire_policy_root(old)) {
    ReportEventLog(EVENT_POLICY_RELEASE_FAILED,
                   "The replaced policies could not be scheduled for release and stay in memory");
  }
}
