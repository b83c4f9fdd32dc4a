// Cycles among the parent keys of [url] entries, found in one walk over them.
#include "filter/url_parents.h"

#include <cstddef>

std::vector<bool> entries_in_parent_cycles(const std::vector<int64_t>& parents) {
  const size_t count = parents.size();
  std::vector<bool> inCycle(count, false);
  // 0: not seen; 1: on the chain being walked; 2: its chain is known.
  std::vector<unsigned char> state(count, 0);
  std::vector<size_t> chain;
  auto next = [&](size_t key) -> size_t {
    const int64_t parent = parents[key];
    return parent >= 1 && static_cast<uint64_t>(parent) < count ? static_cast<size_t>(parent) : 0;
  };
  for (size_t start = 1; start < count; ++start) {
    if (state[start] != 0) continue;
    chain.clear();
    size_t key = start;
    while (key != 0 && state[key] == 0) {
      state[key] = 1;
      chain.push_back(key);
      key = next(key);
    }
    // Back at an entry of this very chain: it and the entries after it form the cycle.
    if (key != 0 && state[key] == 1) {
      for (size_t i = chain.size(); i-- > 0;) {
        inCycle[chain[i]] = true;
        if (chain[i] == key) break;
      }
    }
    for (size_t walked : chain) state[walked] = 2;
  }
  return inCycle;
}
