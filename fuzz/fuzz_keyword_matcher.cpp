// Every keyword start scan this processor has gives the plain in-order
// search's answer. The input picks how many attack keywords begin the list
// (none, or enough that the long-list sieve is built), then its own keywords
// and masks, then the text, the searched mask and the limit.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "filter/keyword_matcher.h"
#include "filter/tests/attack_keywords.h"
#include "filter/tests/policy_builder.h"

namespace {

const std::vector<testpolicy::AttackKeyword>& attack_list() {
  static const std::vector<testpolicy::AttackKeyword> list = testpolicy::attack_keywords(400);
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  testpolicy::PolicyBuilder policy;
  PolicyList list{};
  const size_t attacks = std::vector<size_t>{0, 40, 400}[input.ConsumeIntegralInRange<size_t>(0, 2)];
  for (size_t k = 0; k < attacks; ++k)
    keyword_add(attack_list()[k].text.c_str(), attack_list()[k].mask, &list, policy.pool());
  const size_t own = input.ConsumeIntegralInRange<size_t>(attacks == 0 ? 1 : 0, 24);
  for (size_t k = 0; k < own; ++k) {
    std::string text = input.ConsumeRandomLengthString(12);
    text.resize(std::char_traits<char>::length(text.c_str()));  // keyword texts are C strings
    if (text.empty()) text = "A";
    keyword_add(text.c_str(), input.ConsumeIntegral<uint8_t>(), &list, policy.pool());
  }
  StringArray keywords{};
  list_to_array(&list, &keywords, policy.pool());
  const KeywordMatcher* matcher = build_keyword_matcher(keywords, policy.pool());
  if (matcher == nullptr) std::abort();
  // Callers search for the four parts' bits only; keyword masks may hold any bits.
  const auto mask = static_cast<uint8_t>(input.ConsumeIntegral<uint8_t>() &
                                         (MASK_URL | MASK_QUERY | MASK_HEADERS | MASK_POST));
  const uint32_t before = input.ConsumeIntegralInRange<uint32_t>(0, keywords.count);
  // Exactly the text, so a read past it faults under ASan.
  const std::vector<uint8_t> bytes = input.ConsumeRemainingBytes<uint8_t>();
  const std::vector<char> text(bytes.begin(), bytes.end());
  const int expected = find_first_keyword_plain(keywords, mask, text.data(), text.size(), before);
  for (StartScan scan : {StartScan::SCALAR, StartScan::AVX2, StartScan::SIEVE_SSSE3, StartScan::SIEVE_AVX2,
                         StartScan::SIEVE_AVX512, StartScan::FIRST_BYTE_SIEVE_VBMI}) {
    if (!start_scan_supported(scan)) continue;
    const int found =
        find_first_keyword_with(scan, matcher, keywords, mask, text.data(), text.size(), before);
    if (found != expected) {
      std::fprintf(stderr,
                   "scan %d found keyword %d, the plain search %d (mask %d, %u keywords, text of %zu)\n",
                   static_cast<int>(scan), found, expected, mask, keywords.count, text.size());
      std::abort();
    }
  }
  return 0;
}
