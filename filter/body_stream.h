// How a request body reaches the post-data checks over several raw-data
// reads: chunk framing taken off as it arrives, the bytes each read keeps for
// the next, and where decoding a form body may start again.
#pragma once
#include <cstdint>

#include "filter/variable_rule.h"

// Follows "Transfer-Encoding: chunked" framing across reads.
struct ChunkDecoder {
  uint8_t state;
  uint8_t sawDigit;  // the size line has a digit
  uint8_t trailerLineEmpty;
  uint64_t remaining;  // data bytes left in the current chunk
};

struct BodyStream {
  ChunkDecoder chunks;
  uint8_t chunked;          // the head declared a chunked body
  uint32_t seen;            // leading bytes of the body buffer an earlier read checked
  uint32_t decodeFrom;      // where decoding starts: an escape boundary, or BODY_OFFSET_UNKNOWN
  uint32_t decodedUpTo;     // bytes of the body buffer earlier reads decoded in whole escapes
  VariablePiece pieces[2];  // the variable rule on the body as sent [0] and decoded [1]
};

constexpr uint32_t BODY_OFFSET_UNKNOWN = UINT32_MAX;

// True when the upper-cased header block declares a chunked body.
bool declares_chunked(const char* headers);

// A fresh stream for a body that starts now.
void body_stream_start(BodyStream* stream, const char* headers);

// Takes the chunk framing off data[0, length) in place; returns how many body
// bytes are left at its start. Framing that does not parse hands the rest on
// as it came (the web server refuses such a request in any case).
uint32_t dechunk(ChunkDecoder* decoder, char* data, uint32_t length);

// How many bytes of the body buffer a read keeps for the next: enough for a
// keyword split across the reads, also when every byte of it came escaped
// (three bytes each), plus a cut escape.
uint32_t body_overlap(uint32_t longestKeyword, uint32_t bufferLength);

// The buffer lost its first `dropped` bytes and kept `kept`.
void body_stream_shift(BodyStream* stream, uint32_t dropped, uint32_t kept);

// Where decoding of the (upper-cased) buffer may start: the known escape
// boundary, or the first one from the third byte on.
uint32_t decode_start(const BodyStream* stream, const char* text, uint32_t length);

// Decoded bytes that text[from, to) of a text of `length` bytes yields
// (`from` and `to` both escape boundaries).
uint32_t decoded_length(const char* text, uint32_t length, uint32_t from, uint32_t to);

// Bytes at the end of the text that a decoder leaves for later: a '%' with
// fewer than two bytes after it.
uint32_t cut_escape_length(const char* text, uint32_t length);
