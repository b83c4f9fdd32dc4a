// The widest instruction set the filter's scans may use. Every scan that
// picks a vector path by the processor asks here too, so one environment
// variable, VEYRGUARD_VECTOR_CAP (avx2, sse2 or scalar), read once, runs the
// narrower paths on a wide processor: to test them and to measure them.
#pragma once

// Ordered from narrowest to widest; AVX512 is no cap at all.
enum class VectorCap { SCALAR, SSE2, AVX2, AVX512 };

// The variable's value as a cap: AVX512 when it is unset or empty, and
// AVX512 with `known` false when it names no cap.
struct ParsedVectorCap {
  VectorCap cap;
  bool known;
};
ParsedVectorCap parse_vector_cap(const char* value);

// VEYRGUARD_VECTOR_CAP now; a value that names no cap is reported on stderr
// and the paths are not capped.
VectorCap read_vector_cap();

// The cap in force: read_vector_cap() as the filter was loaded, so a bad
// value is reported once.
VectorCap vector_cap();

// Whether a scan may use `width`; the processor must support it too.
inline bool vector_cap_allows(VectorCap width) { return width <= vector_cap(); }

// For the SSE2 loops written inline: their tests cost one load after the
// first call.
inline bool sse2_allowed() {
  static const bool allowed = vector_cap_allows(VectorCap::SSE2);
  return allowed;
}
