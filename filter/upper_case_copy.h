// Copying a text with its ASCII letters upper-cased in one pass: what a copy
// and then upper_case() leave, without going over the bytes twice (the
// request record's copies of the server's variables, the header block the
// largest of them).
#pragma once
#include <cstddef>

#include "filter/byte_masks.h"

// to[0, length) = from[0, length) upper-cased; the two do not overlap.
void upper_case_copy(char* to, const char* from, size_t length);

// The same with the instruction set of `width` (supported by this processor).
void upper_case_copy_with(MaskWidth width, char* to, const char* from, size_t length);
