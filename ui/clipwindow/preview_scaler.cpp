// Preview scaler. Kernel numbers:
//   0 nearest sample (column rounded half up), one pass
//   1 bilinear with exact 16.16 arithmetic, one pass
//   2 bilinear with 15-bit weights (the default), one pass
//   3 the same results as 2 (historically a different instruction mix)
//   4 writes nothing into the picture band
//   5 cubic B-spline over 4 x 4 samples, kernel 2 near the top and bottom
//   6 the same results as 5, kernel 3 near the edges
//   7..12 kernel (number - 6) through an intermediate size, two passes
// Kernels 2 and 3 run a row kernel that has an SSE2 twin giving the same
// bytes (preview_scaler_sse2.cpp); the others are one C++ loop each.
#include "ui/clipwindow/preview_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/decoder/x86/cpu.h"

// Entries cover x from -2 to about 2.27 in steps of 1/32768. SplineWeights reads only indices
// below 131072, that is x below 2.
uint16_t BSplineTable[kBSplineEntries];

// Evaluates the cubic B-spline as truncated cubes over six, then truncates the value scaled by
// 65536. At x = 0 this gives (8 - 4)/6 = 2/3, stored as 43690; rerunning it writes the same
// values.
void BuildBSplineTable() {
  const double sixth = 0.16666666666666666;
  auto cube = [](double base) { return base > 0 ? base * base * base : 0.0; };
  for (int32_t i = 0; i < kBSplineEntries; ++i) {
    const double x = i / 32768.0 - 2.0;
    const double v = sixth * (cube(x + 2) - 4 * cube(x + 1) + 6 * cube(x) - 4 * cube(x - 1));
    BSplineTable[i] = static_cast<uint16_t>(static_cast<int64_t>(65536.0 * v));
  }
}

namespace {

// The single-precision constants of the ratio geometry, as doubles.
constexpr double kFourThirds = static_cast<double>(1.33333f);
constexpr double kOneThird = static_cast<double>(0.333333f);

inline uint8_t Clamp255(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Kernel 2 (and 3) with the column's weights worked out already:
// (4 s + 2^23) >> 24 is (s + 2^21) >> 22, which stays within 32 bits.
void bilinear15_row_portable(const uint8_t* row0, const uint8_t* row1, const int32_t* columns, const int16_t* weights,
                             int32_t count, int32_t fy, uint8_t* out) {
  // The row fraction is split into 15-bit halves, like the column weights. Each h is at most about
  // 32639, so b0*h0 + b1*h1 stays below 2^31.
  const int32_t b0 = (65535 - fy) >> 1, b1 = fy >> 1;
  for (int32_t c = 0; c < count; ++c) {
    const int32_t xi = columns[c], a0 = weights[2 * c], a1 = weights[2 * c + 1];
    const int32_t h0 = (a0 * row0[xi] + a1 * row0[xi + 1]) >> 8;
    const int32_t h1 = (a0 * row1[xi] + a1 * row1[xi + 1]) >> 8;
    // Adding 2^21 rounds to nearest. For uniform samples of 200 with fy = 0 and a0 = 32767: h0 =
    // 25599, and (32767*25599 + 2097152) >> 22 = 200.
    out[c] = Clamp255((b0 * h0 + b1 * h1 + 2097152) >> 22);
  }
}

// The portable table, which preview_scaler_kernels chooses between alongside the SSE2 one.
const PreviewScalerKernels PORTABLE_KERNELS = {bilinear15_row_portable};

// Kernel 1: exact 16.16 weights, rounded half up.
inline uint8_t BilinearExact(const uint8_t* row0, const uint8_t* row1, int32_t x, int32_t fy) {
  // x is 16.16 fixed point: the integer column is in the top bits and the fraction fx in the low
  // 16.
  const int32_t xi = x >> 16;
  const int64_t fx = x & 0xFFFF;
  const int64_t c0 = row0[xi] * (65536 - fx) + row0[xi + 1] * fx;
  const int64_t c1 = row1[xi] * (65536 - fx) + row1[xi + 1] * fx;
  const int64_t a = ((c0 * (65536 - fy)) >> 16) + ((c1 * fy) >> 16);
  // Adding twice bit 15 adds 65536 when the fraction is one half or more, so the shift rounds half
  // up. For example, a = 0x18000 (1.5) gives 2.
  return Clamp255((a + 2 * (a & 0x8000)) >> 16);
}

// B-spline weights of the four samples around a position with fraction f
// (16 bits): distances 1 + f, f, 1 - f and 2 - f.
inline void SplineWeights(int32_t f, int32_t w[4]) {
  // The table index is (distance + 2) * 32768, and f is halved to match the table's 1/32768 step.
  // Index 131072 (x = 2, reached only for f 0 or 1) is given weight 0 instead of being read. At f
  // = 0 the weights are about 10922, 43690, 10922 and 0.
  const int32_t half = f >> 1;
  const int32_t index[4] = {32768 - half, 65536 - half, 98304 - half, 131072 - half};
  for (int k = 0; k < 4; ++k) w[k] = index[k] < 131072 ? BSplineTable[index[k]] : 0;
}

inline uint8_t Spline(const uint8_t* rows[4], int32_t x, const int32_t wy[4]) {
  const int32_t xi = x >> 16;
  int32_t wx[4];
  SplineWeights(x & 0xFFFF, wx);
  int64_t sum = 0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) sum += int64_t((int64_t(wx[c]) * wy[r]) >> 16) * rows[r][xi - 1 + c];
  return Clamp255((sum + 32768) >> 16);
}

}  // namespace

const PreviewScalerKernels& preview_scaler_kernels_portable() { return PORTABLE_KERNELS; }

// The choice made by choose_kernels on the first call is kept in a static, and every later call
// returns that same reference.
const PreviewScalerKernels& preview_scaler_kernels() {
  static const PreviewScalerKernels& chosen = choose_kernels(preview_scaler_kernels_sse2(), PORTABLE_KERNELS);
  return chosen;
}

// Rows above band_top and from band_bottom down are set to fill. In the band, y steps by y_step
// (16.16) from 0, and x steps from x_start by x_step, through the source starting at start_offset.
// Output rows are packed out_cols apart; source rows are stride apart.
void ResamplePlane(const uint8_t* source, uint8_t* destination, int32_t stride, int32_t source_rows, int32_t out_cols,
                   int32_t out_rows, int32_t x_start, int32_t x_step, int32_t band_top, int32_t y_step,
                   int32_t band_bottom, uint8_t fill, int32_t kernel, int32_t start_offset) {
  if (out_cols <= 0 || out_rows <= 0) return;
  // Numbers 7..12 run here as their one-pass kernel (number - 6). Running two passes is up to the
  // caller.
  if (kernel >= 7) kernel -= 6;
  // The clamps keep top <= bottom <= out_rows, so both memsets stay inside the destination and an
  // inverted band becomes empty.
  band_top = std::clamp(band_top, 0, out_rows);
  band_bottom = std::clamp(band_bottom, band_top, out_rows);
  std::memset(destination, fill, size_t(out_cols) * size_t(band_top));
  // The source row where the region starts, so the spline's edge test uses rows of the whole
  // plane. With stride 0 it counts as row 0.
  const int32_t first_row = stride > 0 ? start_offset / stride : 0;
  // Kernels 2 and 3 weigh every row's columns alike: positions and weights
  // once for the plane.
  std::vector<int32_t> columns;
  std::vector<int16_t> weights;
  // Tables are built for 5 and 6 too, because those kernels fall back to 2 and 3 near the top and
  // bottom.
  if ((kernel == 2 || kernel == 3 || kernel == 5 || kernel == 6) && band_bottom > band_top) {
    columns.resize(size_t(out_cols));
    weights.resize(2 * size_t(out_cols));
    int32_t x = x_start;
    for (int32_t c = 0; c < out_cols; ++c, x += x_step) {
      const int32_t fx = x & 0xFFFF;
      columns[size_t(c)] = x >> 16;
      // The 16-bit fraction is split into 15-bit halves so both fit in int16. For example, fx =
      // 0x4000 gives 24575 and 8192.
      weights[2 * size_t(c)] = static_cast<int16_t>((65535 - fx) >> 1);
      weights[2 * size_t(c) + 1] = static_cast<int16_t>(fx >> 1);
    }
  }
  const auto bilinear15_row = preview_scaler_kernels().bilinear15_row;
  // y starts at 0 on the band's first row, so the band's top maps to the region's top source row.
  // It is 64-bit so many rows of y_step cannot overflow.
  int64_t y = 0;
  for (int32_t row = band_top; row < band_bottom; ++row, y += y_step) {
    uint8_t* out = destination + size_t(row) * size_t(out_cols);
    const int32_t yi = static_cast<int32_t>(y >> 16);
    const int32_t fy = static_cast<int32_t>(y & 0xFFFF);
    const uint8_t* row0 = source + int64_t(yi) * stride + start_offset;
    const uint8_t* row1 = row0 + stride;
    int32_t k = kernel;
    // The spline reads a row above and two below: near the edges the
    // bilinear kernel stands in.
    if (k == 5 || k == 6) {
      const int32_t absolute = first_row + yi;
      // yi < 1 covers a read above the region's first row. absolute + 2 >= source_rows keeps row1
      // + stride inside the plane. For a 480-row plane starting at row 0, only yi from 1 to 477
      // use the spline.
      if (yi < 1 || absolute < 1 || absolute + 2 >= source_rows) k = k == 5 ? 2 : 3;
    }
    int32_t x = x_start;
    switch (k) {
      case 0:
        // Bit 15 of the fraction moves to the next column, so fractions of one half and above
        // round up.
        for (int32_t c = 0; c < out_cols; ++c, x += x_step) out[c] = row0[(x >> 16) + ((x & 0x8000) ? 1 : 0)];
        break;
      case 1:
        for (int32_t c = 0; c < out_cols; ++c, x += x_step) out[c] = BilinearExact(row0, row1, x, fy);
        break;
      case 2:
      // Kernels 2 and 3 both run the chosen row kernel with the per-plane column tables.
      case 3: bilinear15_row(row0, row1, columns.data(), weights.data(), out_cols, fy, out); break;
      case 5:
      case 6: {
        const uint8_t* rows[4] = {row0 - stride, row0, row1, row1 + stride};
        int32_t wy[4];
        SplineWeights(fy, wy);
        for (int32_t c = 0; c < out_cols; ++c, x += x_step) out[c] = Spline(rows, x, wy);
        break;
      }
      default:  // 4: the band keeps what the plane held
        break;
    }
  }
  // Rows below the band take the fill. With band_bottom = out_rows this writes nothing.
  std::memset(destination + size_t(out_cols) * size_t(band_bottom), fill,
              size_t(out_cols) * size_t(out_rows - band_bottom));
}

// Fits the frame to the box width first, then to its height when too tall. For example, aspect
// 16/9 in 320x240 gives fh = lround(320/1.778) = 180, so the frame is 320x180 at top 30.
bool PreviewLayout(const _OUTPUT_GEOMETRY& g, int32_t source_width, int32_t source_height, int32_t box_width,
                   int32_t box_height, _PREVIEW_LAYOUT* layout) {
  *layout = _PREVIEW_LAYOUT{};
  // !(x > 0) also rejects a NaN aspect.
  if (!(g.DisplayAspect > 0) || g.Width <= 0 || g.Height <= 0 || box_width <= 0 || box_height <= 0) return false;
  _PREVIEW_LAYOUT& l = *layout;
  // The frame at its display aspect in square preview pixels.
  int32_t fw = box_width, fh = static_cast<int32_t>(std::lround(box_width / g.DisplayAspect));
  if (fh > box_height) {
    fh = box_height;
    fw = std::min(box_width, static_cast<int32_t>(std::lround(box_height * g.DisplayAspect)));
  }
  // At least one pixel each way, so an extreme aspect still leaves a frame.
  fw = std::max(fw, 1);
  fh = std::max(fh, 1);
  l.FrameLeft = (box_width - fw) / 2;
  l.FrameTop = (box_height - fh) / 2;
  l.FrameRight = l.FrameLeft + fw;
  l.FrameBottom = l.FrameTop + fh;
  // The pad bands take their part of the frame.
  auto part = [](int32_t n, int32_t of, int32_t size) {
    return static_cast<int32_t>(std::lround(double(std::max(n, 0)) * size / of));
  };
  l.PictureLeft = l.FrameLeft + part(g.PadLeft, g.Width, fw);
  // The max keeps the picture's far edge from passing its near edge when the pads overlap, which
  // leaves an empty picture.
  l.PictureRight = std::max(l.PictureLeft, l.FrameRight - part(g.PadRight, g.Width, fw));
  l.PictureTop = l.FrameTop + part(g.PadTop, g.Height, fh);
  l.PictureBottom = std::max(l.PictureTop, l.FrameBottom - part(g.PadBottom, g.Height, fh));
  // What the crop leaves of the source fills the picture.
  const int32_t left = std::clamp(g.CropLeft, 0, std::max(source_width, 0));
  const int32_t top = std::clamp(g.CropTop, 0, std::max(source_height, 0));
  l.RegionLeft = left;
  l.RegionTop = top;
  l.RegionWidth = std::max(source_width - left - std::max(g.CropRight, 0), 0);
  l.RegionHeight = std::max(source_height - top - std::max(g.CropBottom, 0), 0);
  l.PadY = static_cast<uint8_t>(std::clamp(g.PadY, 0, 255));
  l.PadU = static_cast<uint8_t>(std::clamp(g.PadU, 0, 255));
  l.PadV = static_cast<uint8_t>(std::clamp(g.PadV, 0, 255));
  return true;
}

// Only 2 and 3 are kept; every other value is treated as 1. Elsewhere, format 1 halves both the
// columns and the rows of chroma.
int32_t PreviewScaler::ChromaFormat() const {
  const int32_t cf = source_->ChromaFormat;
  return cf == 2 || cf == 3 ? cf : 1;
}

// Adds one, truncates, rounds down to a multiple of 4, and clamps into [0, width rounded down to
// 4]. For example, width 720 and fraction 0.1 give trunc(73) = 73, then 72.
int32_t PreviewScaler::CropColumn(double fraction) const {
  const int32_t width = source_->SourceWidth;
  int32_t c = static_cast<int32_t>(std::trunc(width * fraction + 1));
  c = c / 4 * 4;
  return std::clamp(c, 0, width / 4 * 4);
}

// Same rounding, to an even row, without the clamp. For example, height 480 and fraction 0.25 give
// 121, then 120.
int32_t PreviewScaler::CropRow(double fraction) const {
  const int32_t r = static_cast<int32_t>(std::trunc(source_->SourceHeight * fraction + 1));
  return r / 2 * 2;
}

int32_t PreviewScaler::LumaBytes() const {
  return std::max(convert_->FrameWidth, 0) * std::max(convert_->FrameHeight, 0);
}

// Chroma is full width only for format 3 and full height only for formats 2 and 3. For example,
// 720x480 at format 1 gives 360x240 = 86400 bytes.
int32_t PreviewScaler::ChromaBytes() const {
  const int32_t cf = ChromaFormat();
  const int32_t w = cf == 3 ? convert_->FrameWidth : convert_->FrameWidth / 2;
  const int32_t h = cf == 1 ? convert_->FrameHeight / 2 : convert_->FrameHeight;
  return std::max(w, 0) * std::max(h, 0);
}

uint8_t PreviewScaler::BlackLevel() const { return LumaBlackLevel(*source_); }

bool PreviewScaler::LayOutAsOutput() {
  // options_ points at the window's own pointer to the record and is read at each call, so a
  // record set after construction is seen.
  const _ENC_OPTIONS* opt = options_ != nullptr ? *options_ : nullptr;
  if (opt == nullptr || opt->video_disable) return false;
  const double source_aspect = source_->DisplayAspect;
  const _OUTPUT_GEOMETRY g =
      enc_output_geometry(opt, source_aspect, source_->SourceWidth, source_->SourceHeight, BlackLevel());
  // Without a shape of the user's or the source's, the output's samples are
  // unmarked and the shape unknown: the fixed bars stay.
  if (!g.UserShaped && !(source_aspect > 0)) return false;
  return PreviewLayout(g, source_->SourceWidth, source_->SourceHeight, convert_->FrameWidth, convert_->FrameHeight,
                       &layout_);
}

void PreviewScaler::BuildOutputTables(_SCALE_PLANE* p, int32_t kind) const {
  *p = _SCALE_PLANE{};
  const int32_t cf = ChromaFormat();
  const bool half_cols = kind == 1 && cf != 3, half_rows = kind == 1 && cf == 1;
  auto col = [half_cols](int32_t v) { return half_cols ? v / 2 : v; };
  auto row = [half_rows](int32_t v) { return half_rows ? v / 2 : v; };
  // Each luma edge is halved separately, and widths are the differences of halved edges. For
  // example, PictureLeft 3 and PictureRight 9 give chroma 4 - 1 = 3 columns.
  p->RegionWidth = col(layout_.RegionWidth);
  p->RegionHeight = row(layout_.RegionHeight);
  p->OutWidth = col(layout_.PictureRight) - col(layout_.PictureLeft);
  p->OutHeight = row(layout_.PictureBottom) - row(layout_.PictureTop);
  p->Stride = col(source_->SourceWidth);
  p->SourceRows = row(source_->SourceHeight);
  p->OutCols = static_cast<int32_t>(p->OutWidth);
  p->OutRows = static_cast<int32_t>(p->OutHeight);
  // Too little left to interpolate in: no picture, the frame only.
  if (p->OutCols <= 0 || p->OutRows <= 0 || p->RegionWidth < 4 || p->RegionHeight < 2) {
    p->OutCols = p->OutRows = 0;
    return;
  }
  p->BandTop = 0;
  p->BandBottom = p->OutRows;
  // XStart 65537 is column 1 plus 1/65536, and XStep spans RegionWidth - 3 columns. This keeps
  // columns xi - 1 through xi + 2 inside the region; the rows span RegionHeight - 1, so row1 stays
  // inside it too.
  p->XStart = 65537;
  p->XStep = static_cast<int32_t>((p->RegionWidth - 3) * 65536 / p->OutWidth);
  p->YStep = static_cast<int32_t>((p->RegionHeight - 1) * 65536 / p->OutHeight);
  // Offset of the region's first sample, in this plane's possibly halved units.
  p->StartOffset = col(layout_.RegionLeft) + row(layout_.RegionTop) * p->Stride;
}

bool PreviewScaler::ComputeScaleGeometry() {
  const int32_t wo = convert_->FrameWidth, ho = convert_->FrameHeight;
  if (wo <= 0 || ho <= 0) return false;
  const int32_t ratio = convert_->ConvertRatio;
  const int32_t kernel = convert_->ScalerKernel;
  switch (ratio) {
    // Other ratios leave AspectFactor as it was; only BuildScaleTables with a ratio of 0..2 reads
    // it.
    case 0: AspectFactor = static_cast<double>(1.32f); break;
    case 1: AspectFactor = static_cast<double>(1.16f); break;
    case 2:
    case 4: AspectFactor = 1.0; break;
    default: break;
  }
  // The letter box shows what the conversion will write.
  output_shaped_ = ratio == 0 && LayOutAsOutput();
  if (output_shaped_) {
    BuildOutputTables(&Planes[0], 0);
    BuildOutputTables(&Planes[1], 1);
    ScaleNeeded = 1;
    return true;
  }
  const int32_t ws = source_->SourceWidth, hs = source_->SourceHeight;
  int32_t wr = ws, hr = hs;
  if (ratio == 4) {
    const int32_t left = CropColumn(convert_->CropLeft), right = CropColumn(convert_->CropRight);
    const int32_t top = CropRow(convert_->CropTop), bottom = CropRow(convert_->CropBottom);
    // A rectangle too small to interpolate in (or inside out, or wholly
    // outside the picture) is read as the whole picture.
    crop_in_use_ = right - left >= 4 && bottom - top >= 4 && top < hs - 2 && bottom > 2;
    if (crop_in_use_) {
      wr = right - left;
      hr = bottom - top;
    }
  }
  if (kernel < 7) {
    BuildScaleTables(&Planes[0], 0, hs, ws, ho, wo, hr, wr, ratio);
    BuildScaleTables(&Planes[1], 1, hs, ws, ho, wo, hr, wr, ratio);
  } else {
    // The intermediate size lies halfway between region and output. For example, a 720x480 region
    // to 320x240 goes through 520x360 before any rounding of the width.
    const int32_t hm = ho + (hr - ho) / 2;
    int32_t wm = wo + (wr - wo) / 2;
    if (kernel == 8 || kernel == 9 || kernel == 12) wm = wm / 4 * 4;
    if (kernel == 10) wm = wm / 8 * 8;
    ScaleBuffer.assign(size_t(std::max(wm, 0)) * size_t(std::max(hm, 0)), 0);
    BuildScaleTables(&Planes[0], 0, hs, ws, hm, wm, hr, wr, ratio);
    BuildScaleTables(&Planes[1], 1, hs, ws, hm, wm, hr, wr, ratio);
    // The second pass reads the intermediate plane whole under ratio 3: one full band and no crop.
    BuildScaleTables(&Planes[2], 0, hm, wm, ho, wo, hm, wm, 3);
    BuildScaleTables(&Planes[3], 1, hm, wm, ho, wo, hm, wm, 3);
  }
  // The copy path is used only for ratios 3 and up when the region is exactly the output's size.
  // For example, ratio 4 with no crop on a 320x240 source in a 320x240 preview copies rows.
  ScaleNeeded = (ratio >= 3 && wr == wo && hr == ho) ? 0 : 1;
  return true;
}

// b is the source rows, c the source width (the stride), d and e the output's rows and columns, f
// and g the region's rows and columns, and h the ratio.
void PreviewScaler::BuildScaleTables(_SCALE_PLANE* p, int32_t kind, int32_t b, int32_t c, int32_t d, int32_t e,
                                     int32_t f, int32_t g, int32_t h) {
  *p = _SCALE_PLANE{};
  const int32_t cf = ChromaFormat();
  if (kind == 0) {
    p->RegionWidth = g;
    p->RegionHeight = f;
    p->OutWidth = e;
    p->OutHeight = d;
    p->Stride = c;
    p->SourceRows = b;
  } else {
    p->OutWidth = cf == 3 ? e : e / 2;
    p->OutHeight = cf == 1 ? d / 2 : d;
    p->RegionWidth = cf == 3 ? g : g / 2;
    p->RegionHeight = cf == 1 ? f / 2 : f;
    // 4:2:2 chroma rows are half as wide as luma rows too.
    p->Stride = cf == 3 ? c : c / 2;
    p->SourceRows = cf == 1 ? b / 2 : b;
  }
  p->OutCols = static_cast<int32_t>(p->OutWidth);
  p->OutRows = static_cast<int32_t>(p->OutHeight);
  // An empty output plane leaves only the sizes set.
  if (p->OutWidth <= 0 || p->OutHeight <= 0) return;
  const double aspect = source_->DisplayAspect;
  // Ratio 0 with a known source aspect letterboxes by that aspect; without one, ratios 0..2 use
  // the fixed factor geometry below.
  if (h == 0 && aspect > 0 && convert_->FrameWidth > 0 && convert_->FrameHeight > 0) {
    // Letter box by the source's own shape: the whole picture across the
    // preview's width at its display aspect (square preview pixels), bars
    // above and below; as the output shows it.
    const double band = std::min(1.0, convert_->FrameWidth / aspect / convert_->FrameHeight);
    const int32_t rows = std::min(d, static_cast<int32_t>(std::lround(d * band)));
    int32_t top = (d - rows) / 2, bottom = top + rows;
    if (kind == 1 && cf == 1) {
      top /= 2;
      bottom /= 2;
    }
    p->BandTop = top;
    // At least one band row, so the YStep divisor is never zero.
    p->BandBottom = std::max(bottom, top + 1);
    p->XStart = 65537;
    p->XStep = static_cast<int32_t>((p->RegionWidth - 3) * 65536 / p->OutWidth);
    p->YStep = static_cast<int32_t>((p->RegionHeight - 1) * 65536 / (p->BandBottom - p->BandTop));
  } else if (h >= 0 && h <= 2) {
    const double factor = AspectFactor;
    // For factor 1.32 in 240 rows, the band runs from row 38 to 201 and almost the whole width is
    // used. For factor 1 there are no bars, and XStart and XStep drop about 1/6 of the width at
    // each side.
    p->BandTop = static_cast<int32_t>((factor - 1) * 0.5 * p->OutHeight);
    p->BandBottom = static_cast<int32_t>((3 - factor) * 0.5 * p->OutHeight);
    p->XStart = static_cast<int32_t>((p->RegionWidth - 3) * 65536 * ((kFourThirds - factor) * 0.5)) + 65537;
    p->XStep = static_cast<int32_t>((factor - kOneThird) * 65536 * (p->RegionWidth - 3) / p->OutWidth);
    p->YStep = static_cast<int32_t>((p->RegionHeight - 1) / ((2 - factor) * p->OutHeight) * 65536);
  } else {
    p->BandTop = 0;
    p->BandBottom = p->OutRows;
    p->XStart = 65537;
    p->XStep = static_cast<int32_t>((p->RegionWidth - 3) * 65536 / p->OutWidth);
    p->YStep = static_cast<int32_t>((p->RegionHeight - 1) * 65536 / p->OutHeight);
  }
  // Custom ratio: crop rows are not clamped, so parts of the rectangle above or below the plane
  // shorten the band by their share of its height m. For example, m = 480 and r = -48 start the
  // band a tenth of the output down.
  if (h == 4) {
    const bool half_rows = kind == 1 && cf == 1;
    const bool half_cols = kind == 1 && cf != 3;
    int32_t r = 0, t = b, column = 0;
    if (crop_in_use_) {
      r = CropRow(convert_->CropTop);
      t = CropRow(convert_->CropBottom);
      column = CropColumn(convert_->CropLeft);
    }
    double m = f;
    if (half_rows) {
      r /= 2;
      t /= 2;
      m = f / 2;
    }
    if (half_cols) column /= 2;
    if (r < 0) {
      p->BandTop = std::min(static_cast<int32_t>(-r / m * p->OutHeight), p->OutRows - 1);
      r = 0;
    }
    if (p->SourceRows < t) {
      p->BandBottom = p->OutRows - static_cast<int32_t>((t - p->SourceRows) / m * p->OutHeight);
      t = p->SourceRows;
    }
    // Keeps at least one band row inside the plane, so YStep's divisor stays positive.
    p->BandBottom = std::clamp(p->BandBottom, p->BandTop + 1, p->OutRows);
    p->YStep = static_cast<int32_t>(double(t - r - 1) * 65536 / (p->BandBottom - p->BandTop));
    // The band starts at the crop's top row and left column, in this plane's units.
    p->StartOffset = column + r * p->Stride;
  }
}

// Each plane is painted in three layers: the whole plane in bar colour, the frame rectangle in pad
// colour, then the scaled picture copied into its place.
void PreviewScaler::ScaleAsOutput(_FRAME_INFO* out, const _FRAME_INFO& in) {
  const int32_t cf = ChromaFormat();
  const int32_t kernel = convert_->ScalerKernel;
  const uint8_t* inputs[3] = {in.Y, in.Cb, in.Cr};
  uint8_t* outputs[3] = {out->Y, out->Cb, out->Cr};
  const uint8_t bars[3] = {BlackLevel(), 128, 128};
  const uint8_t pads[3] = {layout_.PadY, layout_.PadU, layout_.PadV};
  for (int plane = 0; plane < 3; ++plane) {
    // A missing output plane is skipped, while a missing input plane still gets its bars and pads.
    if (outputs[plane] == nullptr) continue;
    const bool luma = plane == 0;
    const bool half_cols = !luma && cf != 3, half_rows = !luma && cf == 1;
    auto col = [half_cols](int32_t v) { return half_cols ? v / 2 : v; };
    auto row = [half_rows](int32_t v) { return half_rows ? v / 2 : v; };
    const int32_t width = col(convert_->FrameWidth), height = row(convert_->FrameHeight);
    uint8_t* o = outputs[plane];
    std::memset(o, bars[plane], size_t(width) * size_t(height));
    for (int32_t r = row(layout_.FrameTop); r < row(layout_.FrameBottom); ++r)
      std::memset(o + size_t(r) * size_t(width) + col(layout_.FrameLeft), pads[plane],
                  size_t(col(layout_.FrameRight) - col(layout_.FrameLeft)));
    const _SCALE_PLANE& d = Planes[luma ? 0 : 1];
    if (inputs[plane] == nullptr || d.OutCols <= 0 || d.OutRows <= 0) continue;
    // Scaled into a plane of the picture's size, then put in its place.
    ScaleBuffer.resize(size_t(d.OutCols) * size_t(d.OutRows));
    // Chroma runs the bilinear kernels in place of the spline ones: 5 becomes 2 and 6 becomes 3.
    const int32_t k = luma ? kernel : (kernel == 5 ? 2 : kernel == 6 ? 3 : kernel);
    ResamplePlane(inputs[plane], ScaleBuffer.data(), d.Stride, d.SourceRows, d.OutCols, d.OutRows, d.XStart, d.XStep,
                  d.BandTop, d.YStep, d.BandBottom, bars[plane], k, d.StartOffset);
    const int32_t top = row(layout_.PictureTop), left = col(layout_.PictureLeft);
    for (int32_t r = 0; r < d.OutRows; ++r)
      std::memcpy(o + size_t(top + r) * size_t(width) + left, ScaleBuffer.data() + size_t(r) * size_t(d.OutCols),
                  size_t(d.OutCols));
  }
}

void PreviewScaler::ScaleFrame(_FRAME_INFO* out, _FRAME_INFO in) {
  if (output_shaped_) {
    ScaleAsOutput(out, in);
    return;
  }
  const uint8_t fill = BlackLevel();
  const int32_t kernel = convert_->ScalerKernel;
  const uint8_t* inputs[3] = {in.Y, in.Cb, in.Cr};
  uint8_t* outputs[3] = {out->Y, out->Cb, out->Cr};
  for (int plane = 0; plane < 3; ++plane) {
    if (inputs[plane] == nullptr || outputs[plane] == nullptr) continue;
    const bool luma = plane == 0;
    const uint8_t value = luma ? fill : 128;
    const _SCALE_PLANE& d = Planes[luma ? 0 : 1];
    // Copy path: each band row is copied from the source at StartOffset, one output row wide and
    // Stride apart, and the rows outside the band are filled.
    if (ScaleNeeded == 0) {
      const int32_t top = std::clamp(d.BandTop, 0, d.OutRows);
      const int32_t bottom = std::clamp(d.BandBottom, top, d.OutRows);
      std::memset(outputs[plane], value, size_t(d.OutCols) * size_t(top));
      for (int32_t row = top; row < bottom; ++row)
        std::memcpy(outputs[plane] + size_t(row) * size_t(d.OutCols),
                    inputs[plane] + d.StartOffset + int64_t(row - top) * d.Stride, size_t(d.OutCols));
      std::memset(outputs[plane] + size_t(d.OutCols) * size_t(bottom), value,
                  size_t(d.OutCols) * size_t(d.OutRows - bottom));
    } else if (kernel < 7) {
      const int32_t k = luma ? kernel : (kernel == 5 ? 2 : kernel == 6 ? 3 : kernel);
      ResamplePlane(inputs[plane], outputs[plane], d.Stride, d.SourceRows, d.OutCols, d.OutRows, d.XStart, d.XStep,
                    d.BandTop, d.YStep, d.BandBottom, value, k, d.StartOffset);
    } else {
      const _SCALE_PLANE& s = Planes[luma ? 2 : 3];
      ResamplePlane(inputs[plane], ScaleBuffer.data(), d.Stride, d.SourceRows, d.OutCols, d.OutRows, d.XStart, d.XStep,
                    d.BandTop, d.YStep, d.BandBottom, value, kernel, d.StartOffset);
      ResamplePlane(ScaleBuffer.data(), outputs[plane], s.Stride, s.SourceRows, s.OutCols, s.OutRows, s.XStart, s.XStep,
                    s.BandTop, s.YStep, s.BandBottom, value, kernel, s.StartOffset);
    }
  }
}
