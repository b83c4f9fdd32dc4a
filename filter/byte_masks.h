// Which of up to 64 bytes of a text are of interest, as one bit per byte:
// either of two values (the separators of the variable rule, which a form
// body has every few bytes), each of two values apart, block after block, or
// a range of values (the high-bit scan).
#pragma once
#include <cstddef>
#include <cstdint>

#include "filter/vector_cap.h"

// The instruction sets the search can use; every one gives the same mask.
enum class MaskWidth { SCALAR, SSE2, AVX2, AVX512 };

bool mask_width_supported(MaskWidth width);
// The widest this processor supports under the vector cap.
MaskWidth best_mask_width();
// The cap at or above which a width may be taken.
VectorCap cap_of(MaskWidth width);

// Bit i set when text[i] is `a` or `b`, for i < count (count <= 64); only
// text[0, count) is read.
using BytePairMask = uint64_t (*)(const char* text, size_t count, char a, char b);
// The search of a supported width.
BytePairMask byte_pair_mask(MaskWidth width);

// The masks of `a` and of `b` apart, for text[0, count) in blocks of 64:
// block k's in aMasks[k] and bMasks[k], the last one short when count is not
// a multiple of 64; (count + 63) / 64 of each are written and only
// text[0, count) is read. One call covers many blocks, so a walk over the
// masks pays no call per block.
using BlockPairMasks = void (*)(const char* text, size_t count, char a, char b, uint64_t* aMasks,
                                uint64_t* bMasks);
BlockPairMasks block_pair_masks(MaskWidth width);

// Bit i set when low <= text[i] <= high (unsigned bytes), for i < count
// (count <= 64); only text[0, count) is read.
using ByteRangeMask = uint64_t (*)(const char* text, size_t count, uint8_t low, uint8_t high);
ByteRangeMask byte_range_mask(MaskWidth width);

// The last position i < count with low <= text[i] <= high, -1 when there is
// none: the range masks from the end, 64 bytes at a time.
using LastInRange = ptrdiff_t (*)(const char* text, size_t count, uint8_t low, uint8_t high);
LastInRange last_in_range(MaskWidth width);
