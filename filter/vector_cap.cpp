/*
 * Turns an environment variable into a cap once, on the first vector_cap call or at the latest
 * when this file's statics are initialized; later calls return the stored value, whatever the
 * variable holds by then.
 */
#include "filter/vector_cap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

ParsedVectorCap parse_vector_cap(const char* value) {
  if (value == nullptr || *value == '\0') return {VectorCap::AVX512, true};
  if (std::strcmp(value, "avx2") == 0) return {VectorCap::AVX2, true};
  if (std::strcmp(value, "sse2") == 0) return {VectorCap::SSE2, true};
  if (std::strcmp(value, "scalar") == 0) return {VectorCap::SCALAR, true};
  return {VectorCap::AVX512, false};
}

VectorCap read_vector_cap() {
  const char* value = std::getenv("VEYRGUARD_VECTOR_CAP");
  const ParsedVectorCap parsed = parse_vector_cap(value);
  // A null value parses as known, so the %s below never receives a null pointer.
  if (!parsed.known) {
    std::fprintf(
        stderr,
        "Veyrguard: VEYRGUARD_VECTOR_CAP=\"%.40s\" is not avx2, sse2 or scalar; the vector paths are "
        "not capped\n",
        value);
  }
  return parsed.cap;
}

VectorCap vector_cap() {
  // Being local, it is initialized on first use, so a static initializer elsewhere that runs
  // before capAtLoad still gets the parsed cap.
  static const VectorCap cap = read_vector_cap();
  return cap;
}

namespace {
// Read when the filter is loaded, so a bad value shows at start.
[[maybe_unused]] const VectorCap capAtLoad = vector_cap();
}  // namespace
