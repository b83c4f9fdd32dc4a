// The keyword automaton: an Aho-Corasick automaton over byte classes, turned
// into a full transition table, so a text costs one table step per byte
// whatever the number of keywords. Every row also holds, per mask bit, the
// lowest keyword index that ends at that point, so the in-order answer comes
// out of the same pass.
#include "filter/keyword_matcher.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string_view>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "filter/guarded_heap.h"
#include "filter/vector_cap.h"

namespace {

constexpr uint32_t NO_KEYWORD = 0xFFFFFFFF;
constexpr int MASK_BITS = 4;
constexpr int ANY_MASK = MASK_BITS;  // start table of every keyword
constexpr int START_HASH_BITS = 15;
constexpr size_t START_WORDS = (size_t{1} << START_HASH_BITS) / 64;  // one bit per hashed triple

// The three bytes at a position (first byte lowest) hashed to a bit of a start table.
inline uint32_t triple_hash(uint32_t triple) { return (triple * 0x9E3779B1u) >> (32 - START_HASH_BITS); }

// The triple at p, first byte lowest; four bytes must be readable.
inline uint32_t triple_at(const unsigned char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word & 0xFFFFFF;
  } else {
    return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
  }
}

}  // namespace

// Bucket bits per nibble of each of a keyword's first three bytes: a
// position may start a keyword when the six look-ups of its three bytes
// share a bit. Keywords of one first byte share a bucket, so the sieve passes
// every keyword's first triple, and possibly more.
struct StartSieve {
  uint8_t low[3][16];
  uint8_t high[3][16];
};

// For long lists, where eight buckets fill up: one bucket per first byte (up
// to 64, then shared), looked up with the first byte itself, and the next
// three bytes' nibbles looked up in tables chosen by the first byte's group
// of eight buckets (128-entry look-ups: group * 16 + nibble). A position may
// start a keyword when its first byte's bucket bit survives all six nibble
// look-ups. Keywords shorter than four bytes pass any byte at the places
// past their end. Only first bytes below 0x80 (the look-ups take 7 bits).
//
// The nibbles of different keywords of a bucket combine, so the sieve passes
// more than their first four bytes; a position it passes is looked up in
// `quads`, the hashed first four bytes of every keyword of four bytes or
// more (a bit per hash; 8 bits per keyword, at most 8 KB, so it stays in the
// first-level cache beside the request's bytes), or starts one of the
// keywords of three bytes or fewer when `shortFirst` has its first byte.
struct FirstByteSieve {
  uint8_t bucketBit[128];  // per first byte: its bucket's bit in its group, 0 when no keyword starts so
  uint8_t group[128];      // per first byte: its group * 16
  // [split][place][group * 16 + nibble]: the group's buckets allowing it. A
  // first byte's keywords are shared out over its buckets twice, once by
  // their second and third bytes and once by their third and fourth; a
  // position must pass both.
  uint8_t low[2][3][128];
  uint8_t high[2][3][128];
  bool shortFirst[128];
  uint32_t quadShift;  // 32 less the hash's bits
  uint64_t* quads;
};

namespace {

inline uint32_t quad_hash(uint32_t quad, uint32_t shift) { return (quad * 0x9E3779B1u) >> shift; }

}  // namespace

// One row per state: `classCount` transitions (row offsets of the next
// state), then MASK_BITS lowest matching keyword indexes, then a flag for the
// states of depth 0 or 1. Plain arrays only: the pool runs no destructors.
//
// Most text positions start no keyword: `starts` marks the hashed triples of
// bytes that begin a keyword or follow its first byte (past a short keyword's
// end, every byte), per mask bit and for all keywords. The search looks up
// every second position, eight independent lookups at a time, and runs the
// automaton only from a possible start until it is back at depth 1, where no
// longer match is in progress. The last two positions of a text are always
// possible starts.
//
// `sieves` test the first three bytes of every keyword of a start table,
// 32 positions at a time without gathers (nibble look-ups giving bucket
// bits); only the positions one passes are looked up in `starts`. NULL where
// a keyword is shorter than three bytes, or where the sieve would pass too
// many positions to beat the gathers. `firstByteSieves` likewise, built only
// where the eight-bucket sieve would pass too many.
struct KeywordMatcher {
  uint8_t classOf[256];
  uint32_t classCount;
  uint32_t stride;  // classCount + MASK_BITS + 1
  uint32_t stateCount;
  uint32_t* rows;
  uint32_t firstWithBit[MASK_BITS];  // lowest keyword index having that mask bit
  uint64_t* starts[MASK_BITS + 1];   // START_WORDS words each
  const StartSieve* sieves[MASK_BITS + 1];
  const FirstByteSieve* firstByteSieves[MASK_BITS + 1];
};

namespace {

uint8_t mask_of(const StringArray& keywords, uint32_t k) {
  return static_cast<uint8_t>(keywords.strings[k][0]);
}

// Temporary arrays of the build, from the guarded heap and released after it.
struct BuildScratch {
  uint32_t* fail = nullptr;
  uint32_t* queue = nullptr;
  uint32_t* own = nullptr;  // the keyword ending exactly at a state
  ~BuildScratch() {
    sfree(fail);
    sfree(queue);
    sfree(own);
  }
  bool allocate(size_t states) {
    fail = static_cast<uint32_t*>(smalloc(states * sizeof(uint32_t)));
    queue = static_cast<uint32_t*>(smalloc(states * sizeof(uint32_t)));
    own = static_cast<uint32_t*>(smalloc(states * sizeof(uint32_t)));
    return fail != nullptr && queue != nullptr && own != nullptr;
  }
};

void assign_classes(KeywordMatcher* m, const StringArray& keywords) {
  bool used[256] = {};
  for (uint32_t k = 0; k < keywords.count; ++k) {
    const auto* text = reinterpret_cast<const unsigned char*>(keywords.strings[k]);
    for (uint32_t i = 1; i < keywords.lengths[k]; ++i) used[text[i]] = true;
  }
  uint32_t next = 1;  // class 0: every byte no keyword contains
  for (int b = 0; b < 256; ++b) m->classOf[b] = used[b] ? static_cast<uint8_t>(next++) : 0;
  m->classCount = next;
  m->stride = next + MASK_BITS + 1;
}

// Trie edges: a zero entry means "no edge", since no edge leads to the root.
void insert_keywords(KeywordMatcher* m, const StringArray& keywords, uint32_t* own) {
  m->stateCount = 1;
  for (uint32_t k = 0; k < keywords.count; ++k) {
    const auto* text = reinterpret_cast<const unsigned char*>(keywords.strings[k]);
    uint32_t state = 0;
    for (uint32_t i = 1; i < keywords.lengths[k]; ++i) {
      uint32_t& edge = m->rows[state * m->stride + m->classOf[text[i]]];
      if (edge == 0) edge = m->stateCount++;
      state = edge;
    }
    if (own[state] == NO_KEYWORD) own[state] = k;  // a repeated text keeps its first index
  }
}

void set_outputs(KeywordMatcher* m, const StringArray& keywords, uint32_t state, uint32_t inherited,
                 const uint32_t* own) {
  uint32_t* out = m->rows + state * m->stride + m->classCount;
  const uint32_t* from = m->rows + inherited * m->stride + m->classCount;
  for (int bit = 0; bit < MASK_BITS; ++bit) {
    uint32_t best = state == inherited ? NO_KEYWORD : from[bit];
    const uint32_t k = own[state];
    if (k != NO_KEYWORD && (mask_of(keywords, k) & (1u << bit)) != 0 && k < best) best = k;
    out[bit] = best;
  }
}

// Breadth-first: failure links, the missing transitions taken from the
// failure state, and the outputs inherited along the failure chain.
void complete_automaton(KeywordMatcher* m, const StringArray& keywords, BuildScratch& scratch) {
  const uint32_t C = m->classCount;
  uint32_t head = 0, tail = 0;
  set_outputs(m, keywords, 0, 0, scratch.own);
  scratch.fail[0] = 0;
  for (uint32_t c = 0; c < C; ++c) {
    uint32_t child = m->rows[c];
    if (child == 0) continue;
    scratch.fail[child] = 0;
    scratch.queue[tail++] = child;
  }
  while (head < tail) {
    const uint32_t u = scratch.queue[head++];
    set_outputs(m, keywords, u, scratch.fail[u], scratch.own);
    uint32_t* row = m->rows + u * m->stride;
    const uint32_t* failRow = m->rows + scratch.fail[u] * m->stride;
    for (uint32_t c = 0; c < C; ++c) {
      if (row[c] != 0) {
        scratch.fail[row[c]] = failRow[c];
        scratch.queue[tail++] = row[c];
      } else {
        row[c] = failRow[c];
      }
    }
  }
  m->rows[m->classCount + MASK_BITS] = 1;  // the root
  for (uint32_t c = 0; c < C; ++c) m->rows[m->rows[c] * m->stride + m->classCount + MASK_BITS] = 1;
  // Transitions become row offsets, saving a multiplication per byte.
  for (uint32_t s = 0; s < m->stateCount; ++s) {
    uint32_t* row = m->rows + s * m->stride;
    for (uint32_t c = 0; c < C; ++c) row[c] *= m->stride;
  }
}

void mark_start(uint64_t* table, uint32_t first, uint32_t second, uint32_t third) {
  const uint32_t bit = triple_hash(first | second << 8 | third << 16);
  table[bit >> 6] |= uint64_t{1} << (bit & 63);
}

// Marks every triple that agrees with the keyword text t (length L) from
// `offset` on; bytes past its end match anything. `wide` remembers the first
// bytes already marked with any two bytes after them.
void mark_from(uint64_t* table, const unsigned char* t, uint32_t L, uint32_t offset, bool* wide) {
  const uint32_t fixed = L > offset ? (L - offset < 3 ? L - offset : 3) : 0;
  const unsigned char* f = t + offset;
  switch (fixed) {
    case 3:
      mark_start(table, f[0], f[1], f[2]);
      break;
    case 2:
      for (uint32_t b = 0; b < 256; ++b) mark_start(table, f[0], f[1], b);
      break;
    case 1:
      if (wide[f[0]]) break;
      wide[f[0]] = true;
      for (uint32_t b = 0; b < 65536; ++b) mark_start(table, f[0], b & 0xFF, b >> 8);
      break;
    default:
      std::memset(table, 0xFF, START_WORDS * sizeof(uint64_t));
      break;
  }
}

// Never written: the start table of a mask bit no keyword has.
const uint64_t NO_STARTS[START_WORDS] = {};

// A mask bit that every keyword has shares the table of all keywords, one
// that none has the empty table; only the others get their own.
bool allocate_start_tables(KeywordMatcher* m, const StringArray& keywords, PolicyPool* pool) {
  m->starts[ANY_MASK] = static_cast<uint64_t*>(pool_alloc(START_WORDS * sizeof(uint64_t), pool));
  if (m->starts[ANY_MASK] == nullptr) return false;
  for (int bit = 0; bit < MASK_BITS; ++bit) {
    uint32_t with = 0;
    for (uint32_t k = 0; k < keywords.count; ++k) with += (mask_of(keywords, k) >> bit) & 1u;
    if (with == keywords.count) {
      m->starts[bit] = m->starts[ANY_MASK];
    } else if (with == 0) {
      m->starts[bit] = const_cast<uint64_t*>(NO_STARTS);
    } else {
      m->starts[bit] = static_cast<uint64_t*>(pool_alloc(START_WORDS * sizeof(uint64_t), pool));
      if (m->starts[bit] == nullptr) return false;
    }
  }
  return true;
}

// The search looks at every second position, p, for keywords that begin at
// p or p - 1 (then p holds the keyword's second byte).
void mark_starts(KeywordMatcher* m, const StringArray& keywords) {
  bool wide[MASK_BITS + 1][256] = {};
  for (uint32_t k = 0; k < keywords.count; ++k) {
    const auto* text = reinterpret_cast<const unsigned char*>(keywords.strings[k]) + 1;
    const uint32_t length = keywords.lengths[k] > 0 ? keywords.lengths[k] - 1 : 0;
    if (length == 0) continue;  // the empty keyword is taken at the root
    for (int table = 0; table <= MASK_BITS; ++table) {
      if (table < MASK_BITS && (keywords.strings[k][0] & (1u << table)) == 0) continue;
      if (table < MASK_BITS && m->starts[table] == m->starts[ANY_MASK]) continue;  // marked as ANY_MASK
      mark_from(m->starts[table], text, length, 0, wide[table]);
      mark_from(m->starts[table], text, length, 1, wide[table]);
    }
  }
}

// Past this share of the printable triples passing, the sieve's one-by-one
// look-ups cost more than the gathers it saves (measured on form bodies).
constexpr double MAX_SIEVE_PASS = 0.02;

// An upper bound of the share of printable triples a sieve passes: per
// bucket, the product of the bytes passing at each place.
double printable_pass_share(const StartSieve& sieve) {
  double passing = 0;
  for (int bucket = 0; bucket < 8; ++bucket) {
    double product = 1;
    for (int place = 0; place < 3; ++place) {
      int bytes = 0;
      for (int b = 0x20; b < 0x7F; ++b)
        bytes += (sieve.low[place][b & 15] & sieve.high[place][b >> 4]) >> bucket & 1;
      product *= bytes;
    }
    passing += product;
  }
  return passing / (95.0 * 95.0 * 95.0);
}

// Past this share of the printable quadruples passing, the first-byte sieve
// is not built and the gathers stay. The share is an upper bound over
// uniform text and long lists spread their later bytes over many values, so
// the bound is looser than the eight-bucket sieve's; form text passes far
// less (none of a 10 KB form body with 100 attack keywords, about two
// positions per field with 10,000).
constexpr double MAX_FIRST_BYTE_SIEVE_PASS = 0.1;

// An upper bound of the share of printable quadruples a first-byte sieve
// passes: per bucket, its printable first bytes times the bytes passing at
// each later place.
double printable_pass_share(const FirstByteSieve& sieve) {
  double passing = 0;
  for (int group = 0; group < 8; ++group) {
    for (int bucket = 0; bucket < 8; ++bucket) {
      double product = 0;
      for (int b = 0x20; b < 0x7F; ++b)
        product += sieve.group[b] == group * 16 && (sieve.bucketBit[b] >> bucket & 1);
      for (int place = 0; place < 3 && product > 0; ++place) {
        int bytes = 0;
        for (int b = 0x20; b < 0x7F; ++b)
          bytes +=
              (sieve.low[0][place][group * 16 + (b & 15)] & sieve.high[0][place][group * 16 + (b >> 4)]) >>
                  bucket &
              1;
        product *= bytes;
      }
      passing += product;
    }
  }
  return passing / (95.0 * 95.0 * 95.0 * 95.0);
}

// Where the keywords of each first byte go in the first-byte sieve: `size`
// buckets (1, 2, 4 or 8, in one group) from `base` on, shared out by the
// keyword's second and third bytes in sorted order, so keywords alike share a
// bucket and a byte common in texts (such as '%') does not pass every
// keyword's later bytes. Past 56 common first bytes, buckets are shared.
struct SplitKeys {
  uint32_t pairs[128];         // distinct keys after each first byte
  uint32_t firstPair[128];     // where they start in `sorted`
  uint32_t* sorted = nullptr;  // first byte << 16 | key, sorted and distinct
  ~SplitKeys() { sfree(sorted); }
};

struct BucketPlan {
  uint8_t base[128];
  uint8_t size[128];
  SplitKeys splits[2];  // keys: the second and third bytes; the third and fourth
};

// The key of text t (`length` bytes) in split `split`; false when it is too short to have one.
bool split_key(const unsigned char* t, uint32_t length, int split, uint32_t* key) {
  if (length < static_cast<uint32_t>(3 + split)) return false;
  *key = uint32_t{t[0]} << 16 | uint32_t{t[1 + split]} << 8 | t[2 + split];
  return true;
}

bool in_table(const StringArray& keywords, int bit, uint32_t k) {
  return (bit >= MASK_BITS || (mask_of(keywords, k) & (1u << bit)) != 0) && keywords.lengths[k] >= 2;
}

// False when the guarded heap has no memory, or a keyword of the table
// starts with a byte of 0x80 or above.
bool plan_buckets(const StringArray& keywords, int bit, BucketPlan* plan, int* firstBytes) {
  bool used[128] = {};
  for (int split = 0; split < 2; ++split) {
    SplitKeys& keys = plan->splits[split];
    keys.sorted = static_cast<uint32_t*>(smalloc(size_t{keywords.count} * sizeof(uint32_t) + 1));
    if (keys.sorted == nullptr) return false;
    uint32_t n = 0;
    for (uint32_t k = 0; k < keywords.count; ++k) {
      if (!in_table(keywords, bit, k)) continue;
      const auto* text = reinterpret_cast<const unsigned char*>(keywords.strings[k]) + 1;
      if (text[0] >= 0x80) return false;
      used[text[0]] = true;
      if (split_key(text, keywords.lengths[k] - 1, split, &keys.sorted[n])) ++n;
    }
    std::sort(keys.sorted, keys.sorted + n);
    n = static_cast<uint32_t>(std::unique(keys.sorted, keys.sorted + n) - keys.sorted);
    std::fill(std::begin(keys.pairs), std::end(keys.pairs), 0);
    for (uint32_t j = n; j-- > 0;) {
      const uint32_t first = keys.sorted[j] >> 16;
      ++keys.pairs[first];
      keys.firstPair[first] = j;
    }
  }
  const uint32_t* pairs = plan->splits[0].pairs;
  // Bytes seldom seen in form and query text share the last group's buckets;
  // the others (letters, digits, the form's own separators and escapes) get
  // buckets of their own, and the spare ones go, doubling, a round at a
  // time (every byte to two, then to four...), most keywords first.
  auto common = [](int b) { return std::isalnum(b) != 0 || b == '%' || b == '&' || b == '=' || b == '+'; };
  int order[128];
  int commonBytes = 0, rareBytes = 0;
  for (int b = 0; b < 128; ++b) {
    plan->size[b] = 1;
    if (used[b] && common(b)) order[commonBytes++] = b;
  }
  *firstBytes = commonBytes;
  for (int b = 0; b < 128; ++b) {
    if (used[b] && !common(b)) plan->base[b] = static_cast<uint8_t>(56 + rareBytes++ % 8);
  }
  *firstBytes += rareBytes;
  if (commonBytes > 56) {
    for (int j = 0; j < commonBytes; ++j) plan->base[order[j]] = static_cast<uint8_t>(j % 56);
    return true;
  }
  for (int spare = 56 - commonBytes;;) {
    int best = -1;
    for (int j = 0; j < commonBytes; ++j) {
      const int b = order[j];
      if (plan->size[b] >= 8 || plan->size[b] >= pairs[b] || plan->size[b] > spare) continue;
      if (best < 0 || plan->size[b] < plan->size[best] ||
          (plan->size[b] == plan->size[best] && pairs[b] > pairs[best]))
        best = b;
    }
    if (best < 0) break;
    spare -= plan->size[best];
    plan->size[best] = static_cast<uint8_t>(plan->size[best] * 2);
  }
  // Largest first, each into the first group with room: sizes being powers
  // of two, the seven groups fill without gaps.
  std::stable_sort(order, order + commonBytes, [&](int a, int b) { return plan->size[a] > plan->size[b]; });
  int fill[7] = {};
  for (int j = 0; j < commonBytes; ++j) {
    const int b = order[j];
    int group = 0;
    while (fill[group] + plan->size[b] > 8) ++group;
    plan->base[b] = static_cast<uint8_t>(group * 8 + fill[group]);
    fill[group] += plan->size[b];
  }
  return true;
}

// The bucket bits (in the first byte's group) of keyword text t of `length`
// bytes in split `split`: every bucket of its first byte when it is too short
// for the split's key.
uint8_t bucket_bits(const BucketPlan& plan, const unsigned char* t, uint32_t length, int split) {
  const int first = t[0];
  const int size = plan.size[first];
  const int offset = plan.base[first] % 8;
  uint32_t key = 0;
  if (size == 1 || !split_key(t, length, split, &key))
    return static_cast<uint8_t>(((1u << size) - 1) << offset);
  const SplitKeys& keys = plan.splits[split];
  const uint32_t* from = keys.sorted + keys.firstPair[first];
  const auto rank = static_cast<uint32_t>(std::lower_bound(from, from + keys.pairs[first], key) - from);
  return static_cast<uint8_t>(1u << (offset + rank * size / keys.pairs[first]));
}

// The first-byte sieve of the keywords of one start table into `out`, NULL
// when it cannot or would not help; false when the pool ran out.
bool build_first_byte_sieve(const StringArray& keywords, int bit, PolicyPool* pool,
                            const FirstByteSieve** out) {
  *out = nullptr;
  BucketPlan plan;
  int firstBytes = 0;
  if (!plan_buckets(keywords, bit, &plan, &firstBytes)) return true;
  FirstByteSieve sieve = {};
  for (uint32_t k = 0; k < keywords.count; ++k) {
    if (!in_table(keywords, bit, k)) continue;
    const auto* text = reinterpret_cast<const unsigned char*>(keywords.strings[k]) + 1;
    const uint32_t length = keywords.lengths[k] - 1;
    const int group = plan.base[text[0]] / 8;
    sieve.group[text[0]] = static_cast<uint8_t>(group * 16);
    for (int split = 0; split < 2; ++split) {
      const uint8_t bucket = bucket_bits(plan, text, length, split);
      sieve.bucketBit[text[0]] |= bucket;
      for (uint32_t place = 0; place < 3; ++place) {
        for (int nibble = 0; nibble < 16; ++nibble) {
          // Past the keyword's end every byte passes.
          const bool low = place + 1 >= length || (text[place + 1] & 15) == nibble;
          const bool high = place + 1 >= length || (text[place + 1] >> 4) == nibble;
          if (low) sieve.low[split][place][group * 16 + nibble] |= bucket;
          if (high) sieve.high[split][place][group * 16 + nibble] |= bucket;
        }
      }
    }
  }
  if (firstBytes == 0 || printable_pass_share(sieve) > MAX_FIRST_BYTE_SIEVE_PASS) return true;
  auto* stored = static_cast<FirstByteSieve*>(pool_alloc(sizeof(FirstByteSieve), pool));
  if (stored == nullptr) return false;
  *stored = sieve;
  uint32_t bits = 12;
  while ((size_t{1} << bits) < size_t{8} * keywords.count && bits < 16) ++bits;
  stored->quadShift = 32 - bits;
  stored->quads = static_cast<uint64_t*>(pool_alloc((size_t{1} << bits) / 8, pool));
  if (stored->quads == nullptr) return false;
  for (uint32_t k = 0; k < keywords.count; ++k) {
    if (!in_table(keywords, bit, k)) continue;
    const auto* text = reinterpret_cast<const unsigned char*>(keywords.strings[k]) + 1;
    if (keywords.lengths[k] - 1 < 4) {
      stored->shortFirst[text[0]] = true;
      continue;
    }
    const uint32_t hash =
        quad_hash(text[0] | uint32_t{text[1]} << 8 | uint32_t{text[2]} << 16 | uint32_t{text[3]} << 24,
                  stored->quadShift);
    stored->quads[hash >> 6] |= uint64_t{1} << (hash & 63);
  }
  *out = stored;
  return true;
}

// The sieve of the keywords of one start table (every keyword when `bit` is
// ANY_MASK) into `out`, NULL when it cannot or would not help; false when
// the pool ran out.
bool build_start_sieve(const StringArray& keywords, int bit, PolicyPool* pool, const StartSieve** out) {
  *out = nullptr;
  int bucketOf[256];
  std::fill(std::begin(bucketOf), std::end(bucketOf), -1);
  int firstBytes = 0;
  StartSieve sieve = {};
  for (uint32_t k = 0; k < keywords.count; ++k) {
    if (bit < MASK_BITS && (mask_of(keywords, k) & (1u << bit)) == 0) continue;
    if (keywords.lengths[k] < 4) return true;  // mask byte and fewer than three text bytes
    const auto* text = reinterpret_cast<const unsigned char*>(keywords.strings[k]) + 1;
    if (bucketOf[text[0]] < 0) bucketOf[text[0]] = firstBytes++ % 8;
    const auto bucket = static_cast<uint8_t>(1u << bucketOf[text[0]]);
    for (int place = 0; place < 3; ++place) {
      sieve.low[place][text[place] & 15] |= bucket;
      sieve.high[place][text[place] >> 4] |= bucket;
    }
  }
  if (printable_pass_share(sieve) > MAX_SIEVE_PASS) return true;
  auto* stored = static_cast<StartSieve*>(pool_alloc(sizeof(StartSieve), pool));
  if (stored == nullptr) return false;
  *stored = sieve;
  *out = stored;
  return true;
}

// The sieves of one start table: the first-byte sieve only where the
// eight-bucket one is missing.
bool build_table_sieves(KeywordMatcher* m, const StringArray& keywords, int bit, PolicyPool* pool) {
  m->firstByteSieves[bit] = nullptr;
  if (!build_start_sieve(keywords, bit, pool, &m->sieves[bit])) return false;
  return m->sieves[bit] != nullptr || build_first_byte_sieve(keywords, bit, pool, &m->firstByteSieves[bit]);
}

// Every start table in use gets its sieves; tables shared keep one.
bool build_start_sieves(KeywordMatcher* m, const StringArray& keywords, PolicyPool* pool) {
  if (!build_table_sieves(m, keywords, ANY_MASK, pool)) return false;
  for (int bit = 0; bit < MASK_BITS; ++bit) {
    if (m->starts[bit] == m->starts[ANY_MASK]) {
      m->sieves[bit] = m->sieves[ANY_MASK];
      m->firstByteSieves[bit] = m->firstByteSieves[ANY_MASK];
    } else if (m->starts[bit] == NO_STARTS) {
      m->sieves[bit] = nullptr;
      m->firstByteSieves[bit] = nullptr;
    } else if (!build_table_sieves(m, keywords, bit, pool)) {
      return false;
    }
  }
  return true;
}

// The trie's exact state count: one root plus one state per distinct prefix
// of the keyword texts. Sorted, each text adds the bytes past what it shares
// with the one before. Sizing the table by the summed lengths instead would
// clear (and fault in) many times the rows a list of shared prefixes needs.
// 0 when the guarded heap has no memory for the sort.
size_t count_trie_states(const StringArray& keywords) {
  auto* order = static_cast<uint32_t*>(smalloc(size_t{keywords.count} * sizeof(uint32_t)));
  if (order == nullptr) return 0;
  for (uint32_t k = 0; k < keywords.count; ++k) order[k] = k;
  auto text_of = [&](uint32_t k) {
    const size_t length = keywords.lengths[k] > 0 ? keywords.lengths[k] - 1 : 0;
    return std::string_view(keywords.strings[k] + (length > 0 ? 1 : 0), length);
  };
  std::sort(order, order + keywords.count, [&](uint32_t a, uint32_t b) { return text_of(a) < text_of(b); });
  size_t states = 1;
  std::string_view previous;
  for (uint32_t i = 0; i < keywords.count; ++i) {
    const std::string_view text = text_of(order[i]);
    const size_t shared = static_cast<size_t>(
        std::mismatch(text.begin(), text.begin() + std::min(text.size(), previous.size()), previous.begin())
            .first -
        text.begin());
    states += text.size() - shared;
    previous = text;
  }
  sfree(order);
  return states;
}

bool contains(const char* text, size_t length, const char* needle, size_t needleLength) {
  if (needleLength == 0) return true;
  return needleLength <= length && memmem(text, length, needle, needleLength) != nullptr;
}

inline unsigned marked(const uint64_t* starts, uint32_t triple) {
  const uint32_t bit = triple_hash(triple);
  return static_cast<unsigned>(starts[bit >> 6] >> (bit & 63) & 1);
}

// The first possible start at or after i (length when none). Blocks look at
// i + 1, i + 3, ... i + 15, each for a start there or just before it.
size_t next_start_scalar(const uint64_t* starts, const unsigned char* bytes, size_t i, size_t length) {
  for (; i + 19 <= length; i += 16) {
    unsigned hits = 0;
    for (unsigned j = 0; j < 8; ++j) hits |= marked(starts, triple_at(bytes + i + 1 + 2 * j)) << j;
    if (hits != 0) return i + 2 * static_cast<size_t>(std::countr_zero(hits));
  }
  // The tables mark every keyword's first triple, so they serve position by position too.
  for (; i + 2 < length; ++i) {
    if (marked(starts, bytes[i] | uint32_t{bytes[i + 1]} << 8 | uint32_t{bytes[i + 2]} << 16) != 0) return i;
  }
  return i;
}

#if defined(__x86_64__)
// The same blocks, their eight triples hashed and looked up at once (one
// gather); the answer is the scalar one. The tail goes to the scalar scan.
__attribute__((target("avx2"))) size_t next_start_avx2(const uint64_t* starts, const unsigned char* bytes,
                                                       size_t i, size_t length) {
  // Each 128-bit lane makes four triples from bytes 0-2, 2-4, 4-6 and 6-8 of
  // its sixteen: the low lane from i + 1, the high one from i + 9.
  const __m256i pick = _mm256_setr_epi8(0, 1, 2, -1, 2, 3, 4, -1, 4, 5, 6, -1, 6, 7, 8, -1,  //
                                        0, 1, 2, -1, 2, 3, 4, -1, 4, 5, 6, -1, 6, 7, 8, -1);
  const __m256i golden = _mm256_set1_epi32(static_cast<int>(0x9E3779B1u));
  const __m256i low5 = _mm256_set1_epi32(31);
  const auto* words = reinterpret_cast<const int*>(starts);  // the same bits as 32-bit words
  static_assert(std::endian::native == std::endian::little);
  for (; i + 25 <= length; i += 16) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 1));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 9));
    const __m256i triples =
        _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), pick);
    const __m256i hash = _mm256_srli_epi32(_mm256_mullo_epi32(triples, golden), 32 - START_HASH_BITS);
    const __m256i word = _mm256_i32gather_epi32(words, _mm256_srli_epi32(hash, 5), 4);
    const __m256i bit = _mm256_slli_epi32(_mm256_srlv_epi32(word, _mm256_and_si256(hash, low5)), 31);
    const auto hits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(bit)));
    if (hits != 0) return i + 2 * static_cast<size_t>(std::countr_zero(hits));
  }
  return next_start_scalar(starts, bytes, i, length);
}

__attribute__((target("avx2"))) inline __m256i nibble_table(const uint8_t* nibbles) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nibbles)));
}

// Per byte of v, the buckets its low and its high nibble both have.
__attribute__((target("avx2"))) inline __m256i buckets(__m256i v, __m256i low, __m256i high) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i lows = _mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble));
  const __m256i highs = _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
  return _mm256_and_si256(lows, highs);
}

// The sieve on 32 positions at once (each with the two bytes after it); the
// positions it passes are looked up one by one in the start table, for a
// keyword starting right there. The tail goes to the scalar scan.
__attribute__((target("avx2"))) size_t next_start_sieve_avx2(const StartSieve& sieve, const uint64_t* starts,
                                                             const unsigned char* bytes, size_t i,
                                                             size_t length) {
  __m256i low[3], high[3];
  for (int place = 0; place < 3; ++place) {
    low[place] = nibble_table(sieve.low[place]);
    high[place] = nibble_table(sieve.high[place]);
  }
  // 36: the last position's triple reads four bytes from it.
  for (; i + 36 <= length; i += 32) {
    __m256i common = _mm256_set1_epi8(-1);
    for (int place = 0; place < 3; ++place) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + place));
      common = _mm256_and_si256(common, buckets(v, low[place], high[place]));
    }
    auto passed =
        ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(common, _mm256_setzero_si256())));
    for (; passed != 0; passed &= passed - 1) {
      const size_t at = i + static_cast<size_t>(std::countr_zero(passed));
      if (marked(starts, triple_at(bytes + at)) != 0) return at;
    }
  }
  return next_start_scalar(starts, bytes, i, length);
}

// The sieve on 16 positions at once, for processors (or caps) without AVX2.
__attribute__((target("ssse3"))) size_t next_start_sieve_ssse3(const StartSieve& sieve,
                                                               const uint64_t* starts,
                                                               const unsigned char* bytes, size_t i,
                                                               size_t length) {
  __m128i low[3], high[3];
  for (int place = 0; place < 3; ++place) {
    low[place] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sieve.low[place]));
    high[place] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sieve.high[place]));
  }
  const __m128i nibble = _mm_set1_epi8(0x0F);
  // 20: the last position's triple reads four bytes from it.
  for (; i + 20 <= length; i += 16) {
    __m128i common = _mm_set1_epi8(-1);
    for (int place = 0; place < 3; ++place) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + place));
      const __m128i lows = _mm_shuffle_epi8(low[place], _mm_and_si128(v, nibble));
      const __m128i highs = _mm_shuffle_epi8(high[place], _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
      common = _mm_and_si128(common, _mm_and_si128(lows, highs));
    }
    auto passed =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(common, _mm_setzero_si128()))) ^ 0xFFFFu;
    for (; passed != 0; passed &= passed - 1) {
      const size_t at = i + static_cast<size_t>(std::countr_zero(passed));
      if (marked(starts, triple_at(bytes + at)) != 0) return at;
    }
  }
  return next_start_scalar(starts, bytes, i, length);
}

// With an all-ones mask: g++ 12 warns about the unmasked broadcast's undefined source.
__attribute__((target("avx512bw"))) inline __m512i nibble_table_512(const uint8_t* nibbles) {
  return _mm512_maskz_broadcast_i32x4(~__mmask16{0},
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(nibbles)));
}

// The same sieve on 64 positions at once; the tail goes to the AVX2 sieve.
__attribute__((target("avx512bw"))) size_t next_start_sieve_avx512(const StartSieve& sieve,
                                                                   const uint64_t* starts,
                                                                   const unsigned char* bytes, size_t i,
                                                                   size_t length) {
  __m512i low[3], high[3];
  for (int place = 0; place < 3; ++place) {
    low[place] = nibble_table_512(sieve.low[place]);
    high[place] = nibble_table_512(sieve.high[place]);
  }
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  // 68: the last position's triple reads four bytes from it.
  for (; i + 68 <= length; i += 64) {
    __m512i common = _mm512_set1_epi8(-1);
    for (int place = 0; place < 3; ++place) {
      const __m512i v = _mm512_loadu_si512(bytes + i + place);
      const __m512i lows = _mm512_shuffle_epi8(low[place], _mm512_and_si512(v, nibble));
      const __m512i highs =
          _mm512_shuffle_epi8(high[place], _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble));
      common = _mm512_and_si512(common, _mm512_and_si512(lows, highs));
    }
    for (uint64_t passed = _mm512_test_epi8_mask(common, common); passed != 0; passed &= passed - 1) {
      const size_t at = i + static_cast<size_t>(std::countr_zero(passed));
      if (marked(starts, triple_at(bytes + at)) != 0) return at;
    }
  }
  return next_start_sieve_avx2(sieve, starts, bytes, i, length);
}

#define VG_FIRST_BYTE_SIEVE __attribute__((target("avx512f,avx512bw,avx512vbmi")))

VG_FIRST_BYTE_SIEVE inline __m512i table_half(const uint8_t* table, int half) {
  return _mm512_loadu_si512(table + 64 * half);
}

// The first-byte sieve on 64 positions at once (each with the three bytes
// after it); the positions it passes are looked up one by one (`quads`,
// `shortFirst`). The tail goes to the scalar scan.
VG_FIRST_BYTE_SIEVE size_t next_start_first_byte_sieve(const FirstByteSieve& sieve, const uint64_t* starts,
                                                       const unsigned char* bytes, size_t i, size_t length) {
  static_assert(std::endian::native == std::endian::little);
  const __m512i bitLow = table_half(sieve.bucketBit, 0), bitHigh = table_half(sieve.bucketBit, 1);
  const __m512i groupLow = table_half(sieve.group, 0), groupHigh = table_half(sieve.group, 1);
  __m512i low[2][3][2], high[2][3][2];
  for (int split = 0; split < 2; ++split) {
    for (int place = 0; place < 3; ++place) {
      for (int half = 0; half < 2; ++half) {
        low[split][place][half] = table_half(sieve.low[split][place], half);
        high[split][place][half] = table_half(sieve.high[split][place], half);
      }
    }
  }
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  // 68: four bytes read from each of the 64 positions.
  for (; i + 68 <= length; i += 64) {
    const __m512i first = _mm512_loadu_si512(bytes + i);
    const __m512i buckets = _mm512_permutex2var_epi8(bitLow, first, bitHigh);
    const __m512i group = _mm512_permutex2var_epi8(groupLow, first, groupHigh);
    __m512i common[2] = {buckets, buckets};
    for (int place = 0; place < 3; ++place) {
      const __m512i v = _mm512_loadu_si512(bytes + i + 1 + place);
      const __m512i lowIndex = _mm512_or_si512(group, _mm512_and_si512(v, nibble));
      const __m512i highIndex = _mm512_or_si512(group, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble));
      for (int split = 0; split < 2; ++split) {
        const __m512i lows = _mm512_permutex2var_epi8(low[split][place][0], lowIndex, low[split][place][1]);
        const __m512i highs =
            _mm512_permutex2var_epi8(high[split][place][0], highIndex, high[split][place][1]);
        common[split] = _mm512_and_si512(common[split], _mm512_and_si512(lows, highs));
      }
    }
    // A first byte of 0x80 or above starts no keyword here; the look-ups saw its low seven bits.
    uint64_t passed = _mm512_test_epi8_mask(common[0], common[0]) &
                      _mm512_test_epi8_mask(common[1], common[1]) & ~_mm512_movepi8_mask(first);
    for (; passed != 0; passed &= passed - 1) {
      const size_t at = i + static_cast<size_t>(std::countr_zero(passed));
      uint32_t quad;
      std::memcpy(&quad, bytes + at, sizeof quad);
      const uint32_t hash = quad_hash(quad, sieve.quadShift);
      if ((sieve.quads[hash >> 6] >> (hash & 63) & 1) != 0 || sieve.shortFirst[bytes[at]]) return at;
    }
  }
  return next_start_scalar(starts, bytes, i, length);
}
#endif

// The start table of the searched mask bits and its sieves (either may be NULL).
struct TableScan {
  const uint64_t* starts;
  const StartSieve* sieve;
  const FirstByteSieve* firstByteSieve;
};
using NextStart = size_t (*)(const TableScan&, const unsigned char*, size_t, size_t);

NextStart next_start_of(StartScan scan, const TableScan& table) {
#if defined(__x86_64__)
  const bool sieve = table.sieve != nullptr;
  if (scan == StartScan::FIRST_BYTE_SIEVE_VBMI && table.firstByteSieve != nullptr) {
    return [](const TableScan& t, const unsigned char* bytes, size_t i, size_t length) {
      return next_start_first_byte_sieve(*t.firstByteSieve, t.starts, bytes, i, length);
    };
  }
  if ((scan == StartScan::SIEVE_AVX512 || scan == StartScan::FIRST_BYTE_SIEVE_VBMI) && sieve) {
    return [](const TableScan& t, const unsigned char* bytes, size_t i, size_t length) {
      return next_start_sieve_avx512(*t.sieve, t.starts, bytes, i, length);
    };
  }
  if (scan == StartScan::SIEVE_AVX2 && sieve) {
    return [](const TableScan& t, const unsigned char* bytes, size_t i, size_t length) {
      return next_start_sieve_avx2(*t.sieve, t.starts, bytes, i, length);
    };
  }
  if (scan == StartScan::SIEVE_SSSE3 && sieve) {
    return [](const TableScan& t, const unsigned char* bytes, size_t i, size_t length) {
      return next_start_sieve_ssse3(*t.sieve, t.starts, bytes, i, length);
    };
  }
  if (scan == StartScan::AVX2 || scan == StartScan::SIEVE_AVX2 || scan == StartScan::SIEVE_AVX512 ||
      scan == StartScan::FIRST_BYTE_SIEVE_VBMI) {
    return [](const TableScan& t, const unsigned char* bytes, size_t i, size_t length) {
      return next_start_avx2(t.starts, bytes, i, length);
    };
  }
#endif
  (void)scan;
  (void)table;
  return [](const TableScan& t, const unsigned char* bytes, size_t i, size_t length) {
    return next_start_scalar(t.starts, bytes, i, length);
  };
}

// The vector width each scan needs the cap to allow.
VectorCap width_of(StartScan scan) {
  switch (scan) {
    case StartScan::FIRST_BYTE_SIEVE_VBMI:
    case StartScan::SIEVE_AVX512:
      return VectorCap::AVX512;
    case StartScan::SIEVE_AVX2:
    case StartScan::AVX2:
      return VectorCap::AVX2;
    case StartScan::SIEVE_SSSE3:
      return VectorCap::SSE2;
    case StartScan::SCALAR:
      break;
  }
  return VectorCap::SCALAR;
}

StartScan best_start_scan() {
  static const StartScan best = [] {
    for (StartScan scan : {StartScan::FIRST_BYTE_SIEVE_VBMI, StartScan::SIEVE_AVX512, StartScan::SIEVE_AVX2,
                           StartScan::SIEVE_SSSE3}) {
      if (start_scan_supported(scan) && vector_cap_allows(width_of(scan))) return scan;
    }
    return StartScan::SCALAR;
  }();
  return best;
}

}  // namespace

StartScan chosen_start_scan() { return best_start_scan(); }

bool start_scan_supported(StartScan scan) {
#if defined(__x86_64__)
  if (scan == StartScan::AVX2 || scan == StartScan::SIEVE_AVX2) return __builtin_cpu_supports("avx2");
  if (scan == StartScan::SIEVE_AVX512)
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx2");
  if (scan == StartScan::FIRST_BYTE_SIEVE_VBMI)
    return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx2");
  if (scan == StartScan::SIEVE_SSSE3) return __builtin_cpu_supports("ssse3");
#endif
  return scan == StartScan::SCALAR;
}

KeywordMatcher* build_keyword_matcher(const StringArray& keywords, PolicyPool* pool) {
  if (keywords.count == 0 || keywords.strings == nullptr) return nullptr;
  const size_t states = count_trie_states(keywords);
  if (states == 0) return nullptr;

  auto* m = static_cast<KeywordMatcher*>(pool_alloc(sizeof(KeywordMatcher), pool));
  if (m == nullptr) return nullptr;
  assign_classes(m, keywords);
  m->rows = static_cast<uint32_t*>(pool_alloc(states * m->stride * sizeof(uint32_t), pool));
  BuildScratch scratch;
  if (m->rows == nullptr || !scratch.allocate(states)) return nullptr;
  std::memset(scratch.own, 0xFF, states * sizeof(uint32_t));

  if (!allocate_start_tables(m, keywords, pool)) return nullptr;
  insert_keywords(m, keywords, scratch.own);
  complete_automaton(m, keywords, scratch);
  mark_starts(m, keywords);
  if (!build_start_sieves(m, keywords, pool)) return nullptr;
  for (int bit = 0; bit < MASK_BITS; ++bit) {
    m->firstWithBit[bit] = NO_KEYWORD;
    for (uint32_t k = 0; k < keywords.count; ++k) {
      if ((mask_of(keywords, k) & (1u << bit)) != 0) {
        m->firstWithBit[bit] = k;
        break;
      }
    }
  }
  return m;
}

int find_first_keyword_plain(const StringArray& keywords, uint8_t partMask, const char* text, size_t length,
                             uint32_t before) {
  if (text == nullptr) return -1;
  const uint32_t limit = before < keywords.count ? before : keywords.count;
  for (uint32_t k = 0; k < limit; ++k) {
    if ((mask_of(keywords, k) & partMask) == 0 || keywords.lengths[k] == 0) continue;
    if (contains(text, length, keywords.strings[k] + 1, keywords.lengths[k] - 1)) return static_cast<int>(k);
  }
  return -1;
}

int find_first_keyword(const KeywordMatcher* m, const StringArray& keywords, uint8_t partMask,
                       const char* text, size_t length, uint32_t before) {
  return find_first_keyword_with(best_start_scan(), m, keywords, partMask, text, length, before);
}

int find_first_keyword_with(StartScan scan, const KeywordMatcher* m, const StringArray& keywords,
                            uint8_t partMask, const char* text, size_t length, uint32_t before) {
  if (text == nullptr) return -1;
  if (m == nullptr) return find_first_keyword_plain(keywords, partMask, text, length, before);
  const uint32_t limit = before < keywords.count ? before : keywords.count;

  int bits[MASK_BITS];
  int bitCount = 0;
  uint32_t floor = NO_KEYWORD;  // nothing can beat this one: stop when found
  for (int bit = 0; bit < MASK_BITS; ++bit) {
    if ((partMask & (1u << bit)) == 0 || m->firstWithBit[bit] == NO_KEYWORD) continue;
    bits[bitCount++] = bit;
    if (m->firstWithBit[bit] < floor) floor = m->firstWithBit[bit];
  }
  if (bitCount == 0 || floor >= limit) return -1;

  const uint32_t* rows = m->rows;
  const uint32_t outputs = m->classCount;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  uint32_t best = limit;
  auto take = [&](uint32_t state) {
    for (int i = 0; i < bitCount; ++i) {
      const uint32_t k = rows[state + outputs + bits[i]];
      if (k < best) best = k;
    }
  };
  take(0);  // an empty keyword occurs in every text

  const int table = bitCount == 1 ? bits[0] : ANY_MASK;
  const TableScan tableScan = {m->starts[table], m->sieves[table], m->firstByteSieves[table]};
  const uint32_t shallow = outputs + MASK_BITS;
  const NextStart next_start = next_start_of(scan, tableScan);
  size_t i = 0;
  while (i < length && best != floor) {
    i = next_start(tableScan, bytes, i, length);
    if (i >= length) break;
    // From the root at i, at least two bytes, until back at depth 1: the
    // state then depends on the last byte alone, so the search goes on from
    // that byte as if from the root.
    uint32_t state = 0;
    const size_t from = i;
    for (;;) {
      state = rows[state + m->classOf[bytes[i]]];
      take(state);
      ++i;
      if (i >= length || best == floor) break;
      if (i - from >= 2 && rows[state + shallow] != 0) {
        --i;
        break;
      }
    }
  }
  return best < limit ? static_cast<int>(best) : -1;
}
