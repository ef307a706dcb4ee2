// Putting pictures on the clip window's screen without the window: a frame
// of preview planes into an RGB image, where the picture sits in the preview
// box, and where the clip map's bars go.
#pragma once
#include <QImage>
#include <QRect>
#include <cstdint>
#include <vector>

#include "common/settings_records.h"
#include "engine/engine.h"

// The frame (w x h luma, chroma by the open session's chroma format) as a
// top-down 32-bit image through the engine's RGB converter; a null image
// when w or h is not positive.
QImage FrameToImage(const _FRAME_INFO& frame, int32_t w, int32_t h);
// The same into *image, converted straight into its pixels: an image of
// that size and format already (the window's preview, refilled for every
// picture) is reused, so a preview costs no new memory.
void FrameToImage(const _FRAME_INFO& frame, int32_t w, int32_t h, QImage* image);

// Where a w x h picture goes in a pw x ph preview box. Under the custom
// ratio (4) the picture keeps its shape, unscaled when it fits, and the
// surround is hatched; under every other ratio it fills the box.
QRect PlacePreview(int32_t w, int32_t h, int32_t pw, int32_t ph, int32_t convert_ratio);

// The bar of each checked clip with a start below its end on a W x H clip
// map, placed by its times over the title's duration.
std::vector<QRect> ClipMapBars(const std::vector<_CLIP_INFO>& clips, double duration, int32_t W, int32_t H);
