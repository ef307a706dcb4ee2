#include "engine/decoder/convert.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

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
                        int32_t luma_offset, uint8_t fourth) {
  for (int32_t i = 0; i < W; ++i) {
    Pixel(y[i], cb[i], cr[i], luma_offset, out + 4 * i);
    out[4 * i + 3] = fourth;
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

// The full-size chroma rows of a picture, one picture row at a time, top
// down: what widening the chroma rows into the even rows of two W x H
// planes and interpolating the odd rows gives, without the planes. A 4:2:0
// picture's row 2k is chroma row k widened, row 2k + 1 the truncating mean
// of rows 2k and 2k + 2 (the last odd row, and an odd last row, repeat the
// row above); a 4:2:2 picture's rows are its chroma rows widened; 4:4:4
// chroma is used as it is.
class ChromaRows {
 public:
  ChromaRows(const _FRAME_INFO& frame, int32_t W, int32_t H)
      : frame_(frame), W_(W), H_(H), format_(m2v_state.chroma_format), k_(convert_kernels()) {}

  // False when the row buffers cannot be had.
  bool Ready() {
    if (format_ == 3) return true;
    // Rows of the widened size (an odd width gets its last sample again)
    // for the two planes: the chroma row in use, the next one, and their mean.
    const size_t row = static_cast<size_t>(W_) + 1;
    buffer_ = static_cast<uint8_t*>(std::malloc(6 * row));
    if (buffer_ == nullptr) return false;
    for (int c = 0; c < 2; ++c) {
      near_[c] = buffer_ + (3 * c) * row;
      next_[c] = buffer_ + (3 * c + 1) * row;
      mean_[c] = buffer_ + (3 * c + 2) * row;
    }
    return true;
  }
  ~ChromaRows() { std::free(buffer_); }

  // Cb and Cr of picture row r (rows asked for in order, top down).
  void Row(int32_t r, const uint8_t** cb, const uint8_t** cr) {
    const size_t W = static_cast<size_t>(W_);
    if (format_ == 3) {
      *cb = frame_.Cb + r * W;
      *cr = frame_.Cr + r * W;
      return;
    }
    if (format_ == 2) {
      Widen(r, near_);
      *cb = near_[0];
      *cr = near_[1];
      return;
    }
    const int32_t pairs = H_ / 2;
    if (pairs == 0) {
      // A picture of one row has no chroma row: neutral.
      for (uint8_t* plane : near_) std::memset(plane, 128, W);
    } else {
      const int32_t k = r / 2 < pairs ? r / 2 : pairs - 1;
      if (k != near_row_) {
        // Going down a row pair: the next row widened for the odd row above
        // is this pair's row.
        if (k == next_row_) {
          std::swap(near_[0], next_[0]);
          std::swap(near_[1], next_[1]);
          next_row_ = -1;
        } else {
          Widen(k, near_);
        }
        near_row_ = k;
      }
      if (r % 2 == 1 && r < 2 * pairs - 1) {
        if (next_row_ != k + 1) {
          Widen(k + 1, next_);
          next_row_ = k + 1;
        }
        if (mean_row_ != k) {
          for (int c = 0; c < 2; ++c) store_kernels().average_rows(mean_[c], near_[c], next_[c], W_);
          mean_row_ = k;
        }
        *cb = mean_[0];
        *cr = mean_[1];
        return;
      }
    }
    *cb = near_[0];
    *cr = near_[1];
  }

 private:
  // Chroma row k of both planes widened to W samples.
  void Widen(int32_t k, uint8_t* const out[2]) {
    const size_t half = static_cast<size_t>(W_ / 2);
    k_.widen_row(frame_.Cb + k * half, out[0], W_ / 2);
    k_.widen_row(frame_.Cr + k * half, out[1], W_ / 2);
    if (W_ % 2 == 1)
      for (int c = 0; c < 2; ++c) out[c][W_ - 1] = W_ > 1 ? out[c][W_ - 2] : 128;
    mean_row_ = -1;
  }

  const _FRAME_INFO frame_;
  const int32_t W_, H_, format_;
  const ConvertKernels& k_;
  uint8_t* buffer_ = nullptr;
  uint8_t* near_[2] = {};
  uint8_t* next_[2] = {};
  uint8_t* mean_[2] = {};
  int32_t near_row_ = -1, next_row_ = -1, mean_row_ = -1;
};

// Converts the picture's rows into rows + r x stride, W pixels each, with
// the row kernel `convert` (y, cb, cr, out). False when the chroma rows
// cannot be had (nothing written).
template <typename RowConverter>
bool ConvertRows(const _FRAME_INFO& frame, int32_t W, int32_t H, uint8_t* rows, ptrdiff_t stride,
                 RowConverter convert) {
  ChromaRows chroma(frame, W, H);
  if (!chroma.Ready()) return false;
  for (int32_t r = 0; r < H; ++r) {
    const uint8_t *cb = nullptr, *cr = nullptr;
    chroma.Row(r, &cb, &cr);
    convert(frame.Y + static_cast<size_t>(r) * static_cast<size_t>(W), cb, cr, rows + r * stride);
  }
  return true;
}

// A new image block of bytes_per_pixel x W x H + extra bytes, rows bottom-up.
template <typename RowConverter>
uint8_t* ConvertToBlock(const _FRAME_INFO& frame, int32_t W, int32_t H, int32_t bytes_per_pixel, int32_t extra,
                        RowConverter convert) {
  if (W < 0) W = 0;
  if (H < 0) H = 0;
  const size_t row_bytes = static_cast<size_t>(W) * static_cast<size_t>(bytes_per_pixel);
  const size_t bytes = row_bytes * static_cast<size_t>(H) + static_cast<size_t>(extra);
  uint8_t* image = static_cast<uint8_t*>(std::malloc(bytes));
  if (!image || W == 0 || H == 0 || !frame.Y || !frame.Cb || !frame.Cr) return image;
  // Picture row r lands at block row H - 1 - r.
  if (!ConvertRows(frame, W, H, image + static_cast<size_t>(H - 1) * row_bytes, -static_cast<ptrdiff_t>(row_bytes),
                   convert))
    std::memset(image, 0, bytes);  // no memory for the chroma: a black image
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
  const auto row = convert_kernels().rgb24_row;
  const auto convert = [&](const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out) {
    row(y, cb, cr, out, W, store_rgb24_luma_offset);
  };
  *image = ConvertToBlock(frame, W, H, 3, 20, convert);
}

void store_frame_to_rgb32(_FRAME_INFO frame, uint8_t** image, int32_t W, int32_t H) {
  const auto row = convert_kernels().rgb32_row;
  const auto convert = [&](const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out) {
    row(y, cb, cr, out, W, 16, 0);
  };
  *image = ConvertToBlock(frame, W, H, 4, 16, convert);
}

int32_t store_frame_to_rgb32_rows(_FRAME_INFO frame, int32_t W, int32_t H, uint8_t* rows, ptrdiff_t stride,
                                  uint8_t fourth) {
  if (W <= 0 || H <= 0 || !rows || !frame.Y || !frame.Cb || !frame.Cr) return 0;
  const auto row = convert_kernels().rgb32_row;
  const auto convert = [&](const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out) {
    row(y, cb, cr, out, W, 16, fourth);
  };
  return ConvertRows(frame, W, H, rows, stride, convert) ? 1 : 0;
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
