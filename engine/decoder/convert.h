// Frame converters for the preview: one picture's Y, Cb and Cr planes to
// bottom-up 24-bit (blue, green, red) or 32-bit (blue, green, red, 0) pixels,
// with fixed-point BT.601 coefficients in 1/8192 units.
// Run on the UI thread while no conversion decodes (they share the chroma
// format of the open session).
#pragma once
#include <cstdint>

#include "engine/decoder/store.h"
#include "engine/engine.h"

// store_frame_to_rgb24, store_frame_to_rgb32 and store_free_image are public:
// engine.h.

// First step of the 4:2:0 chroma expansion: every chroma row (W / 2 samples,
// H / 2 rows) widened into the even rows of two W x H work planes.
void store_widen_chroma(const uint8_t* cb, const uint8_t* cr, uint8_t* work_cb, uint8_t* work_cr, int32_t W, int32_t H);

// The per-row kernels: W pixels of one picture row.
struct ConvertKernels {
  void (*rgb24_row)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int32_t W,
                    int32_t luma_offset);
  // The fourth byte of every pixel is `fourth` (0 in the engine's images).
  void (*rgb32_row)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int32_t W,
                    int32_t luma_offset, uint8_t fourth);
  // out[2i] = (c[i] + c[i+1]) >> 1, out[2i+1] = c[i]; the last four samples
  // average with their earlier neighbour instead (the first of them with itself).
  void (*widen_row)(const uint8_t* c, uint8_t* out, int32_t n);
};
const ConvertKernels& convert_kernels();
const ConvertKernels& convert_kernels_portable();
const ConvertKernels* convert_kernels_sse2();  // null without SSE2
