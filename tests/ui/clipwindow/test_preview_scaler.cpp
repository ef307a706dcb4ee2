// The preview scaler on small built pictures: the B-spline table, the band
// and step geometry of each convert ratio, every kernel against a direct
// floating-point reference, the plain copy, 4:2:2 chroma rows, and custom
// crops reaching outside the picture (AddressSanitizer guards the reads).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "encoder/options.h"
#include "encoder/parsers.h"
#include "ui/clipwindow/preview_scaler.h"

namespace {

struct Picture {
  int32_t w, h, cf;
  std::vector<uint8_t> y, cb, cr;
  int32_t cw() const { return cf == 3 ? w : w / 2; }
  int32_t ch() const { return cf == 1 ? h / 2 : h; }
  _FRAME_INFO Frame() {
    _FRAME_INFO f{};
    f.Y = y.data();
    f.Cb = cb.data();
    f.Cr = cr.data();
    return f;
  }
};

// Luma and chroma from functions of (column, row).
template <typename FY, typename FC>
Picture MakePicture(int32_t w, int32_t h, int32_t cf, FY fy, FC fc) {
  Picture p{w, h, cf, {}, {}, {}};
  p.y.resize(size_t(w) * h);
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) p.y[size_t(r) * w + c] = static_cast<uint8_t>(fy(c, r));
  p.cb.resize(size_t(p.cw()) * p.ch());
  p.cr.resize(p.cb.size());
  for (int32_t r = 0; r < p.ch(); ++r)
    for (int32_t c = 0; c < p.cw(); ++c) {
      p.cb[size_t(r) * p.cw() + c] = static_cast<uint8_t>(fc(c, r));
      p.cr[size_t(r) * p.cw() + c] = static_cast<uint8_t>(255 - fc(c, r));
    }
  return p;
}

struct ScaleRun {
  _CONVERT_SETTINGS convert{};
  _SOURCE_SETTINGS source{};
  _ENC_OPTIONS* options = nullptr;  // the item's record, when the letter box shows the output
  PreviewScaler scaler{&convert, &source, &options};
  std::vector<uint8_t> out[3];

  ScaleRun(const Picture& p, int32_t ow, int32_t oh, int32_t ratio, int32_t kernel = 2) {
    InitConvertSettingsRecord(&convert);
    InitSourceSettings(&source);
    convert.FrameWidth = ow;
    convert.FrameHeight = oh;
    convert.ConvertRatio = ratio;
    convert.ScalerKernel = kernel;
    source.SourceWidth = p.w;
    source.SourceHeight = p.h;
    source.ChromaFormat = p.cf;
  }
  _FRAME_INFO Run(Picture& p) {
    EXPECT_TRUE(scaler.ComputeScaleGeometry());
    out[0].assign(size_t(scaler.LumaBytes()), 7);
    out[1].assign(size_t(scaler.ChromaBytes()), 7);
    out[2].assign(size_t(scaler.ChromaBytes()), 7);
    _FRAME_INFO o{};
    o.Y = out[0].data();
    o.Cb = out[1].data();
    o.Cr = out[2].data();
    scaler.ScaleFrame(&o, p.Frame());
    return o;
  }
  uint8_t Y(int32_t c, int32_t r) const { return out[0][size_t(r) * convert.FrameWidth + c]; }
};

class ScalerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BuildBSplineTable(); }
};

TEST_F(ScalerTest, BSplineTableHoldsTheCubicBSpline) {
  EXPECT_EQ(BSplineTable[65536], 43690);  // B(0) = 2/3
  EXPECT_EQ(BSplineTable[0], 0);          // B(-2) = 0
  for (int32_t i : {1000, 32768, 50000, 65536, 80000, 98304, 120000}) {
    const double x = i / 32768.0 - 2;
    const double ax = std::fabs(x);
    const double b = ax < 1 ? 2.0 / 3 - ax * ax + ax * ax * ax / 2 : (2 - ax) * (2 - ax) * (2 - ax) / 6;
    EXPECT_NEAR(BSplineTable[i], b * 65536, 1.0) << i;
  }
  // The four weights of any position sum to one (in 1/65536).
  for (int32_t f : {0, 1, 12345, 32768, 65535}) {
    const int32_t h = f >> 1;
    const int32_t sum = BSplineTable[32768 - h] + BSplineTable[65536 - h] + BSplineTable[98304 - h] +
                        (131072 - h < 131072 ? BSplineTable[131072 - h] : 0);
    EXPECT_NEAR(sum, 65536, 3) << f;
  }
}

// Letter box: the band rows of a 448 x 368 preview, bars of black
// (16, or the filtered black level) and chroma 128.
TEST_F(ScalerTest, LetterBoxBandsAndFill) {
  Picture p = MakePicture(
      720, 480, 1, [](int, int) { return 100; }, [](int, int) { return 90; });
  ScaleRun s(p, 448, 368, 0);
  s.Run(p);
  EXPECT_EQ(s.scaler.Planes[0].BandTop, 58);
  EXPECT_EQ(s.scaler.Planes[0].BandBottom, 309);
  EXPECT_EQ(s.scaler.Planes[1].BandTop, 29);
  EXPECT_EQ(s.scaler.Planes[1].BandBottom, 154);
  EXPECT_DOUBLE_EQ(s.scaler.AspectFactor, 1.3200000524520874);
  for (int32_t r : {0, 57, 309, 367}) EXPECT_EQ(s.Y(10, r), 16) << r;
  for (int32_t r : {58, 200, 308}) EXPECT_EQ(s.Y(10, r), 100) << r;
  EXPECT_EQ(s.out[1][0], 128);
  EXPECT_EQ(s.out[1][size_t(100) * 224 + 5], 90);
  // The luma filter's black level fills the bars instead, held to 0..255:
  // a negative offset darkens the bars, never wraps them round to white.
  const struct {
    int32_t gain, offset;
    int32_t bar;
  } levels[] = {
      {256, 3, 35},     // trunc(256 x 16 / 128 + 3)
      {128, -20, 0},    // below black
      {64, -9, 0},      // 8 - 9
      {128, 300, 255},  // above white
      {200, 0, 25},     // trunc(25.0)
  };
  s.source.LumaFilter = 1;
  for (const auto& l : levels) {
    s.source.LumaGain = l.gain;
    s.source.LumaOffset = l.offset;
    s.Run(p);
    EXPECT_EQ(s.Y(0, 0), l.bar) << l.gain << " " << l.offset;
    EXPECT_EQ(s.Y(10, 367), l.bar) << l.gain << " " << l.offset;
  }
}

// Each ratio's band and the source columns that reach the output, read off a
// luma ramp (value = column / 3).
struct RatioCase {
  int32_t ratio;
  double aspect;
  int32_t band_top, band_bottom;
  double first_column, last_column;  // source columns at output columns 0 and 447
};

TEST_F(ScalerTest, RatiosPlaceTheBandAndTheColumns) {
  const RatioCase cases[] = {
      {0, 1.3200000524520874, 58, 309, 1 + 717 * 0.0066665, 1 + 717 * 0.9933335},
      {1, 1.159999966621399, 29, 338, 1 + 717 * 0.0866665, 1 + 717 * 0.9133335},
      {2, 1.0, 0, 368, 1 + 717 * 0.1666665, 1 + 717 * 0.8333335},
      {3, 1.0, 0, 368, 1, 1 + 717.0 * 447 / 448},
  };
  Picture p = MakePicture(
      720, 480, 1, [](int c, int) { return c / 3; }, [](int, int) { return 128; });
  for (const RatioCase& rc : cases) {
    ScaleRun s(p, 448, 368, rc.ratio);
    s.Run(p);
    EXPECT_EQ(s.scaler.Planes[0].BandTop, rc.band_top) << rc.ratio;
    EXPECT_EQ(s.scaler.Planes[0].BandBottom, rc.band_bottom) << rc.ratio;
    if (rc.ratio != 3) {
      EXPECT_DOUBLE_EQ(s.scaler.AspectFactor, rc.aspect);
    }
    const int32_t mid = (rc.band_top + rc.band_bottom) / 2;
    EXPECT_NEAR(s.Y(0, mid), rc.first_column / 3, 1.0) << rc.ratio;
    EXPECT_NEAR(s.Y(447, mid), rc.last_column / 3, 1.0) << rc.ratio;
  }
}

// Letter box of a source whose display aspect the session knows: the whole
// picture across the preview's width at that aspect (the preview's pixels
// square), between bars; read off a luma ramp down the rows (value = row / 2)
// and one across the columns (value = column / 3).
TEST_F(ScalerTest, LetterBoxTakesTheSourcesDisplayAspect) {
  struct Case {
    double aspect;
    int32_t band_top, band_bottom;  // luma rows; chroma of 4:2:0 the halves
  };
  const Case cases[] = {
      {16.0 / 9.0, 58, 310},  // 448 x 252
      {4.0 / 3.0, 16, 352},   // 448 x 336
      {2.21, 82, 285},        // 448 x 203
      {1.0, 0, 368},          // narrower than the preview: every row
  };
  Picture rows = MakePicture(
      720, 480, 1, [](int, int r) { return r / 2; }, [](int, int) { return 128; });
  Picture columns = MakePicture(
      720, 480, 1, [](int c, int) { return c / 3; }, [](int, int) { return 128; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aspect);
    ScaleRun s(rows, 448, 368, 0);
    s.source.DisplayAspect = c.aspect;
    s.Run(rows);
    EXPECT_EQ(s.scaler.Planes[0].BandTop, c.band_top);
    EXPECT_EQ(s.scaler.Planes[0].BandBottom, c.band_bottom);
    EXPECT_EQ(s.scaler.Planes[1].BandTop, c.band_top / 2);
    EXPECT_EQ(s.scaler.Planes[1].BandBottom, c.band_bottom / 2);
    if (c.band_top > 0) {
      EXPECT_EQ(s.Y(100, 0), 16);
      EXPECT_EQ(s.Y(100, c.band_top - 1), 16);
      EXPECT_EQ(s.Y(100, c.band_bottom), 16);
      EXPECT_EQ(s.out[1][size_t(c.band_top / 2 - 1) * 224 + 5], 128);
    }
    // The band holds the picture's first row to its last.
    EXPECT_NEAR(s.Y(100, c.band_top), 0, 1.0);
    EXPECT_NEAR(s.Y(100, c.band_bottom - 1), 239, 2.0);
    // and its first column to its last.
    ScaleRun t(columns, 448, 368, 0);
    t.source.DisplayAspect = c.aspect;
    t.Run(columns);
    const int32_t mid = (c.band_top + c.band_bottom) / 2;
    EXPECT_NEAR(t.Y(0, mid), 1.0 / 3, 1.0);
    EXPECT_NEAR(t.Y(447, mid), (1 + 717.0 * 447 / 448) / 3, 1.0);
  }
}

// Where the output's frame, its pad bands and its picture lie in a 448 x
// 368 preview: the frame at its display aspect across the width (down the
// height when narrower than the box), the bands their part of it, the
// picture showing what the crop leaves of a 720 x 480 source.
TEST(PreviewLayoutTest, FrameBandsAndPictureOfTheOutput) {
  struct Case {
    const char* what;
    _OUTPUT_GEOMETRY g;
    _PREVIEW_LAYOUT l;  // frame, picture and region (the colour is not compared)
  };
  auto geometry = [](int32_t w, int32_t h, double display, int32_t pad_tb, int32_t pad_lr, int32_t crop_tb,
                     int32_t crop_lr) {
    _OUTPUT_GEOMETRY g;
    g.Width = w;
    g.Height = h;
    g.DisplayAspect = display;
    g.PadTop = g.PadBottom = pad_tb;
    g.PadLeft = g.PadRight = pad_lr;
    g.CropTop = g.CropBottom = crop_tb;
    g.CropLeft = g.CropRight = crop_lr;
    return g;
  };
  const Case cases[] = {
      {"16:9 frame", geometry(720, 480, 16.0 / 9, 0, 0, 0, 0), {0, 58, 448, 310, 0, 58, 448, 310, 0, 0, 720, 480}},
      // A 16:9 picture between bands of 30 rows in a 4:3 Video CD frame.
      {"Video CD bands", geometry(352, 240, 4.0 / 3, 30, 0, 0, 0), {0, 16, 448, 352, 0, 58, 448, 310, 0, 0, 720, 480}},
      // Square: as high as the box, bars left and right.
      {"1:1 frame", geometry(720, 480, 1.0, 0, 0, 0, 0), {40, 0, 408, 368, 40, 0, 408, 368, 0, 0, 720, 480}},
      // 2:1 frame, 40 of its 720 columns on each side are pad: 24.9 of 448.
      {"pad columns", geometry(720, 480, 2.0, 0, 40, 0, 0), {0, 72, 448, 296, 25, 72, 423, 296, 0, 0, 720, 480}},
      // 3:2 frame of 299 rows, 16 of its 480 on each side pad: 10 rows.
      {"pad rows and crop",
       geometry(720, 480, 1.5, 16, 0, 40, 60),
       {0, 34, 448, 333, 0, 44, 448, 323, 60, 40, 600, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _PREVIEW_LAYOUT l;
    ASSERT_TRUE(PreviewLayout(c.g, 720, 480, 448, 368, &l));
    const int32_t got[] = {l.FrameLeft,    l.FrameTop,      l.FrameRight, l.FrameBottom, l.PictureLeft, l.PictureTop,
                           l.PictureRight, l.PictureBottom, l.RegionLeft, l.RegionTop,   l.RegionWidth, l.RegionHeight};
    const int32_t want[] = {c.l.FrameLeft,   c.l.FrameTop,   c.l.FrameRight,   c.l.FrameBottom,
                            c.l.PictureLeft, c.l.PictureTop, c.l.PictureRight, c.l.PictureBottom,
                            c.l.RegionLeft,  c.l.RegionTop,  c.l.RegionWidth,  c.l.RegionHeight};
    for (size_t i = 0; i < std::size(got); ++i) EXPECT_EQ(got[i], want[i]) << i;
  }
  _PREVIEW_LAYOUT l;
  EXPECT_FALSE(PreviewLayout(_OUTPUT_GEOMETRY{}, 720, 480, 448, 368, &l));
}

// With the item's record the letter box draws what the conversion writes:
// black bars around the frame, the pad bands in the pad colour, the crop's
// part of the source across the picture. Read off luma ramps down the rows
// (row / 2) and across the columns (column / 3).
TEST_F(ScalerTest, LetterBoxShowsTheOutputsCropPadAndAspect) {
  Picture rows = MakePicture(
      720, 480, 1, [](int, int r) { return r / 2; }, [](int, int) { return 128; });
  Picture columns = MakePicture(
      720, 480, 1, [](int c, int) { return c / 3; }, [](int, int) { return 60; });
  _ENC_OPTIONS opt;
  opt_set_defaults(&opt);
  opt.frame_width = 720;
  opt.frame_height = 480;
  {  // rows 40 .. 439 in a 720 x 448 picture between red bands of 16 rows
    _ENC_OPTIONS o = opt;
    o.frame_height = 448;
    o.pad_top = o.pad_bottom = 16;
    o.pad_color = 0x0000FF;
    o.crop_top = o.crop_bottom = 40;
    ScaleRun s(rows, 448, 368, 0);
    s.options = &o;
    s.source.DisplayAspect = 0.0;  // of unknown shape: the samples unmarked, shown square
    s.Run(rows);
    ASSERT_NE(s.scaler.OutputLayout(), nullptr);
    for (int32_t r : {0, 33, 333, 367}) EXPECT_EQ(s.Y(100, r), 16) << r;
    for (int32_t r : {34, 43, 323, 332}) EXPECT_EQ(s.Y(100, r), 76) << r;
    EXPECT_NEAR(s.Y(100, 44), 20, 1.0);
    EXPECT_NEAR(s.Y(100, 322), 219, 2.0);
    EXPECT_EQ(s.out[1][size_t(16) * 224 + 50], 128);  // chroma of the bars
    EXPECT_EQ(s.out[1][size_t(19) * 224 + 50], 85);   // and of the red band
    EXPECT_EQ(s.out[2][size_t(19) * 224 + 50], 255);
    EXPECT_EQ(s.out[1][size_t(100) * 224 + 50], 128);  // the picture's
  }
  {  // columns 100 .. 619 across the whole width, a 3:2 frame
    _ENC_OPTIONS o = opt;
    o.crop_left = o.crop_right = 100;
    ScaleRun s(columns, 448, 368, 0);
    s.options = &o;
    s.Run(columns);
    EXPECT_NEAR(s.Y(0, 184), 101 / 3.0, 1.0);
    EXPECT_NEAR(s.Y(447, 184), (101 + 517.0 * 447 / 448) / 3, 1.0);
  }
  {  // marked 1:1: the frame as high as the preview, bars left and right
    _ENC_OPTIONS o = opt;
    opt_set_aspect(&o, "1:1");
    ScaleRun s(columns, 448, 368, 0);
    s.options = &o;
    s.Run(columns);
    EXPECT_EQ(s.Y(39, 184), 16);
    EXPECT_EQ(s.Y(408, 184), 16);
    EXPECT_EQ(s.out[1][size_t(92) * 224 + 19], 128);
    EXPECT_EQ(s.out[1][size_t(92) * 224 + 21], 60);
    EXPECT_NEAR(s.Y(40, 0), 1 / 3.0, 1.0);
    EXPECT_NEAR(s.Y(407, 367), (1 + 717.0 * 367 / 368) / 3, 1.0);
  }
  {  // an audio output, or another ratio: the preview's own views
    _ENC_OPTIONS o = opt;
    o.crop_left = o.crop_right = 100;
    o.video_disable = 1;
    ScaleRun s(columns, 448, 368, 0);
    s.options = &o;
    s.Run(columns);
    EXPECT_EQ(s.scaler.OutputLayout(), nullptr);
    EXPECT_EQ(s.scaler.Planes[0].BandTop, 58);
    o.video_disable = 0;
    s.convert.ConvertRatio = 3;
    s.Run(columns);
    EXPECT_EQ(s.scaler.OutputLayout(), nullptr);
    EXPECT_NEAR(s.Y(0, 184), 1 / 3.0, 1.0);
  }
}

TEST_F(ScalerTest, FullRatioAtThePreviewSizeCopies) {
  Picture p = MakePicture(
      448, 368, 1, [](int c, int r) { return (c * 7 + r * 3) & 255; }, [](int c, int r) { return (c + r) & 255; });
  ScaleRun s(p, 448, 368, 3);
  s.Run(p);
  EXPECT_EQ(s.scaler.ScaleNeeded, 0);
  EXPECT_EQ(s.out[0], p.y);
  EXPECT_EQ(s.out[1], p.cb);
  EXPECT_EQ(s.out[2], p.cr);
}

// Every kernel on a constant picture gives the constant in the band, and on
// a smooth picture stays within a step of the bilinear value at its sample
// position (16.16 arithmetic computed here in doubles).
TEST_F(ScalerTest, EveryKernelAgainstADirectReference) {
  auto smooth = [](int c, int r) { return 40 + (c * 120) / 720 + (r * 60) / 480; };
  Picture flat = MakePicture(
      720, 480, 1, [](int, int) { return 100; }, [](int, int) { return 100; });
  Picture ramp = MakePicture(720, 480, 1, smooth, [](int c, int r) { return 60 + c / 6 + r / 8; });
  for (int32_t kernel : {0, 1, 2, 3, 5, 6, 7, 8, 9, 11, 12}) {
    ScaleRun s(flat, 448, 368, 3, kernel);
    s.Run(flat);
    for (int32_t r : {0, 1, 100, 367})
      for (int32_t c : {0, 1, 223, 447}) ASSERT_EQ(s.Y(c, r), 100) << "kernel " << kernel << " at " << c << "," << r;
    for (uint8_t v : s.out[1]) ASSERT_EQ(v, 100) << "kernel " << kernel;

    ScaleRun t(ramp, 448, 368, 3, kernel);
    t.Run(ramp);
    const _SCALE_PLANE& d = t.scaler.Planes[0];
    const bool two_pass = kernel >= 7;
    for (int32_t r = 5; r < 360; r += 37)
      for (int32_t c = 3; c < 445; c += 41) {
        const double x = two_pass ? 1 + c * (717.0 / 448) : (d.XStart + double(d.XStep) * c) / 65536;
        const double y = two_pass ? r * (479.0 / 368) : double(d.YStep) * r / 65536;
        const double expect = 40 + x * 120 / 720 + y * 60 / 480;
        ASSERT_NEAR(t.Y(c, r), expect, 2.0) << "kernel " << kernel << " at " << c << "," << r;
      }
  }
}

TEST_F(ScalerTest, KernelTwoWeightsAtZeroFraction) {
  // fx = fy = 0: weights 32767 and 0, so the sample is the source sample.
  std::vector<uint8_t> src(16 * 4, 0), dst(4, 0);
  for (int i = 0; i < 16; ++i) src[i] = static_cast<uint8_t>(10 * i);
  for (int i = 16; i < 64; ++i) src[i] = 255;
  ResamplePlane(src.data(), dst.data(), 16, 4, 4, 1, 2 << 16, 3 << 16, 0, 0, 1, 0, 2, 0);
  EXPECT_EQ(dst, (std::vector<uint8_t>{20, 50, 80, 110}));
}

// Kernel 2 sample by sample as its definition states it: 15-bit weights,
// each row's weighted pair shifted by 8, the vertical sum rounded with
// (4 s + 8388608) >> 24 in 64 bits.
uint8_t KernelTwoSample(const uint8_t* row0, const uint8_t* row1, int32_t x, int32_t fy) {
  const int32_t xi = x >> 16, fx = x & 0xFFFF;
  const int64_t a0 = (65535 - fx) >> 1, a1 = fx >> 1, b0 = (65535 - fy) >> 1, b1 = fy >> 1;
  const int64_t h0 = (a0 * row0[xi] + a1 * row0[xi + 1]) >> 8, h1 = (a0 * row1[xi] + a1 * row1[xi + 1]) >> 8;
  return static_cast<uint8_t>(std::min<int64_t>((4 * (b0 * h0 + b1 * h1) + 8388608) >> 24, 255));
}

// Noise pictures through every ratio: each band sample of every plane is
// exactly the defined kernel-2 sample at its position.
TEST_F(ScalerTest, KernelTwoGivesTheDefinedSampleEverywhere) {
  uint32_t seed = 5;
  auto noise = [&seed](int, int) {
    seed = seed * 1664525u + 1013904223u;
    return int(seed >> 24);
  };
  Picture p = MakePicture(720, 480, 1, noise, noise);
  for (int32_t ratio : {0, 1, 2, 3}) {
    for (int32_t kernel : {2, 3}) {
      SCOPED_TRACE(testing::Message() << "ratio " << ratio << " kernel " << kernel);
      ScaleRun s(p, 448, 368, ratio, kernel);
      s.Run(p);
      const uint8_t* inputs[3] = {p.y.data(), p.cb.data(), p.cr.data()};
      for (int plane = 0; plane < 3; ++plane) {
        const _SCALE_PLANE& d = s.scaler.Planes[plane ? 1 : 0];
        int64_t y = 0;
        for (int32_t r = d.BandTop; r < d.BandBottom; ++r, y += d.YStep) {
          const uint8_t* row0 = inputs[plane] + (y >> 16) * d.Stride + d.StartOffset;
          for (int32_t c = 0, x = d.XStart; c < d.OutCols; ++c, x += d.XStep)
            ASSERT_EQ(s.out[plane][size_t(r) * d.OutCols + c],
                      KernelTwoSample(row0, row0 + d.Stride, x, int32_t(y & 0xFFFF)))
                << "plane " << plane << " at " << c << "," << r;
        }
      }
    }
  }
}

// The SSE2 row kernel against the portable one, bit for bit: random rows,
// column positions and weights as the scaler builds them, every fraction
// of the vertical weight's range, lengths with and without a tail.
TEST(PreviewScalerKernels, Sse2RowKernelMatchesPortable) {
  const PreviewScalerKernels* sse2 = preview_scaler_kernels_sse2();
  if (sse2 == nullptr) GTEST_SKIP() << "no SSE2";
  const PreviewScalerKernels& portable = preview_scaler_kernels_portable();
  uint32_t seed = 9;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int trial = 0; trial < 300; ++trial) {
    const int32_t count = trial < 200 ? 8 * int32_t(1 + next() % 60) : int32_t(1 + next() % 70);
    const int32_t width = 2 * count + 8;
    std::vector<uint8_t> row0(width), row1(width);
    for (int32_t i = 0; i < width; ++i) {
      // Extremes often: the sums' largest values must survive the packs.
      row0[i] = trial % 3 == 0 ? 255 : uint8_t(next());
      row1[i] = trial % 5 == 0 ? 255 : uint8_t(next());
    }
    std::vector<int32_t> columns(count);
    std::vector<int16_t> weights(2 * count);
    for (int32_t c = 0; c < count; ++c) {
      const int32_t x = int32_t(next() % uint32_t((width - 1) << 16));
      columns[c] = x >> 16;
      weights[2 * c] = int16_t((65535 - (x & 0xFFFF)) >> 1);
      weights[2 * c + 1] = int16_t((x & 0xFFFF) >> 1);
    }
    const int32_t fy = trial == 0 ? 0 : trial == 1 ? 65535 : int32_t(next() & 0xFFFF);
    std::vector<uint8_t> a(count + 8, 0xCC), b(count + 8, 0xCC);
    portable.bilinear15_row(row0.data(), row1.data(), columns.data(), weights.data(), count, fy, a.data());
    sse2->bilinear15_row(row0.data(), row1.data(), columns.data(), weights.data(), count, fy, b.data());
    ASSERT_EQ(a, b) << "trial " << trial;
  }
}

// 4:2:2 chroma rows are half as wide as luma rows: a chroma picture whose
// left half is 50 and right half 200 keeps its halves in the preview.
TEST_F(ScalerTest, FourTwoTwoChromaUsesItsOwnRowLength) {
  Picture p = MakePicture(
      720, 480, 2, [](int, int) { return 100; }, [](int c, int) { return c < 180 ? 50 : 200; });
  for (int32_t ratio : {3, 0}) {
    ScaleRun s(p, 448, 368, ratio);
    s.Run(p);
    EXPECT_EQ(s.scaler.Planes[1].Stride, 360);
    EXPECT_EQ(s.scaler.Planes[1].OutRows, 368);
    const int32_t row = 184;
    EXPECT_EQ(s.out[1][size_t(row) * 224 + 20], ratio == 3 ? 50 : 50);
    EXPECT_EQ(s.out[1][size_t(row) * 224 + 200], 200);
    EXPECT_EQ(s.out[2][size_t(row) * 224 + 200], 55);
  }
}

TEST_F(ScalerTest, CustomCrops) {
  Picture p = MakePicture(
      720, 480, 1, [](int c, int) { return c / 3; }, [](int, int) { return 128; });
  {  // the default rectangle is the whole picture
    ScaleRun s(p, 448, 368, 4);
    s.Run(p);
    EXPECT_EQ(s.scaler.Planes[0].RegionWidth, 720);
    EXPECT_EQ(s.scaler.Planes[0].RegionHeight, 480);
  }
  {  // a top above the picture gives bars in proportion to the part above
    ScaleRun s(p, 448, 368, 4);
    s.convert.CropTop = -0.25;
    s.Run(p);
    // Rows -118 .. 480 (598 rows): 118 / 598 of 368 rows are bars.
    EXPECT_EQ(s.scaler.Planes[0].BandTop, int32_t(118.0 / 598 * 368));
    EXPECT_EQ(s.Y(100, 10), 16);
    EXPECT_GT(s.Y(100, 200), 16);
    EXPECT_EQ(s.scaler.Planes[1].BandTop, int32_t(59.0 / 299 * 184));
  }
  {  // left and right edges outside the picture are clamped to it
    ScaleRun s(p, 448, 368, 4);
    s.convert.CropLeft = -0.5;
    s.convert.CropRight = 1.5;
    s.convert.CropTop = -0.1;
    s.convert.CropBottom = 1.2;
    s.Run(p);
    EXPECT_EQ(s.scaler.Planes[0].RegionWidth, 720);
    EXPECT_EQ(s.scaler.Planes[0].StartOffset, 0);
    EXPECT_NEAR(s.Y(0, 184), 0, 1);
    EXPECT_NEAR(s.Y(447, 184), 239, 1);
  }
  {  // a crop inside the picture starts at its corner
    ScaleRun s(p, 448, 368, 4);
    s.convert.CropLeft = 0.25;
    s.convert.CropTop = 0.25;
    s.Run(p);
    EXPECT_EQ(s.scaler.Planes[0].StartOffset, 180 + 120 * 720);
    EXPECT_NEAR(s.Y(0, 100), 181 / 3.0, 1);
  }
}

TEST_F(ScalerTest, ZeroPreviewSizeKeepsTheGeometry) {
  Picture p = MakePicture(
      720, 480, 1, [](int, int) { return 1; }, [](int, int) { return 1; });
  ScaleRun s(p, 448, 368, 0);
  s.Run(p);
  s.convert.FrameHeight = 0;
  EXPECT_FALSE(s.scaler.ComputeScaleGeometry());
  EXPECT_EQ(s.scaler.Planes[0].BandTop, 58);
}

}  // namespace
