// Upper-casing of long texts (a request body) with the widest vectors the
// processor has; short texts keep the inline loop of text_ops.h.
#pragma once
#include <cstddef>

#include "filter/byte_masks.h"

// The same as upper_case(), chosen once for this processor.
void upper_case_long(char* text, size_t length);

// The same with the instruction set of `width` (supported by this processor).
void upper_case_with(MaskWidth width, char* text, size_t length);
