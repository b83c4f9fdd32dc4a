// The body of a request over its raw-data reads: chunk framing, the overlap
// kept between reads, and the escape boundaries where decoding may restart.
#include "filter/body_stream.h"

#include <cstring>

namespace {

enum ChunkState : uint8_t {
  CHUNK_SIZE = 0,  // a zeroed decoder starts at the first size line
  CHUNK_EXTENSION,
  CHUNK_SIZE_LF,
  CHUNK_DATA,
  CHUNK_DATA_CR,
  CHUNK_DATA_LF,
  CHUNK_TRAILER,
  CHUNK_TRAILER_LF,
  CHUNK_DONE,
  CHUNK_UNFRAMED,  // framing broken: the rest passes as it came
};

int chunk_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An escape's digits, as the decoder reads them (the text is upper-cased).
bool escape_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool escape_at(const char* text, uint32_t at, uint32_t length) {
  return at + 2 < length && text[at] == '%' && escape_digit(text[at + 1]) && escape_digit(text[at + 2]);
}

// After a size line: data, or the trailer after the last chunk.
ChunkState after_size_line(const ChunkDecoder* decoder) {
  if (decoder->sawDigit == 0) return CHUNK_UNFRAMED;
  return decoder->remaining == 0 ? CHUNK_TRAILER : CHUNK_DATA;
}

}  // namespace

bool declares_chunked(const char* headers) {
  static const char NAME[] = "TRANSFER-ENCODING:";
  if (headers == nullptr) return false;
  for (const char* line = headers; *line != '\0';) {
    const char* end = std::strchr(line, '\n');
    const size_t length = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
    if (length >= sizeof NAME - 1 && std::memcmp(line, NAME, sizeof NAME - 1) == 0 &&
        memmem(line, length, "CHUNKED", 7) != nullptr) {
      return true;
    }
    if (end == nullptr) break;
    line = end + 1;
  }
  return false;
}

void body_stream_start(BodyStream* stream, const char* headers) {
  *stream = BodyStream{};
  stream->chunked = declares_chunked(headers) ? 1 : 0;
}

uint32_t dechunk(ChunkDecoder* decoder, char* data, uint32_t length) {
  uint32_t write = 0;
  uint32_t read = 0;
  while (read < length) {
    const char c = data[read];
    switch (decoder->state) {
      case CHUNK_DATA: {
        uint32_t take = length - read;
        if (take > decoder->remaining) take = static_cast<uint32_t>(decoder->remaining);
        std::memmove(data + write, data + read, take);
        write += take;
        read += take;
        decoder->remaining -= take;
        if (decoder->remaining == 0) decoder->state = CHUNK_DATA_CR;
        continue;
      }
      case CHUNK_UNFRAMED:
        std::memmove(data + write, data + read, length - read);
        write += length - read;
        return write;
      case CHUNK_DONE:
        return write;  // nothing after the last chunk belongs to the body
      case CHUNK_SIZE: {
        const int digit = chunk_digit(c);
        if (digit >= 0 && decoder->remaining <= (UINT64_MAX >> 4)) {
          decoder->remaining = decoder->remaining * 16 + static_cast<uint64_t>(digit);
          decoder->sawDigit = 1;
        } else if (c == ';' || c == ' ' || c == '\t') {
          decoder->state = CHUNK_EXTENSION;
        } else if (c == '\r') {
          decoder->state = CHUNK_SIZE_LF;
        } else if (c == '\n') {
          decoder->state = after_size_line(decoder);
        } else {
          decoder->state = CHUNK_UNFRAMED;
          continue;  // this byte passes on with the rest
        }
        break;
      }
      case CHUNK_EXTENSION:
        if (c == '\r') decoder->state = CHUNK_SIZE_LF;
        if (c == '\n') decoder->state = after_size_line(decoder);
        break;
      case CHUNK_SIZE_LF:
        decoder->state = c == '\n' ? after_size_line(decoder) : CHUNK_UNFRAMED;
        decoder->trailerLineEmpty = 1;
        if (decoder->state == CHUNK_UNFRAMED) continue;
        break;
      case CHUNK_DATA_CR:
        if (c == '\r') {
          decoder->state = CHUNK_DATA_LF;
        } else if (c == '\n') {
          decoder->state = CHUNK_SIZE;
          decoder->sawDigit = 0;
        } else {
          decoder->state = CHUNK_UNFRAMED;
          continue;
        }
        break;
      case CHUNK_DATA_LF:
        if (c != '\n') {
          decoder->state = CHUNK_UNFRAMED;
          continue;
        }
        decoder->state = CHUNK_SIZE;
        decoder->sawDigit = 0;
        break;
      case CHUNK_TRAILER:
        if (c == '\r') {
          decoder->state = CHUNK_TRAILER_LF;
        } else if (c == '\n') {
          if (decoder->trailerLineEmpty != 0) decoder->state = CHUNK_DONE;
          decoder->trailerLineEmpty = 1;
        } else {
          decoder->trailerLineEmpty = 0;
        }
        break;
      case CHUNK_TRAILER_LF:
        if (c != '\n') {
          decoder->state = CHUNK_UNFRAMED;
          continue;
        }
        decoder->state = decoder->trailerLineEmpty != 0 ? CHUNK_DONE : CHUNK_TRAILER;
        decoder->trailerLineEmpty = 1;
        break;
      default:
        decoder->state = CHUNK_UNFRAMED;
        continue;
    }
    ++read;
  }
  return write;
}

uint32_t body_overlap(uint32_t longestKeyword, uint32_t bufferLength) {
  const uint64_t overlap = 3ULL * longestKeyword + 4;
  return overlap < bufferLength ? static_cast<uint32_t>(overlap) : bufferLength;
}

void body_stream_shift(BodyStream* stream, uint32_t dropped, uint32_t kept) {
  stream->seen = kept;
  if (stream->decodeFrom != BODY_OFFSET_UNKNOWN) {
    stream->decodeFrom = stream->decodeFrom >= dropped ? stream->decodeFrom - dropped : BODY_OFFSET_UNKNOWN;
  }
  stream->decodedUpTo = stream->decodedUpTo >= dropped ? stream->decodedUpTo - dropped : 0;
}

uint32_t decode_start(const BodyStream* stream, const char* text, uint32_t length) {
  if (stream->decodeFrom != BODY_OFFSET_UNKNOWN) return stream->decodeFrom;
  // The bytes before the kept ones are gone, so a boundary is found from
  // what is left: a '%' always starts an escape (it is no hex digit), so a
  // byte is inside one only when one of the two bytes before it starts one.
  // The overlap keeps every keyword that crosses into the new bytes after
  // this point.
  uint32_t at = 2;
  while (at < length && (escape_at(text, at - 1, length) || escape_at(text, at - 2, length))) ++at;
  return at < length ? at : length;
}

uint32_t decoded_length(const char* text, uint32_t length, uint32_t from, uint32_t to) {
  uint32_t count = 0;
  for (uint32_t at = from; at < to; ++count) at += escape_at(text, at, length) ? 3 : 1;
  return count;
}

uint32_t cut_escape_length(const char* text, uint32_t length) {
  if (length >= 1 && text[length - 1] == '%') return 1;
  if (length >= 2 && text[length - 2] == '%') return 2;
  return 0;
}
