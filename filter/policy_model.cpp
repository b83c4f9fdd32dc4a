// Policy tree memory, lists and arrays, the value splitter and the URL
// prefix lookup.
#include "filter/policy_model.h"

#include <sched.h>

#include <cstdint>
#include <cstring>

#include "filter/guarded_heap.h"

const char* const LIMIT_NAMES[LIMIT_COUNT] = {
    "URL",        "Query",   "PostQuery",         "QueryVariable",   "QueryData",     "Header",
    "Accept",     "Referer", "Accept-Language",   "Accept-Encoding", "User-Agent",    "Host",
    "Connection", "Cookie",  "If-Modified-Since", "If-None-Match",   "Authorization", "TransferCoding"};

std::atomic<PolicyRoot*> currentPolicyRoot{nullptr};
std::atomic<uint32_t> longestKeywordLength{0};

const char* const GET_FIELD_DONE = "**DONE**";

// ---- tree ownership -------------------------------------------------------

namespace {
// Acquisitions between loading the tree pointer and counting themselves as
// a user, per shard. A replaced tree is unused only once none is in flight:
// any that could still have seen it has then counted itself.
struct alignas(64) InFlightCount {
  std::atomic<int64_t> count{0};
};
InFlightCount acquisitionsInFlight[POLICY_USER_SHARDS];

// The shard of the processor the caller runs on: threads that share one do
// not run at the same time. Any shard is correct; this one is cheap.
uint32_t processor_shard() {
  const int cpu = sched_getcpu();
  return cpu < 0 ? 0 : static_cast<uint32_t>(cpu) % POLICY_USER_SHARDS;
}

// A hold's count goes up and down in one shard, so no shard is ever below
// zero, and the shard-by-shard reading of policy_root_unused can see all of
// them at zero only when no hold was taken before it and is still held.
PolicyRoot* acquire_in_shard(uint32_t shard) {
  std::atomic<int64_t>& inFlight = acquisitionsInFlight[shard].count;
  inFlight.fetch_add(1);
  PolicyRoot* root = currentPolicyRoot.load();
  if (root != nullptr) root->users[(shard + 1) * POLICY_SHARD_STRIDE].fetch_add(1);
  inFlight.fetch_sub(1);
  return root;
}
}  // namespace

PolicyRoot* acquire_policy_root(uint32_t* shard) {
  *shard = processor_shard();
  return acquire_in_shard(*shard);
}

void release_policy_root(PolicyRoot* root, uint32_t shard) {
  if (root != nullptr) root->users[(shard + 1) * POLICY_SHARD_STRIDE].fetch_sub(1);
}

// Holds without a shard of their own share shard 0.
PolicyRoot* acquire_policy_root() { return acquire_in_shard(0); }

void release_policy_root(PolicyRoot* root) { release_policy_root(root, 0); }

bool policy_root_unused(PolicyRoot* root) {
  for (const InFlightCount& inFlight : acquisitionsInFlight) {
    if (inFlight.count.load() != 0) return false;
  }
  for (uint32_t shard = 0; shard < POLICY_USER_SHARDS; ++shard) {
    if (root->users[(shard + 1) * POLICY_SHARD_STRIDE].load() != 0) return false;
  }
  return true;
}

PolicyRoot* publish_policy_root(PolicyRoot* root) { return currentPolicyRoot.exchange(root); }

void free_policy_root(PolicyRoot* root) {
  if (root == nullptr) return;
  pool_free_all(&root->pool);
  sfree(root);
}

// ---- pool -----------------------------------------------------------------

struct alignas(16) PoolChunk {
  PoolChunk* next;
  size_t used;
  size_t capacity;
  unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
};

namespace {
constexpr size_t CHUNK_SIZE = 64 * 1024;
constexpr size_t ALIGNMENT = 16;
}  // namespace

void* pool_alloc(size_t size, PolicyPool* pool) {
  // Rounding a size this close to the top would wrap to a tiny block.
  if (size > SIZE_MAX / 2) {
    pool->failed = true;
    return nullptr;
  }
  size_t aligned = (size + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
  if (aligned == 0) aligned = ALIGNMENT;
  PoolChunk* chunk = pool->chunks;
  if (chunk == nullptr || chunk->capacity - chunk->used < aligned) {
    // Large blocks get a chunk of their own behind the current one, so the
    // current chunk's free space is not wasted.
    size_t capacity = aligned > CHUNK_SIZE / 4 ? aligned : CHUNK_SIZE;
    auto* fresh = static_cast<PoolChunk*>(smalloc(sizeof(PoolChunk) + capacity));
    if (fresh == nullptr) {
      pool->failed = true;
      return nullptr;
    }
    fresh->capacity = capacity;
    if (capacity == aligned && chunk != nullptr) {
      fresh->next = chunk->next;
      chunk->next = fresh;
      fresh->used = aligned;
      return fresh->data();
    }
    fresh->next = chunk;
    pool->chunks = fresh;
    chunk = fresh;
  }
  void* block = chunk->data() + chunk->used;
  chunk->used += aligned;
  return block;  // chunks come zeroed from smalloc and are never reused
}

void pool_free_all(PolicyPool* pool) {
  PoolChunk* chunk = pool->chunks;
  while (chunk != nullptr) {
    PoolChunk* next = chunk->next;
    sfree(chunk);
    chunk = next;
  }
  pool->chunks = nullptr;
  pool->failed = false;
}

char* pool_strdup(const char* text, size_t length, PolicyPool* pool) {
  auto* copy = static_cast<char*>(pool_alloc(length + 1, pool));
  if (copy != nullptr) std::memcpy(copy, text, length);
  return copy;
}

// ---- get_field ------------------------------------------------------------

namespace {
char* copy_text(const char* text, size_t length) {
  auto* copy = static_cast<char*>(smalloc(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length);
  return copy;
}
}  // namespace

bool find_field(const char* text, int n, char separator, std::string_view* field) {
  if (text == nullptr || n < 1 || std::strcmp(text, "Error.") == 0) return false;
  const char* p = text;
  for (int at = 1; at < n; ++at) {
    if (separator == '\0') {
      // A key list: names end at single NULs, the list at a double NUL.
      if (*p == '\0') return false;
      p += std::strlen(p) + 1;
    } else {
      const char* next = std::strchr(p, separator);
      if (next == nullptr) return false;
      p = next + 1;
    }
  }
  size_t length = 0;
  while (p[length] != '\0' && p[length] != separator) ++length;
  if (length == 0) return false;
  *field = std::string_view(p, length);
  return true;
}

char* get_field(const char* text, int n, char separator) {
  std::string_view field;
  if (!find_field(text, n, separator, &field)) return copy_text(GET_FIELD_DONE, 8);
  return copy_text(field.data(), field.size());
}

// ---- lists ----------------------------------------------------------------

bool list_empty(const PolicyList* list) { return list->sentinel.next == nullptr; }

bool list_append(void* data, PolicyList* list, PolicyPool* pool) {
  auto* node = static_cast<ListNode*>(pool_alloc(sizeof(ListNode), pool));
  if (node == nullptr) return false;
  node->data = data;
  ListNode* tail = list->tail != nullptr ? list->tail : &list->sentinel;
  tail->next = node;
  list->tail = node;
  return true;
}

namespace {

void unlink_after(ListNode* previous, PolicyList* list) {
  ListNode* node = previous->next;
  previous->next = node->next;
  if (list->tail == node) list->tail = previous == &list->sentinel ? nullptr : previous;
}

const char* keyword_text(const ListNode* node) { return static_cast<const char*>(node->data) + 1; }

// Appends a keyword node (its mask byte, then the text); the stored text, or
// NULL without memory.
const char* append_keyword(const char* text, size_t length, uint8_t mask, PolicyList* list,
                           PolicyPool* pool) {
  auto* data = static_cast<char*>(pool_alloc(length + 2, pool));
  if (data == nullptr) return nullptr;
  data[0] = static_cast<char>(mask);
  std::memcpy(data + 1, text, length);
  return list_append(data, list, pool) ? data + 1 : nullptr;
}

}  // namespace

void list_add_unique(const char* text, PolicyList* list, PolicyPool* pool) {
  for (ListNode* node = list->sentinel.next; node != nullptr; node = node->next) {
    if (std::strcmp(static_cast<const char*>(node->data), text) == 0) return;
  }
  char* copy = pool_strdup(text, std::strlen(text), pool);
  if (copy != nullptr) list_append(copy, list, pool);
}

void list_remove(const char* text, PolicyList* list) {
  for (ListNode* previous = &list->sentinel; previous->next != nullptr; previous = previous->next) {
    if (std::strcmp(static_cast<const char*>(previous->next->data), text) == 0) {
      unlink_after(previous, list);
      return;
    }
  }
}

void keyword_add(const char* text, uint8_t mask, PolicyList* list, PolicyPool* pool) {
  for (ListNode* node = list->sentinel.next; node != nullptr; node = node->next) {
    if (std::strcmp(keyword_text(node), text) == 0) {
      static_cast<char*>(node->data)[0] = static_cast<char>(mask);
      return;
    }
  }
  append_keyword(text, std::strlen(text), mask, list, pool);
}

void keyword_remove(const char* text, PolicyList* list) {
  for (ListNode* previous = &list->sentinel; previous->next != nullptr; previous = previous->next) {
    if (std::strcmp(keyword_text(previous->next), text) == 0) {
      unlink_after(previous, list);
      return;
    }
  }
}

KeywordIndex::KeywordIndex(PolicyList* list) : list_(list) {
  for (ListNode* node = list->sentinel.next; node != nullptr; node = node->next) {
    nodes_.emplace(keyword_text(node), node);  // the first of equal texts, as a list walk finds
  }
}

void KeywordIndex::add(const char* text, uint8_t mask, PolicyPool* pool) {
  auto found = nodes_.find(text);
  if (found != nodes_.end()) {
    static_cast<char*>(found->second->data)[0] = static_cast<char>(mask);
    return;
  }
  size_t length = std::strlen(text);
  if (const char* stored = append_keyword(text, length, mask, list_, pool)) {
    nodes_.emplace(std::string_view(stored, length), list_->tail);
  }
}

void KeywordIndex::remove(const char* text) {
  if (nodes_.erase(text) == 0) return;
  keyword_remove(text, list_);
}

void variable_add(const char* name, const char* value, PolicyList* list, PolicyPool* pool) {
  for (ListNode* node = list->sentinel.next; node != nullptr; node = node->next) {
    if (std::strcmp(static_cast<VariablePair*>(node->data)->name, name) == 0) return;
  }
  auto* pair = static_cast<VariablePair*>(pool_alloc(sizeof(VariablePair), pool));
  if (pair == nullptr) return;
  pair->name = pool_strdup(name, std::strlen(name), pool);
  pair->value = pool_strdup(value, std::strlen(value), pool);
  if (pair->name == nullptr || pair->value == nullptr) return;
  list_append(pair, list, pool);
}

void list_to_array(const PolicyList* list, StringArray* array, PolicyPool* pool) {
  uint32_t count = 0;
  for (ListNode* node = list->sentinel.next; node != nullptr; node = node->next) ++count;
  array->count = 0;
  array->strings = nullptr;
  array->lengths = nullptr;
  if (count == 0) return;
  auto** strings = static_cast<char**>(pool_alloc(count * sizeof(char*), pool));
  auto* lengths = static_cast<uint32_t*>(pool_alloc(count * sizeof(uint32_t), pool));
  if (strings == nullptr || lengths == nullptr) return;
  uint32_t i = 0;
  for (ListNode* node = list->sentinel.next; node != nullptr; node = node->next) {
    const auto* text = static_cast<const char*>(node->data);
    // A keyword's mask byte may be 0; its length is the mask plus the text.
    size_t length = text[0] == '\0' ? 1 + std::strlen(text + 1) : std::strlen(text);
    char* copy = pool_strdup(text, length, pool);
    if (copy == nullptr) return;
    strings[i] = copy;
    lengths[i] = static_cast<uint32_t>(length);
    ++i;
  }
  array->strings = strings;
  array->lengths = lengths;
  array->count = count;
}

void list_copy_strings(const PolicyList* from, PolicyList* to, PolicyPool* pool, bool keywordNodes) {
  to->sentinel.next = nullptr;
  to->tail = nullptr;
  for (ListNode* node = from->sentinel.next; node != nullptr; node = node->next) {
    const auto* text = static_cast<const char*>(node->data);
    size_t length = keywordNodes ? 1 + std::strlen(text + 1) : std::strlen(text);
    char* copy = pool_strdup(text, length, pool);
    if (copy == nullptr || !list_append(copy, to, pool)) return;
  }
}

void list_copy_variables(const PolicyList* from, PolicyList* to, PolicyPool* pool) {
  to->sentinel.next = nullptr;
  to->tail = nullptr;
  for (ListNode* node = from->sentinel.next; node != nullptr; node = node->next) {
    const auto* pair = static_cast<const VariablePair*>(node->data);
    variable_add(pair->name, pair->value, to, pool);
  }
}

// ---- lookup ---------------------------------------------------------------

namespace {

// How closely `prefix` governs `url`: the length of the prefix without its
// final '/'; NO_MATCH when the path is neither the prefix's folder nor below
// it, so "/DOCS" governs "/DOCS" and "/DOCS/X" but not "/DOCS.BAK". An empty
// prefix governs nothing by itself: a path it would take falls to the site's
// first URL policy, as every path outside the prefixes does.
constexpr long NO_MATCH = -1;

long governing_length(const char* prefix, const char* url) {
  size_t length = std::strlen(prefix);
  if (length == 0) return NO_MATCH;
  if (prefix[length - 1] == '/') --length;
  if (length == 0) return 0;  // "/": every path
  if (std::strncmp(url, prefix, length) != 0) return NO_MATCH;
  return url[length] == '\0' || url[length] == '/' ? static_cast<long>(length) : NO_MATCH;
}

}  // namespace

UrlPolicy* FindUrlPolicy(const char* url, WebPolicy* web) {
  if (web == nullptr || web->entryCount <= 0 || web->entries == nullptr || url == nullptr) return nullptr;
  UrlPolicy* best = nullptr;
  long bestLength = NO_MATCH;
  for (int slot = 0; slot < web->entryCount; ++slot) {
    UrlPolicy* entry = &web->entries[slot];
    if (entry->notLoaded != 0) continue;
    const long length = governing_length(entry->urlPrefix, url);
    if (length > bestLength) {
      best = entry;
      bestLength = length;
    }
  }
  // A path no prefix governs (a site file without "/") is still inspected,
  // under the site's first URL policy, never passed unchecked.
  return best != nullptr ? best : FirstUrlPolicy(web);
}

UrlPolicy* FirstUrlPolicy(WebPolicy* web) {
  if (web == nullptr || web->entries == nullptr) return nullptr;
  for (int slot = 0; slot < web->entryCount; ++slot) {
    if (web->entries[slot].notLoaded == 0) return &web->entries[slot];
  }
  return nullptr;
}
