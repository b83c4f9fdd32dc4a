// Small text operations the filter needs in many places: ASCII upper-casing
// in place and bounded copies into fixed-size fields.
#pragma once
#include <cstddef>
#include <cstring>

// Upper-cases ASCII letters of text[0, length); other bytes stay. Written
// without a branch so that long bodies vectorise.
inline void upper_case(char* text, size_t length) {
  auto* bytes = reinterpret_cast<unsigned char*>(text);
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = bytes[i];
    bytes[i] = static_cast<unsigned char>(c - (static_cast<unsigned char>(c - 'a') < 26 ? 0x20 : 0));
  }
}

// Copies `length` bytes into `buffer` of `size` bytes as a terminated text,
// cut to size - 1; returns `buffer`.
inline const char* copy_piece(char* buffer, size_t size, const char* text, size_t length) {
  if (size == 0) return buffer;
  if (length > size - 1) length = size - 1;
  if (length > 0) std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return buffer;
}

// Copies a terminated `text` into a field of `size` bytes, cut at size - 1
// and always terminated; NULL leaves the field empty.
inline void copy_field(char* field, size_t size, const char* text) {
  if (size == 0) return;
  copy_piece(field, size, text, text != nullptr ? strnlen(text, size - 1) : 0);
}
