// The copying percent-decoder's ways through a text: the portable one
// (sixteen-byte SSE2 steps where there is SSE2, a byte at a time otherwise),
// and 32-byte AVX2 or 64-byte AVX-512 blocks that decode every escape of a
// block at once.
// Each gives the same copy, length and report; the filter takes the widest
// the processor has, tests may choose.
#pragma once
#include <cstdint>

#include "platform/isapi.h"

enum class CopyDecoder { PORTABLE, AVX2, AVX512 };

bool copy_decoder_supported(CopyDecoder decoder);
// The way decode_upper_cased_copy takes: the widest supported within the
// vector cap (vector_cap.h).
CopyDecoder chosen_copy_decoder();

// decode_upper_cased_copy (request_record.h) the given way, which must be
// supported.
int decode_upper_cased_copy_with(CopyDecoder decoder, HTTP_FILTER_CONTEXT* pfc, const char* text,
                                 uint32_t length, char* copy);
