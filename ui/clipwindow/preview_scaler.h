// The preview scaler: turns a decoded picture into three planes of the clip
// window's preview size, applying the item's convert ratio (letter box, a
// medium blend, pan and scan, full picture or a custom crop rectangle). The
// letter box shows the picture as the item's output will show it (its
// frame at its display aspect, the pad bands, the crop: the output set-up's
// own geometry) when the window has the item's option record and the shape
// is known; else a source of known display aspect in its own shape, and
// without one the fixed 4:3 bars.
// Used for every preview picture and, on the conversion worker, for the
// preview copy of each converted frame. The encoders never see these planes.
//
// Threads: the geometry is computed on the UI thread; ScaleFrame reads it on
// the UI thread or on the worker while the window's controls are locked, so
// the geometry never changes under a running scale.
#pragma once
#include <cstdint>
#include <vector>

#include "common/settings_records.h"
#include "encoder/output_setup.h"
#include "engine/engine.h"

// The cubic B-spline table: entry i is B(i / 32768 - 2) x 65536 kept to 16
// bits. Filled once at start-up by BuildBSplineTable (idempotent).
constexpr int32_t kBSplineEntries = 140000;
extern uint16_t BSplineTable[kBSplineEntries];
void BuildBSplineTable();

// One plane of one scaling pass.
struct _SCALE_PLANE {
  double RegionWidth;   // source columns used
  double RegionHeight;  // source rows used
  double OutWidth;      // output columns
  double OutHeight;     // output rows
  int32_t Stride;       // bytes per source row
  int32_t OutCols;      // output columns, truncated
  int32_t OutRows;      // output rows, truncated
  int32_t SourceRows;   // rows of the source plane
  int32_t BandTop;      // first output row of the picture band; rows above are filled
  int32_t XStart;       // source column of output column 0, 16.16
  int32_t BandBottom;   // first output row below the picture band
  int32_t XStep;        // source columns per output column, 16.16
  int32_t YStep;        // source rows per output row, 16.16
  int32_t StartOffset;  // byte offset of the region's first sample in the source plane
};

// Scales one plane (see the kernel numbers in preview_scaler.cpp).
void ResamplePlane(const uint8_t* source, uint8_t* destination, int32_t stride, int32_t source_rows, int32_t out_cols,
                   int32_t out_rows, int32_t x_start, int32_t x_step, int32_t band_top, int32_t y_step,
                   int32_t band_bottom, uint8_t fill, int32_t kernel, int32_t start_offset);

// The row kernel of the bilinear kernels 2 and 3 (the default), with the
// columns worked out once per plane: output sample c comes from source
// column columns[c] and the one after it, weighted by the 15-bit pair
// weights[2c], weights[2c + 1], on row0 and row1 weighted by fy (16 bits).
struct PreviewScalerKernels {
  void (*bilinear15_row)(const uint8_t* row0, const uint8_t* row1, const int32_t* columns, const int16_t* weights,
                         int32_t count, int32_t fy, uint8_t* out);
};
const PreviewScalerKernels& preview_scaler_kernels();
const PreviewScalerKernels& preview_scaler_kernels_portable();
const PreviewScalerKernels* preview_scaler_kernels_sse2();  // null without SSE2

// Where an output's picture lies in a preview box of box_width x
// box_height that shows it as players will: the whole frame at its display
// aspect, across the box's width (down its height, for a frame narrower
// than the box), centred between black bars; inside the frame the pad bands
// and the picture, which shows the source's samples the crop leaves. Luma
// positions, right and bottom edges exclusive. False when the geometry has
// no frame; an empty picture when the crop or the pads leave nothing.
struct _PREVIEW_LAYOUT {
  int32_t FrameLeft = 0, FrameTop = 0, FrameRight = 0, FrameBottom = 0;
  int32_t PictureLeft = 0, PictureTop = 0, PictureRight = 0, PictureBottom = 0;
  int32_t RegionLeft = 0, RegionTop = 0, RegionWidth = 0, RegionHeight = 0;  // source samples shown
  uint8_t PadY = 16, PadU = 128, PadV = 128;                                 // the colour of the pad bands
};
bool PreviewLayout(const _OUTPUT_GEOMETRY& geometry, int32_t source_width, int32_t source_height, int32_t box_width,
                   int32_t box_height, _PREVIEW_LAYOUT* layout);

// The scaler's geometry for one clip window; reads the window's settings
// copies and the item's option record (never owns them).
class PreviewScaler {
 public:
  // options: where the window keeps its item's option record (null, or
  // null there: the letter box shows the source's own shape).
  PreviewScaler(const _CONVERT_SETTINGS* convert, const _SOURCE_SETTINGS* source,
                _ENC_OPTIONS* const* options = nullptr)
      : convert_(convert), source_(source), options_(options) {}

  // Fills AspectFactor, the plane descriptors, ScaleNeeded and ScaleBuffer
  // from the settings. False (geometry left as it was) when the preview
  // width or height is 0; the caller tells the user.
  bool ComputeScaleGeometry();
  // Fills one descriptor (kind 0 luma, 1 chroma).
  void BuildScaleTables(_SCALE_PLANE* plane, int32_t kind, int32_t source_rows, int32_t source_width, int32_t out_rows,
                        int32_t out_width, int32_t region_rows, int32_t region_width, int32_t ratio);
  // Fills the output planes (luma FrameWidth x FrameHeight, chroma by the
  // chroma format) from the input frame with the last geometry.
  void ScaleFrame(_FRAME_INFO* out, _FRAME_INFO in);

  // Custom crop edges in source samples: columns to a multiple of 4 and
  // clamped to the picture (there are no side bars, so a column outside it
  // would be read outside the rows); rows even and not clamped (rows outside
  // the picture become bars).
  int32_t CropColumn(double fraction) const;
  int32_t CropRow(double fraction) const;

  // Bytes of each output plane (luma, chroma) for the preview size.
  int32_t LumaBytes() const;
  int32_t ChromaBytes() const;

  // The output's layout the last geometry shows; null when the preview is
  // not shaped as the output (another ratio, no record, an audio output).
  const _PREVIEW_LAYOUT* OutputLayout() const { return output_shaped_ ? &layout_ : nullptr; }

  double AspectFactor = 1.0;
  _SCALE_PLANE Planes[4]{};  // first pass luma, chroma; second pass luma, chroma
  int32_t ScaleNeeded = 0;
  std::vector<uint8_t> ScaleBuffer;  // intermediate plane of the two-pass kernels

 private:
  int32_t ChromaFormat() const;
  // The luma of the bars: black, after the source's luma filter.
  uint8_t BlackLevel() const;
  // Works out layout_ from the option record; false when the letter box
  // cannot show the output's shape.
  bool LayOutAsOutput();
  // Fills one descriptor (kind 0 luma, 1 chroma) for the picture of layout_.
  void BuildOutputTables(_SCALE_PLANE* plane, int32_t kind) const;
  void ScaleAsOutput(_FRAME_INFO* out, const _FRAME_INFO& in);
  bool crop_in_use_ = false;    // the custom rectangle is usable (else the whole picture)
  bool output_shaped_ = false;  // the last geometry shows layout_
  _PREVIEW_LAYOUT layout_;
  const _CONVERT_SETTINGS* convert_;
  const _SOURCE_SETTINGS* source_;
  _ENC_OPTIONS* const* options_;
};
