// Preview frame converters: fixed-point colour conversion, bottom-up rows,
// chroma expansion, and the SSE2 kernels against the portable ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/decoder/convert.h"
#include "engine/decoder/m2v.h"

namespace {

// Holds the three planes of a test picture, each filled with one constant value. `Frame()` hands
// out pointers into these vectors, so the frame is only usable while the Picture lives and its
// vectors are not resized.
struct Picture {
  int W, H;
  std::vector<uint8_t> y, cb, cr;
  // The caller chooses the chroma plane size to match the format: half width and half height for
  // 4:2:0, half width for 4:2:2, full size for 4:4:4.
  Picture(int w, int h, int chroma_w, int chroma_h, uint8_t luma, uint8_t u, uint8_t v)
      : W(w), H(h), y(w * h, luma), cb(chroma_w * chroma_h, u), cr(chroma_w * chroma_h, v) {}
  _FRAME_INFO Frame() {
    // Value-initialised, so any fields not set below are zero.
    _FRAME_INFO f{};
    f.Y = y.data();
    f.Cb = cb.data();
    f.Cr = cr.data();
    return f;
  }
};

// Frees, at the end of the scope, the buffer a converter allocated and stored through `&data`.
struct Image {
  uint8_t* data = nullptr;
  ~Image() { store_free_image(data); }
};

// Expected first three output bytes (blue, green, red) for one YCbCr value. The 32-bit path
// subtracts 16 from luma and the 24-bit path does not, so a neutral grey of 100 gives 100 in
// 24-bit and (8192*84+4096)>>13 = 84 in 32-bit.
struct PixelCase {
  uint8_t y, cb, cr;
  uint8_t bgr24[3];
  uint8_t bgr32[3];
};

TEST(FrameConverters, PixelValues) {
  const PixelCase cases[] = {
      {100, 128, 128, {100, 100, 100}, {84, 84, 84}},
      {235, 128, 128, {235, 235, 235}, {219, 219, 219}},
      {10, 20, 128, {0, 47, 10}, {0, 31, 0}},
      {255, 255, 255, {255, 121, 255}, {255, 105, 255}},
      {0, 0, 0, {0, 135, 0}, {0, 119, 0}},
      {16, 128, 128, {16, 16, 16}, {0, 0, 0}},
  };
  // The converters read this global, and every test sets it before converting.
  m2v_state.chroma_format = 3;  // full-size chroma: one sample per pixel
  for (const PixelCase& c : cases) {
    // Each case is 16 pixels by 2 rows. Pixel 0 carries the case; pixel 1 is set to neutral below.
    Picture p(16, 2, 16, 2, c.y, c.cb, c.cr);
    // A neighbour with neutral values must not be disturbed by a clamped pixel.
    for (int r = 0; r < p.H; ++r) {
      p.y[r * p.W + 1] = 128;
      p.cb[r * p.W + 1] = p.cr[r * p.W + 1] = 128;
    }
    Image rgb24, rgb32;
    store_frame_to_rgb24(p.Frame(), &rgb24.data, p.W, p.H);
    store_frame_to_rgb32(p.Frame(), &rgb32.data, p.W, p.H);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(rgb24.data[k], c.bgr24[k]) << int(c.y) << "," << int(c.cb) << "," << int(c.cr) << " byte " << k;
      EXPECT_EQ(rgb32.data[k], c.bgr32[k]) << int(c.y) << "," << int(c.cb) << "," << int(c.cr) << " byte " << k;
      // In the 24-bit path, neutral luma and chroma of 128 come out unchanged as 128.
      EXPECT_EQ(rgb24.data[3 + k], 128);
    }
    // The fourth byte of each 32-bit pixel is 0 in the allocated image.
    EXPECT_EQ(rgb32.data[3], 0);
  }
}

TEST(FrameConverters, RowsAreStoredBottomUp) {
  m2v_state.chroma_format = 1;
  Picture p(16, 4, 8, 2, 0, 128, 128);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 16; ++c) p.y[r * 16 + c] = static_cast<uint8_t>(10 * r + 20);
  Image img;
  store_frame_to_rgb32(p.Frame(), &img.data, 16, 4);
  for (int block_row = 0; block_row < 4; ++block_row) {
    // Block row 0 holds the last picture row. Each row is 16 pixels * 4 bytes = 64 bytes, so block
    // row 0 byte 1 is 50 - 16 = 34.
    int picture_row = 3 - block_row;
    EXPECT_EQ(img.data[block_row * 64 + 1], 10 * picture_row + 20 - 16) << block_row;
    EXPECT_EQ(img.data[block_row * 64 + 63], 0);
  }
}

TEST(FrameConverters, WidensChromaRowsWithTheEarlierNeighbourAtTheEnd) {
  std::vector<uint8_t> row(16), out(32);
  for (int i = 0; i < 16; ++i) row[i] = static_cast<uint8_t>(8 * i);
  // Each input sample gives two outputs: its mean with the next sample, then the sample itself. In
  // the last four inputs the mean uses the earlier neighbour instead, and the first of those four
  // uses itself. For example, i=12 gives 96, 96, and i=13 gives (96+104)>>1 = 100, then 104.
  const std::vector<uint8_t> expected = {4,  0,  12, 8,  20, 16, 28, 24, 36, 32, 44,  40,  52,  48,  60,  56,
                                         68, 64, 76, 72, 84, 80, 92, 88, 96, 96, 100, 104, 108, 112, 116, 120};
  for (const ConvertKernels* k : {&convert_kernels_portable(), convert_kernels_sse2()}) {
    // `convert_kernels_sse2()` returns null where SSE2 is unavailable; that kernel set is then
    // skipped.
    if (!k) continue;
    k->widen_row(row.data(), out.data(), 16);
    EXPECT_EQ(out, expected);
  }
}

TEST(FrameConverters, ConstantChromaStaysConstantAfterExpansion) {
  m2v_state.chroma_format = 1;
  Picture p(32, 8, 16, 4, 128, 90, 200);
  Image img;
  store_frame_to_rgb24(p.Frame(), &img.data, 32, 8);
  // Compares every pixel, 3 bytes each, against pixel 0. Expanding constant chroma must introduce
  // no variation.
  for (int i = 3; i < 32 * 8 * 3; i += 3) {
    ASSERT_EQ(img.data[i], img.data[0]);
    ASSERT_EQ(img.data[i + 1], img.data[1]);
    ASSERT_EQ(img.data[i + 2], img.data[2]);
  }
}

TEST(FrameConverters, OddRowsInterpolateBetweenChromaRows) {
  m2v_state.chroma_format = 1;
  Picture p(16, 4, 8, 2, 128, 128, 128);
  for (int c = 0; c < 8; ++c) {
    p.cr[c] = 100;      // chroma row 0 -> picture rows 0 and 1
    p.cr[8 + c] = 160;  // chroma row 1 -> picture rows 2 and 3
  }
  Image img;
  store_frame_to_rgb24(p.Frame(), &img.data, 16, 4);
  // Red is byte 2 of pixel 0. Rows are 16*3 = 48 bytes and stored bottom-up.
  auto red = [&](int picture_row) { return img.data[(3 - picture_row) * 48 + 2]; };
  auto expect_red = [](int cr) {
    // The 24-bit red formula with luma 128. For cr=100: (1052672 - 11485*28) >> 13 = 731092 >> 13
    // = 89.
    int v = (8192 * 128 + 4096 + 11485 * (cr - 128)) >> 13;
    return v;
  };
  EXPECT_EQ(red(0), expect_red(100));
  // Odd row 1 lies between chroma rows 0 and 1: (100+160)>>1 = 130.
  EXPECT_EQ(red(1), expect_red(130)) << "average of the rows above and below";
  EXPECT_EQ(red(2), expect_red(160));
  EXPECT_EQ(red(3), expect_red(160)) << "last row copies the one above";
}

TEST(FrameConverters, Chroma422UsesEveryRow) {
  m2v_state.chroma_format = 2;
  Picture p(16, 4, 8, 4, 128, 128, 128);
  // In 4:2:2 the chroma height equals the picture height, so each picture row takes its own chroma
  // row.
  for (int c = 0; c < 8; ++c) p.cr[3 * 8 + c] = 200;  // only the last row is red
  Image img;
  store_frame_to_rgb24(p.Frame(), &img.data, 16, 4);
  // (1052672 + 11485*72) >> 13 = 229. Block row 0 is picture row 3.
  EXPECT_GT(img.data[0 * 48 + 2], 200) << "picture row 3 (first block row) is red";
  EXPECT_EQ(img.data[1 * 48 + 2], 128) << "picture row 2 is not";
}

TEST(FrameConverters, Sse2RowKernelsMatchPortable) {
  const ConvertKernels* sse2 = convert_kernels_sse2();
  if (!sse2) GTEST_SKIP() << "no SSE2";
  const ConvertKernels& portable = convert_kernels_portable();
  std::mt19937 rng(7);
  // The widths include some that are not a multiple of 8 or 16, such as 37.
  for (int W : {8, 16, 24, 37, 720}) {
    std::vector<uint8_t> y(W), cb(W), cr(W);
    for (int i = 0; i < W; ++i) {
      y[i] = static_cast<uint8_t>(rng());
      cb[i] = static_cast<uint8_t>(rng());
      cr[i] = static_cast<uint8_t>(rng());
    }
    for (int offset : {0, 16}) {
      // Both buffers start as 0xCC with spare bytes after the row. Comparing the whole vectors
      // also checks that both kernels leave identical bytes beyond what they write.
      std::vector<uint8_t> a(4 * W + 8, 0xCC), b(4 * W + 8, 0xCC);
      portable.rgb24_row(y.data(), cb.data(), cr.data(), a.data(), W, offset);
      sse2->rgb24_row(y.data(), cb.data(), cr.data(), b.data(), W, offset);
      EXPECT_EQ(a, b) << "rgb24 W=" << W;
      for (uint8_t fourth : {0, 255}) {
        portable.rgb32_row(y.data(), cb.data(), cr.data(), a.data(), W, offset, fourth);
        sse2->rgb32_row(y.data(), cb.data(), cr.data(), b.data(), W, offset, fourth);
        EXPECT_EQ(a, b) << "rgb32 W=" << W;
        // The last byte of a 4*W row is the fourth byte of the last pixel.
        EXPECT_EQ(a[4 * W - 1], fourth);
      }
    }
    // Widening turns W inputs into 2W outputs; the extra 4 bytes are compared as well.
    std::vector<uint8_t> wa(2 * W + 4, 0xCC), wb(2 * W + 4, 0xCC);
    portable.widen_row(y.data(), wa.data(), W);
    sse2->widen_row(y.data(), wb.data(), W);
    EXPECT_EQ(wa, wb) << "widen n=" << W;
  }
}

// The pixels of a picture by the converters' definition, worked out
// plainly: full-size chroma planes (4:2:0 chroma rows widened into the even
// rows, odd rows the truncating mean of the rows around them, the last one a
// copy; 4:2:2 rows widened), then the fixed-point formula per pixel. Rows
// top-down, (blue, green, red, 0).
std::vector<uint8_t> ReferencePixels(const Picture& p, int format) {
  const int W = p.W, H = p.H;
  std::vector<uint8_t> cb(W * H), cr(W * H);
  auto widen = [&](const uint8_t* c, uint8_t* out) {
    const int n = W / 2;
    for (int i = 0; i < n; ++i) {
      // A value of -1 selects the mean with the next sample. Otherwise this is the neighbour for
      // the last four inputs: the first of them pairs with itself, the rest with the sample
      // before.
      const int earlier = i >= n - 4 ? (i == n - 4 ? i : i - 1) : -1;
      out[2 * i] = static_cast<uint8_t>(earlier >= 0 ? (c[earlier] + c[i]) >> 1 : (c[i] + c[i + 1]) >> 1);
      out[2 * i + 1] = c[i];
    }
  };
  for (int r = 0; r < H; ++r) {
    if (format == 3) {
      std::copy_n(&p.cb[r * W], W, &cb[r * W]);
      std::copy_n(&p.cr[r * W], W, &cr[r * W]);
    } else if (format == 2) {
      widen(&p.cb[r * W / 2], &cb[r * W]);
      widen(&p.cr[r * W / 2], &cr[r * W]);
    } else if (r % 2 == 0) {
      // Even picture row r uses chroma row r/2. The expression parses as (r/2)*W/2, so for r=4 and
      // W=16 it starts at sample 16, the third chroma row of 8 samples.
      widen(&p.cb[r / 2 * W / 2], &cb[r * W]);
      widen(&p.cr[r / 2 * W / 2], &cr[r * W]);
    }
  }
  // Odd rows are filled in a second pass because each one needs the even row below it already
  // widened.
  if (format == 1) {
    for (int r = 1; r < H; r += 2)
      for (int x = 0; x < W; ++x) {
        // With an even height, the last odd row has no row below it, so it copies the row above.
        const bool last = r + 1 >= H;
        cb[r * W + x] =
            last ? cb[(r - 1) * W + x] : static_cast<uint8_t>((cb[(r - 1) * W + x] + cb[(r + 1) * W + x]) >> 1);
        cr[r * W + x] =
            last ? cr[(r - 1) * W + x] : static_cast<uint8_t>((cr[(r - 1) * W + x] + cr[(r + 1) * W + x]) >> 1);
      }
  }
  std::vector<uint8_t> out(4 * W * H);
  // Fixed point with a scale of 8192: shift out the scale, then clamp to a byte.
  auto sat = [](int sum) { return static_cast<uint8_t>(std::clamp(sum >> 13, 0, 255)); };
  for (int i = 0; i < W * H; ++i) {
    // Adding 4096, half the scale, rounds to the nearest value before the shift in `sat`.
    const int l = 8192 * (p.y[i] - 16) + 4096, u = cb[i] - 128, v = cr[i] - 128;
    out[4 * i] = sat(l + 14516 * u);
    out[4 * i + 1] = sat(l - 2819 * u - 5850 * v);
    out[4 * i + 2] = sat(l + 11485 * v);
  }
  return out;
}

// Converting into the caller's rows gives the reference pixels top-down
// with the fourth byte asked for, and the image block the same rows
// bottom-up, for every chroma format.
TEST(FrameConverters, RowsIntoTheCallersBufferFollowTheDefinition) {
  struct Size {
    int W, H;
  };
  std::mt19937 rng(11);
  for (int format : {1, 2, 3}) {
    // The last size is 90 by 30.
    for (const Size size : {Size{16, 2}, Size{16, 4}, Size{48, 10}, Size{720 / 8, 480 / 16}}) {
      SCOPED_TRACE(testing::Message() << "format " << format << " " << size.W << "x" << size.H);
      // Chroma plane dimensions for formats 1, 2 and 3 (4:2:0, 4:2:2, 4:4:4).
      const int cw = format == 3 ? size.W : size.W / 2, ch = format == 1 ? size.H / 2 : size.H;
      Picture p(size.W, size.H, cw, ch, 0, 0, 0);
      for (auto* plane : {&p.y, &p.cb, &p.cr})
        for (uint8_t& v : *plane) v = static_cast<uint8_t>(rng());
      m2v_state.chroma_format = format;
      const std::vector<uint8_t> expected = ReferencePixels(p, format);
      const size_t row = 4 * size.W;
      // Rows with a gap after each, as an image with padded rows has them.
      const ptrdiff_t stride = static_cast<ptrdiff_t>(row) + 8;
      std::vector<uint8_t> rows(stride * size.H, 0xCC);
      // A return of 1 means the rows were written.
      ASSERT_EQ(store_frame_to_rgb32_rows(p.Frame(), size.W, size.H, rows.data(), stride, 255), 1);
      Image block;
      store_frame_to_rgb32(p.Frame(), &block.data, size.W, size.H);
      for (int r = 0; r < size.H; ++r) {
        for (size_t i = 0; i < row; ++i) {
          // Every fourth byte is the 255 that was asked for; the rest must match the reference.
          const uint8_t want = i % 4 == 3 ? 255 : expected[r * row + i];
          ASSERT_EQ(rows[r * stride + i], want) << "row " << r << " byte " << i;
          // The allocated block has the same pixels with its rows reversed and a fourth byte of 0.
          ASSERT_EQ(block.data[(size.H - 1 - r) * row + i], i % 4 == 3 ? 0 : want) << "row " << r << " byte " << i;
        }
        // The 8 bytes after each row must keep the 0xCC fill.
        for (int gap = 0; gap < 8; ++gap) ASSERT_EQ(rows[r * stride + row + gap], 0xCC) << "row " << r;
      }
    }
  }
  // With an empty frame and a null buffer the call returns 0.
  EXPECT_EQ(store_frame_to_rgb32_rows(_FRAME_INFO{}, 16, 2, nullptr, 64, 255), 0);
}

}  // namespace
