#include "engine/decoder/convert.h"

#include <cstdlib>
#include <cstring>

#include "engine/decoder/m2v.h"
#include "engine/decoder/x86/cpu.h"

// Luma offset subtracted by the 24-bit converter (0 since decoder start-up).
static int32_t store_rgb24_luma_offset = 0;

namespace {

// Coefficients in 1/8192 units (ITU-R BT.601 with full-range luma).
constexpr int32_t LUMA = 8192, ROUND = 4096;
constexpr int32_t CB_BLUE = 14516, CR_RED = 11485, CB_GREEN = -2819, CR_GREEN = -5850;

inline uint8_t Saturate(int32_t sum) {
  int32_t v = sum >> 13;  // arithmetic: a negative sum stays negative
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline void Pixel(int32_t y, int32_t cb, int32_t cr, int32_t luma_offset, uint8_t* bgr) {
  const int32_t l = LUMA * (y - luma_offset) + ROUND, u = cb - 128, v = cr - 128;
  bgr[0] = Saturate(l + CB_BLUE * u);
  bgr[1] = Saturate(l + CB_GREEN * u + CR_GREEN * v);
  bgr[2] = Saturate(l + CR_RED * v);
}

void rgb24_row_portable(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int32_t W,
                        int32_t luma_offset) {
  for (int32_t i = 0; i < W; ++i) Pixel(y[i], cb[i], cr[i], luma_offset, out + 3 * i);
}

void rgb32_row_portable(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int32_t W,
                        int32_t luma_offset) {
  for (int32_t i = 0; i < W; ++i) {
    Pixel(y[i], cb[i], cr[i], luma_offset, out + 4 * i);
    out[4 * i + 3] = 0;
  }
}

void widen_row_portable(const uint8_t* c, uint8_t* out, int32_t n) {
  const int32_t tail = n > 4 ? n - 4 : 0;
  for (int32_t i = 0; i < tail; ++i) {
    out[2 * i] = static_cast<uint8_t>((c[i] + c[i + 1]) >> 1);
    out[2 * i + 1] = c[i];
  }
  for (int32_t i = tail; i < n; ++i) {
    const int32_t earlier = i > tail ? i - 1 : i;
    out[2 * i] = static_cast<uint8_t>((c[earlier] + c[i]) >> 1);
    out[2 * i + 1] = c[i];
  }
}

const ConvertKernels PORTABLE_KERNELS = {rgb24_row_portable, rgb32_row_portable, widen_row_portable};

// Full-size chroma for the picture: the frame's planes for 4:4:4, else new
// work planes the caller frees.
struct FullChroma {
  const uint8_t* cb = nullptr;
  const uint8_t* cr = nullptr;
  uint8_t* work[2] = {nullptr, nullptr};
  ~FullChroma() {
    std::free(work[0]);
    std::free(work[1]);
  }
};

// False when the work planes cannot be had.
bool ExpandChroma(const _FRAME_INFO& frame, int32_t W, int32_t H, FullChroma& full) {
  const int32_t format = m2v_state.chroma_format;
  if (format == 3) {
    full.cb = frame.Cb;
    full.cr = frame.Cr;
    return true;
  }
  const size_t size = static_cast<size_t>(W) * static_cast<size_t>(H);
  full.work[0] = static_cast<uint8_t*>(std::malloc(size));
  full.work[1] = static_cast<uint8_t*>(std::malloc(size));
  if (!full.work[0] || !full.work[1]) return false;
  full.cb = full.work[0];
  full.cr = full.work[1];
  const ConvertKernels& k = convert_kernels();
  if (format == 2) {
    // 4:2:2 chroma is halved across only: every row is widened.
    const size_t half = static_cast<size_t>(W / 2);
    for (int32_t r = 0; r < H; ++r) {
      k.widen_row(frame.Cb + r * half, full.work[0] + static_cast<size_t>(r) * W, W / 2);
      k.widen_row(frame.Cr + r * half, full.work[1] + static_cast<size_t>(r) * W, W / 2);
    }
    return true;
  }
  store_widen_chroma(frame.Cb, frame.Cr, full.work[0], full.work[1], W, H);
  for (uint8_t* plane : full.work) {
    store_interpolate_field(plane, W, H / 2);
    // An odd last row has no chroma row of its own: it repeats the one above.
    if (H % 2 == 1 && H > 1)
      std::memcpy(plane + static_cast<size_t>(H - 1) * W, plane + static_cast<size_t>(H - 2) * W, W);
  }
  return true;
}

using RowKernel = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t);

uint8_t* Convert(const _FRAME_INFO& frame, int32_t W, int32_t H, int32_t bytes_per_pixel, int32_t extra,
                 int32_t luma_offset, RowKernel row) {
  if (W < 0) W = 0;
  if (H < 0) H = 0;
  const size_t row_bytes = static_cast<size_t>(W) * static_cast<size_t>(bytes_per_pixel);
  const size_t bytes = row_bytes * static_cast<size_t>(H) + static_cast<size_t>(extra);
  uint8_t* image = static_cast<uint8_t*>(std::malloc(bytes));
  if (!image || W == 0 || H == 0 || !frame.Y || !frame.Cb || !frame.Cr) return image;
  FullChroma full;
  if (!ExpandChroma(frame, W, H, full)) {
    std::memset(image, 0, bytes);  // no memory for the chroma: a black image
    return image;
  }
  // Odd rows first, then even ones; picture row r lands at block row H-1-r.
  for (int32_t parity = 1; parity >= 0; --parity) {
    for (int32_t r = parity; r < H; r += 2) {
      const size_t at = static_cast<size_t>(r) * static_cast<size_t>(W);
      row(frame.Y + at, full.cb + at, full.cr + at, image + static_cast<size_t>(H - 1 - r) * row_bytes, W, luma_offset);
    }
  }
  return image;
}

}  // namespace

void store_widen_chroma(const uint8_t* cb, const uint8_t* cr, uint8_t* work_cb, uint8_t* work_cr, int32_t W,
                        int32_t H) {
  const ConvertKernels& k = convert_kernels();
  const int32_t n = W / 2;
  for (int32_t r = 0; r < H / 2; ++r) {
    k.widen_row(cb + static_cast<size_t>(r) * n, work_cb + static_cast<size_t>(2 * r) * W, n);
    k.widen_row(cr + static_cast<size_t>(r) * n, work_cr + static_cast<size_t>(2 * r) * W, n);
  }
}

void store_frame_to_rgb24(_FRAME_INFO frame, uint8_t** image, int32_t W, int32_t H) {
  *image = Convert(frame, W, H, 3, 20, store_rgb24_luma_offset, convert_kernels().rgb24_row);
}

void store_frame_to_rgb32(_FRAME_INFO frame, uint8_t** image, int32_t W, int32_t H) {
  *image = Convert(frame, W, H, 4, 16, 16, convert_kernels().rgb32_row);
}

void store_free_image(uint8_t* image) { std::free(image); }

const ConvertKernels& convert_kernels_portable() { return PORTABLE_KERNELS; }

const ConvertKernels& convert_kernels() {
  static const ConvertKernels* chosen = [] {
    const ConvertKernels* sse2 = kernels_force_portable() ? nullptr : convert_kernels_sse2();
    return sse2 ? sse2 : &PORTABLE_KERNELS;
  }();
  return *chosen;
}
