// The in-memory policy tree: one PolicyRoot per load, a WebPolicy per
// protected site, an array of UrlPolicy per site (one per URL prefix). A tree
// is built by one loader thread, never changed once published, and freed as
// a whole through its pool.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

constexpr int MAX_SITES = 8196;  // site instance numbers 0 .. 8195
constexpr int LIMIT_COUNT = 18;
constexpr int HIGHBIT_TABLES = 4;
constexpr size_t POLICY_TEXT_SIZE = 1024;  // prefixes, folders: up to 1023 characters

// Indexes of UrlPolicy::limits, fixed by the [Buffers] key names.
enum LimitIndex {
  LIMIT_URL = 0,
  LIMIT_QUERY,
  LIMIT_POSTQUERY,
  LIMIT_QUERYVARIABLE,
  LIMIT_QUERYDATA,
  LIMIT_HEADER,
  LIMIT_ACCEPT,
  LIMIT_REFERER,
  LIMIT_ACCEPT_LANGUAGE,
  LIMIT_ACCEPT_ENCODING,
  LIMIT_USER_AGENT,
  LIMIT_HOST,
  LIMIT_CONNECTION,
  LIMIT_COOKIE,
  LIMIT_IF_MODIFIED_SINCE,
  LIMIT_IF_NONE_MATCH,
  LIMIT_AUTHORIZATION,
  LIMIT_TRANSFERCODING
};
extern const char* const LIMIT_NAMES[LIMIT_COUNT];

// High-bit tables: which request part each one covers.
enum HighBitTable { HIGHBIT_URL = 0, HIGHBIT_QUERY = 1, HIGHBIT_POST = 2, HIGHBIT_HEADER = 3 };

// Where a keyword is searched for.
enum KeywordMask : uint8_t { MASK_URL = 1, MASK_QUERY = 2, MASK_HEADERS = 4, MASK_POST = 8 };

// Violation types, also the index into PolicyRoot::eventTypes.
enum ViolationType {
  VIOLATION_FILE_NOT_FOUND = 0,
  VIOLATION_HIGH_BIT = 1,
  VIOLATION_BUFFER_SIZE = 2,
  VIOLATION_METHOD = 3,
  VIOLATION_KEYWORD = 4,
  VIOLATION_FOLDER = 5,
  VIOLATION_RFC = 6
};
constexpr int VIOLATION_TYPE_COUNT = 7;

// A block of memory owned by a tree. Blocks are carved from large chunks and
// released all at once; nothing in a tree is freed on its own.
struct PoolChunk;
struct PolicyPool {
  PoolChunk* chunks;
  bool failed;  // set once any pool_alloc of this pool found no memory
};

// Singly linked list headed by a sentinel; `tail` makes appends O(1).
struct ListNode {
  void* data;
  ListNode* next;
};
struct PolicyList {
  ListNode sentinel;
  ListNode* tail;  // NULL means the list is empty (the sentinel is the tail)
};

struct StringArray {
  char** strings;
  uint32_t* lengths;
  uint32_t count;
};

struct VariablePair {
  char* name;
  char* value;
};

struct EventTypePair {
  int32_t a;
  int32_t b;
};

enum BlockResponseType { RESPONSE_PAGE = 1, RESPONSE_REDIRECT = 2 };
constexpr size_t REDIRECT_TARGET_SIZE = 260;  // up to 259 characters

struct BlockResponse {
  int32_t type;
  char* page;
  uint32_t pageLength;
  char target[REDIRECT_TARGET_SIZE];
};

struct KeywordMatcher;  // multi-pattern search built at load (keyword_matcher.h)

struct UrlPolicy {
  uint32_t limits[LIMIT_COUNT];
  char urlPrefix[POLICY_TEXT_SIZE];
  uint8_t highBitEnabled[HIGHBIT_TABLES];
  uint8_t highBitFlags[HIGHBIT_TABLES][256];
  BlockResponse* response406;
  BlockResponse* response404;
  int32_t report404;
  PolicyList keywordList;  // data: mask byte followed by the keyword text
  StringArray keywords;    // strings start with the mask byte; lengths count it
  PolicyList methodList;
  StringArray methods;
  PolicyList variables;  // data: VariablePair
  int32_t checkFileExists;
  KeywordMatcher* keywordMatcher;  // NULL when there are no keywords
  int32_t notLoaded;               // a slot the loader left empty: it governs no path
};

struct WebPolicy {
  UrlPolicy* entries;
  int32_t entryCount;
  int32_t rfcCheck;
  int32_t testMode;
  int32_t rfcLog;
  PolicyList folderList;
  StringArray folders;
};

constexpr uint32_t POLICY_USER_SHARDS = 16;
constexpr uint32_t POLICY_SHARD_STRIDE = 64 / sizeof(std::atomic<int64_t>);

struct PolicyRoot {
  char logDir[POLICY_TEXT_SIZE];
  char policyFolder[POLICY_TEXT_SIZE];
  EventTypePair eventTypes[VIOLATION_TYPE_COUNT];
  PolicyPool pool;
  PolicyList responses;
  WebPolicy* webs[MAX_SITES];
  // Requests that hold this tree, counted in POLICY_USER_SHARDS counters a
  // cache line apart, none on a line with the fields above (element
  // (shard + 1) * POLICY_SHARD_STRIDE), so connection threads do not all
  // write one line; it is freed only when every one is 0.
  std::atomic<int64_t> users[(POLICY_USER_SHARDS + 1) * POLICY_SHARD_STRIDE];
};

// The tree in use (sequentially consistent: see acquire_policy_root).
extern std::atomic<PolicyRoot*> currentPolicyRoot;
// Longest enabled keyword ever loaded: raw-data reads keep that many bytes.
extern std::atomic<uint32_t> longestKeywordLength;

// Takes the current tree for a request (NULL when none is loaded); every
// non-NULL result is given back with release_policy_root.
PolicyRoot* acquire_policy_root();
void release_policy_root(PolicyRoot* root);
// The same, counted in a shard of the caller's processor, which `shard`
// receives; the tree is given back with that shard, from any thread. For
// the per-request hold every connection thread takes.
PolicyRoot* acquire_policy_root(uint32_t* shard);
void release_policy_root(PolicyRoot* root, uint32_t shard);
// True when a tree that is no longer current can be freed: no request holds
// it and none can still take it.
bool policy_root_unused(PolicyRoot* root);
// Makes `root` current and returns the tree it replaced (or NULL).
PolicyRoot* publish_policy_root(PolicyRoot* root);
// Frees every block of a tree and then the root record.
void free_policy_root(PolicyRoot* root);

extern const char* const GET_FIELD_DONE;  // "**DONE**"
char* get_field(const char* text, int n, char separator);
// The text get_field would copy, in place; false where it gives GET_FIELD_DONE.
bool find_field(const char* text, int n, char separator, std::string_view* field);

void* pool_alloc(size_t size, PolicyPool* pool);
void pool_free_all(PolicyPool* pool);
char* pool_strdup(const char* text, size_t length, PolicyPool* pool);

bool list_empty(const PolicyList* list);
bool list_append(void* data, PolicyList* list, PolicyPool* pool);
void list_add_unique(const char* text, PolicyList* list, PolicyPool* pool);
void list_remove(const char* text, PolicyList* list);
void keyword_add(const char* text, uint8_t mask, PolicyList* list, PolicyPool* pool);
void keyword_remove(const char* text, PolicyList* list);

// The keyword nodes of one list by text while a policy file is read, so that
// adding n keywords costs n look-ups instead of n list walks.
class KeywordIndex {
 public:
  explicit KeywordIndex(PolicyList* list);
  // As keyword_add and keyword_remove on the indexed list.
  void add(const char* text, uint8_t mask, PolicyPool* pool);
  void remove(const char* text);

 private:
  PolicyList* list_;
  std::unordered_map<std::string_view, ListNode*> nodes_;
};
void variable_add(const char* name, const char* value, PolicyList* list, PolicyPool* pool);
void list_to_array(const PolicyList* list, StringArray* array, PolicyPool* pool);
// Gives `to` its own copy of the texts or pairs of `from`, in order.
void list_copy_strings(const PolicyList* from, PolicyList* to, PolicyPool* pool, bool keywordNodes);
void list_copy_variables(const PolicyList* from, PolicyList* to, PolicyPool* pool);

// The URL policy that governs `url` (a canonical path): the one with the
// longest prefix P (a final '/' not counted) such that `url` is P itself or
// lies under P + "/"; "/" governs every path, and an empty prefix none by
// itself. Ties go to the lower slot. A path none governs gets the first URL
// policy the loader filled; NULL only when the site has none.
UrlPolicy* FindUrlPolicy(const char* url, WebPolicy* web);
// The URL policy of the lowest slot the loader filled; NULL when none is.
UrlPolicy* FirstUrlPolicy(WebPolicy* web);
