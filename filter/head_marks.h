// Where the head rules look next: the first byte at or after a position that
// ends or breaks a line ('\0', '\r', '\n'), and, while a line's name has not
// ended, also ':' and '='. A header value is mostly a long run of other bytes
// (a cookie of kilobytes with an '=' every few bytes), so once its name has
// ended only the line's end is looked for, 32 bytes at a time.
#pragma once
#include <cstdint>

#include "filter/byte_masks.h"

// The first i in [from, length) with data[i] one of '\0', '\r', '\n' (and,
// with `nameMarks`, ':' or '='); `length` when there is none. Only
// data[0, length) is read (a last block may begin before `from`).
using NextHeadMark = uint32_t (*)(const char* data, uint32_t from, uint32_t length, bool nameMarks);

// The search of a width this processor supports; every width gives the same answer.
NextHeadMark next_head_mark_of(MaskWidth width);
// The widest under the vector cap.
NextHeadMark next_head_mark();
