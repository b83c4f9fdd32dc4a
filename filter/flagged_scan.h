// The last byte of a text whose value a 256-entry table flags, found with
// vector table look-ups when the flagged values are not one contiguous range:
// the cost is the same for every shape of the table (the demo's header table,
// 1-8, 11-12, 14-31 and 127-255, holds every printable byte in its range, so a
// range test alone would stop at each of them).
#pragma once
#include <cstddef>
#include <cstdint>

#include "filter/byte_masks.h"

// The last position i < count with flags[text[i]] != 0, -1 when there is none.
// Only text[0, count) is read. Every width gives the same answer; a width
// the processor lacks is not to be asked for (mask_width_supported).
ptrdiff_t last_flagged_byte(const uint8_t* flags, const unsigned char* text, size_t count, MaskWidth width);
