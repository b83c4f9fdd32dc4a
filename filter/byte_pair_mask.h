// Where either of two byte values occurs in up to 64 bytes of a text, as one
// bit per byte: the separator search of the variable rule, which a form body
// keeps busy (a separator every few bytes).
#pragma once
#include <cstddef>
#include <cstdint>

// The instruction sets the search can use; every one gives the same mask.
enum class MaskWidth { SCALAR, SSE2, AVX2, AVX512 };

bool mask_width_supported(MaskWidth width);
// The widest this processor supports.
MaskWidth best_mask_width();

// Bit i set when text[i] is `a` or `b`, for i < count (count <= 64); only
// text[0, count) is read.
using BytePairMask = uint64_t (*)(const char* text, size_t count, char a, char b);
// The search of a supported width.
BytePairMask byte_pair_mask(MaskWidth width);
