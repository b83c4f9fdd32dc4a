// Cutting a text into the pieces that end at a separator byte.
#include <cstring>

#include "filter/guarded_heap.h"
#include "filter/request_record.h"

// Cuts a text into separately allocated pieces and returns length on every path, so only
// split->count tells whether there are any. The caller sets the separator and starts with count at
// 0; free_split releases the result.
uint32_t split_by_char(const char* data, uint32_t length, SplitArray* split) {
  if (data == nullptr || length == 0) return length;
  const char separator = split->separator;
  uint32_t count = 0;
  for (uint32_t i = 0; i < length; ++i) count += data[i] == separator ? 1 : 0;
  // With no separator there is no piece, and split stays untouched.
  if (count == 0) return length;

  split->strings = static_cast<char**>(smalloc(count * sizeof(char*)));
  split->lengths = static_cast<uint32_t*>(smalloc(count * sizeof(uint32_t)));
  if (split->strings == nullptr || split->lengths == nullptr) {
    free_split(split);
    return length;
  }
  // Bytes after the last separator belong to no piece.
  uint32_t start = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (data[i] != separator) continue;
    uint32_t pieceLength = i - start;
    auto* piece = static_cast<char*>(smalloc(pieceLength + 1));
    if (piece == nullptr) {
      free_split(split);
      return length;
    }
    // With ';' as separator, "A;BC;D" gives "A" and "BC".
    std::memcpy(piece, data + start, pieceLength);
    split->strings[split->count] = piece;
    split->lengths[split->count] = pieceLength;
    // Raised only once the piece is stored, so free_split after a failure visits finished pieces
    // only.
    ++split->count;
    start = i + 1;
  }
  return length;
}

void free_split(SplitArray* split) {
  if (split == nullptr) return;
  for (uint32_t i = 0; i < split->count; ++i) sfree(split->strings[i]);
  sfree(split->strings);
  sfree(split->lengths);
  split->strings = nullptr;
  split->lengths = nullptr;
  split->count = 0;
}
