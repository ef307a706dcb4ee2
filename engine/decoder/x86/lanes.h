// Scalar models of the packed-integer lane operations the decoder's kernels
// are defined by. The portable kernels are written with these, so that they
// give bit for bit what the SSE2 kernels give.
#pragma once
#include <cstdint>

// Signed 16-bit saturation (paddsw / psubsw / packssdw).
inline int16_t lane_sat16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
inline int16_t lane_adds16(int16_t a, int16_t b) { return lane_sat16(int32_t{a} + b); }
inline int16_t lane_subs16(int16_t a, int16_t b) { return lane_sat16(int32_t{a} - b); }
// High half of the signed 16 x 16-bit product (pmulhw): floor(a * b / 65536).
inline int16_t lane_mulhi16(int16_t a, int16_t b) { return static_cast<int16_t>((int32_t{a} * b) >> 16); }
// Unsigned saturation of a 16-bit lane to a byte (packuswb).
inline uint8_t lane_packus(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
// Byte average rounding halves up (pavgb).
inline uint8_t lane_avg8(uint8_t a, uint8_t b) { return static_cast<uint8_t>((unsigned{a} + b + 1) >> 1); }
// Sum of two signed 16 x 16-bit products in wrapping 32-bit arithmetic
// (pmaddwd; the single overflowing case -32768 * -32768 * 2 wraps).
inline uint32_t lane_madd(int16_t a0, int16_t b0, int16_t a1, int16_t b1) {
  return static_cast<uint32_t>(int32_t{a0} * b0) + static_cast<uint32_t>(int32_t{a1} * b1);
}
