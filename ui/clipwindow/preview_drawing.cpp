/*
 * Turns engine preview frames into Qt images and works out rectangles for the clip window: where
 * the picture sits in the preview box, and where each clip's bar goes on the clip map. The image
 * conversion writes straight into a QImage that is reused while its size and format stay the same.
 */
#include "ui/clipwindow/preview_drawing.h"

#include <QtEndian>
#include <bit>

#include "engine/engine.h"

QImage FrameToImage(const _FRAME_INFO& frame, int32_t w, int32_t h) {
  QImage image;
  FrameToImage(frame, w, h, &image);
  return image;
}

void FrameToImage(const _FRAME_INFO& frame, int32_t w, int32_t h, QImage* image) {
  if (w <= 0 || h <= 0 || frame.Y == nullptr) {
    *image = QImage();
    return;
  }
  if (image->width() != w || image->height() != h || image->format() != QImage::Format_RGB32) {
    *image = QImage(w, h, QImage::Format_RGB32);
    if (image->isNull()) return;
  }
  // The converter's pixels (blue, green, red, 255) are the image's
  // 0xFFRRGGBB words; its rows go top-down at the image's row length.
  if (!store_frame_to_rgb32_rows(frame, w, h, image->bits(), image->bytesPerLine(), 0xFF)) {
    // A failed conversion leaves a black picture of the right size rather than a null image.
    image->fill(Qt::black);
    return;
  }
  // On a big-endian host the little-endian words are swapped, so each one reads as 0xFFRRGGBB.
  if constexpr (std::endian::native == std::endian::big) {
    for (int32_t row = 0; row < h; ++row) {
      auto* words = reinterpret_cast<uint32_t*>(image->scanLine(row));
      for (int32_t x = 0; x < w; ++x) words[x] = qFromLittleEndian(words[x]);
    }
  }
}

QRect PlacePreview(int32_t w, int32_t h, int32_t pw, int32_t ph, int32_t convert_ratio) {
  if (convert_ratio != 4 || w <= 0 || h <= 0) return QRect(0, 0, pw, ph);
  if (w < pw && h < ph) return QRect((pw - w) / 2, (ph - h) / 2, w, h);
  // Pictures at least as wide as the box fit its width when they are shorter than it, or taller
  // than wide. For example, w=800, h=200 in 400x300 gives hh = 200*400/800 = 100, placed at (0,
  // 100, 400, 100).
  if ((w >= pw && h < ph) || (w >= pw && h >= ph && w < h)) {
    const int32_t hh = static_cast<int32_t>(int64_t(h) * pw / w);
    return QRect(0, (ph - hh) / 2, pw, hh);
  }
  const int32_t ww = static_cast<int32_t>(int64_t(w) * ph / h);
  return QRect((pw - ww) / 2, 0, ww, ph);
}

std::vector<QRect> ClipMapBars(const std::vector<_CLIP_INFO>& clips, double duration, int32_t W, int32_t H) {
  std::vector<QRect> bars;
  if (duration <= 0) return bars;
  for (const _CLIP_INFO& c : clips) {
    if (!c.Checked || c.StartTime >= c.EndTime) continue;
    // Two pixels of margin are kept at each side. A clip spanning the whole duration on W=104 runs
    // from x=2 to right=100, stored as 2..99.
    const int32_t left = static_cast<int32_t>((W - 4) * double(c.StartTime) / duration) + 2;
    const int32_t right = static_cast<int32_t>((W - 4) * double(c.EndTime) / duration);
    // GDI rectangles leave out their right and bottom edges.
    bars.push_back(QRect(QPoint(left, 2), QPoint(right - 1, H - 2)));
  }
  return bars;
}
