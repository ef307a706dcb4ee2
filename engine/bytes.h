// The engine's bounded byte reader: fields of a binary structure in memory
// (IFO tables, UDF descriptors) read by offset, each checked against the
// end of the bytes actually there. A field that does not lie wholly inside
// reads as 0; the caller's required checks (`has`) decide what is missing.
#pragma once
#include <cstddef>
#include <cstdint>

struct ByteView {
  const uint8_t* data;  // null when the range is missing
  size_t size;          // bytes readable from data

  // True when n bytes at offset lie inside.
  bool has(size_t offset, size_t n) const { return data != nullptr && offset <= size && n <= size - offset; }
  // The n-byte (1..4) unsigned big-endian value at offset; 0 when outside.
  uint32_t be(size_t offset, size_t n) const {
    if (!has(offset, n)) return 0;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | data[offset + i];
    return v;
  }
  // The n-byte (1..4) unsigned little-endian value at offset; 0 when outside.
  uint32_t le(size_t offset, size_t n) const {
    if (!has(offset, n)) return 0;
    uint32_t v = 0;
    for (size_t i = n; i-- > 0;) v = v << 8 | data[offset + i];
    return v;
  }
};
