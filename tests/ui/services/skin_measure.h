// Readings of text and icons in a grabbed picture: the background of an area
// is its most frequent colour, its ink the pixel of the highest luminance
// contrast against that background (the core of a glyph or a stroke).
#pragma once
#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>
#include <algorithm>
#include <cmath>
#include <string>

namespace skin_measure {

// Relative luminance of an sRGB colour (0 black .. 1 white).
inline double Luminance(QRgb c) {
  auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// Luminance contrast ratio, 1 (same) .. 21 (black on white).
inline double Contrast(QRgb a, QRgb b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Ink {
  QRgb background = 0;
  QRgb ink = 0;
  double contrast = 1;  // of the ink against the background
  int strong = 0;       // pixels of at least the asked contrast
};

inline QHash<QRgb, int> CountColours(const QImage& image, const QRect& area) {
  QHash<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  return counts;
}

// The most frequent colour of an area.
inline QRgb Background(const QImage& image, const QRect& area) {
  const QHash<QRgb, int> counts = CountColours(image, area.intersected(image.rect()));
  QRgb background = 0;
  int most = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (it.value() > most) most = it.value(), background = it.key();
  return background;
}

// The ink of area against a background given (an icon, whose own fill may
// cover most of its square, against its button's colour).
inline Ink ReadInkOn(const QImage& image, QRect area, QRgb background, double strong_ratio = 3.0) {
  Ink r;
  r.background = background | 0xff000000u;
  area = area.intersected(image.rect());
  if (area.isEmpty()) return r;
  const QHash<QRgb, int> counts = CountColours(image, area);
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    const double c = Contrast(it.key(), r.background);
    if (c > r.contrast) r.contrast = c, r.ink = it.key();
    if (c >= strong_ratio) r.strong += it.value();
  }
  return r;
}

inline Ink ReadInk(const QImage& image, const QRect& area, double strong_ratio = 3.0) {
  return ReadInkOn(image, area, Background(image, area), strong_ratio);
}

inline std::string Hex(QRgb c) { return QColor(c).name().toStdString(); }

}  // namespace skin_measure
