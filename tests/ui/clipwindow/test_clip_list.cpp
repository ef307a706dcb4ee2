// The clip list without widgets (clips of a title, new clips and their
// refusals, texts) and the preview placement and clip map bars.
#include <gtest/gtest.h>

#include "encoder/clip_ranges.h"
#include "engine/decoder/convert.h"
#include "engine/source/ifo.h"
#include "ui/clipwindow/clip_list.h"
#include "ui/clipwindow/preview_drawing.h"

namespace {

struct ThreeCells {
  _CELL_INFO cells[3]{};
  _TITLE_INFO title{};
  double duration = 35.7;
  ThreeCells() {
    const double d[3] = {10.5, 20.2, 5.0};
    for (int i = 0; i < 3; ++i) {
      cells[i].FirstSector = 1000 * i;
      cells[i].LastSector = 1000 * i + 999;
      cells[i].Duration = d[i];
    }
    title.CellCount = 3;
    title.Cells = cells;
    title.Duration = duration;
  }
  TimeToSectorFn Sectors() const {
    return [this](double t) { return TitleTimeToSector(&title, duration, t); };
  }
};

TEST(ClipList, TitleClipsAreConvertAllAndOneChapterPerCell) {
  ThreeCells t;
  const ClipList clips = BuildTitleClips(&t.title, t.duration, t.Sectors());
  ASSERT_EQ(clips.size(), 4u);
  struct Want {
    const char* name;
    uint32_t start, end;
    uint8_t checked;
  } want[] = {
      {"Convert All", 0, 35, 1}, {"Chapter #0 ", 0, 9, 0}, {"Chapter #1 ", 10, 29, 0}, {"Chapter #2 ", 30, 34, 0}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_STREQ(clips[i].Name, want[i].name);
    EXPECT_EQ(clips[i].StartTime, want[i].start) << i;
    EXPECT_EQ(clips[i].EndTime, want[i].end) << i;
    EXPECT_EQ(clips[i].Checked, want[i].checked) << i;
  }
  EXPECT_EQ(clips[2].StartSector, 1000);
  EXPECT_EQ(clips[2].EndSector, 1999);
  EXPECT_EQ(clips[0].EndSector, t.Sectors()(34.7));
}

// The chapter clips keep the list's whole seconds, yet convert their cells
// to the fraction of a second; checked together they are the whole title.
TEST(ClipList, ChapterClipsConvertTheirCellsExactly) {
  ThreeCells t;
  ClipList clips = BuildTitleClips(&t.title, t.duration, t.Sectors());
  const double edges[] = {0, 10.5, 30.7, 35.7};
  for (int i = 0; i < 3; ++i) {
    const ClipRange r = ClipRangeOf(&t.title, t.duration, clips[1 + i]);
    EXPECT_NEAR(r.Start, edges[i], 1e-9) << i;
    EXPECT_NEAR(r.End, edges[i + 1], 1e-9) << i;
    EXPECT_EQ(r.ToEnd, i == 2) << i;
  }
  const ClipRange all = ClipRangeOf(&t.title, t.duration, clips[0]);
  EXPECT_EQ(all.Start, 0);
  EXPECT_TRUE(all.ToEnd);
  // Every chapter checked, "Convert All" not: one range over the title.
  clips[0].Checked = 0;
  for (int i = 1; i <= 3; ++i) clips[i].Checked = 1;
  std::vector<ClipRange> ranges;
  GatherCheckedClips(clips.data(), clips.size(), &t.title, t.duration, &ranges, t.Sectors());
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].Start, 0);
  EXPECT_TRUE(ranges[0].ToEnd);
  EXPECT_EQ(ranges[0].Clip.StartSector, 0);
  EXPECT_EQ(ranges[0].Clip.EndSector, 2999);
  EXPECT_EQ(ClipRangeFrames(ranges[0], 2), ClipRangeFrames(all, 2));
  // The first and last: two ranges, the first ending with its cell.
  clips[2].Checked = 0;
  GatherCheckedClips(clips.data(), clips.size(), &t.title, t.duration, &ranges, t.Sectors());
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].Clip.EndSector, 999);
  EXPECT_EQ(ClipRangeFrames(ranges[0], 2), 263);  // 10.5 s at 25: 262.5 pictures' worth, to the nearest
  EXPECT_EQ(ranges[1].Clip.StartSector, 2000);
}

TEST(ClipList, NewClipsAndTheirRefusals) {
  ThreeCells t;
  t.duration = 35.0;
  t.cells[2].Duration = 4.3;  // 10.5 + 20.2 + 4.3 = 35
  _CLIP_INFO c{};
  std::string error;
  struct Case {
    uint32_t s, e;
    const char* error;
    int32_t end_sector;  // when made
  } cases[] = {
      {20, 10, "Ending time of clip is earlier than beginning time of clip!", 0},
      {0, 36, "Ending time is larger than total video play time!", 0},
      // The title's end lies in no cell, but it is the end the list shows:
      // the clip ends at the title's last sector.
      {0, 35, "", 2999},
      {35, 35, "Invalid range of clip time!", 0},  // nothing starts at the end
      {0, 34, "", t.Sectors()(34)},
      {12, 12, "", t.Sectors()(12)},
  };
  for (const Case& k : cases) {
    error.clear();
    c = _CLIP_INFO{};
    const bool ok = MakeClip(&t.title, k.s, k.e, t.duration, t.Sectors(), &c, &error);
    EXPECT_EQ(ok, k.error[0] == '\0') << k.s << "-" << k.e;
    EXPECT_EQ(error, k.error);
    if (ok) {
      EXPECT_EQ(c.EndSector, k.end_sector) << k.s << "-" << k.e;
    }
  }
  // With a fractional duration the last whole second shown is the end.
  t.duration = 35.7;
  t.cells[2].Duration = 5.0;
  ASSERT_TRUE(MakeClip(&t.title, 30, 35, t.duration, t.Sectors(), &c, &error));
  EXPECT_EQ(c.EndSector, 2999);
  ASSERT_TRUE(MakeClip(&t.title, 12, 12, t.duration, t.Sectors(), &c, &error));
  EXPECT_STREQ(c.Name, "00:00:12 - 00:00:12");
  EXPECT_EQ(c.Checked, 0);
  EXPECT_EQ(ClipCaption(c), "Clip: From 00:00:12 to 00:00:12");
}

TEST(ClipList, TimesAsText) {
  EXPECT_EQ(FormatHMS(0), "00:00:00");
  EXPECT_EQ(FormatHMS(3 * 3600 + 7 * 60 + 9), "03:07:09");
  EXPECT_EQ(FormatHMS(100 * 3600), "100:00:00");
  EXPECT_EQ(ParseHMS("01:02:03"), 3723);
  EXPECT_EQ(ParseHMS(" 0:00:05"), 5);
  EXPECT_EQ(ParseHMS("12:3x:00"), -1);
}

TEST(PreviewPlacement, CustomRatioKeepsTheShapeOthersFill) {
  EXPECT_EQ(PlacePreview(448, 368, 450, 374, 4), QRect(1, 3, 448, 368));
  EXPECT_EQ(PlacePreview(448, 368, 450, 374, 0), QRect(0, 0, 450, 374));
  EXPECT_EQ(PlacePreview(900, 300, 450, 374, 4), QRect(0, 112, 450, 150));
  EXPECT_EQ(PlacePreview(300, 900, 450, 374, 4), QRect(163, 0, 124, 374));
}

TEST(ClipMap, BarsOfCheckedClipsOverTheDuration) {
  std::vector<_CLIP_INFO> clips(4);
  clips[0] = {0, 0, 0, 100, 1, "all"};
  clips[1] = {0, 0, 50, 50, 1, "empty"};
  clips[2] = {0, 0, 10, 20, 0, "unchecked"};
  clips[3] = {0, 0, 25, 75, 1, "middle"};
  const std::vector<QRect> bars = ClipMapBars(clips, 100.0, 404, 14);
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0].left(), 2);
  EXPECT_EQ(bars[0].right() + 1, 400);  // W - 4 at the title's end
  EXPECT_EQ(bars[0].top(), 2);
  EXPECT_EQ(bars[0].bottom() + 1, 13);
  EXPECT_EQ(bars[1].left(), 102);
  EXPECT_EQ(bars[1].right() + 1, 300);
}

TEST(PreviewImage, GreyPlanesGiveGreyPixelsTopDown) {
  const int32_t w = 32, h = 16;
  std::vector<uint8_t> y(size_t(w) * h, 128), cb(size_t(w) * h / 4, 128), cr(size_t(w) * h / 4, 128);
  for (int32_t c = 0; c < w; ++c) y[c] = 235;  // a white top row
  _FRAME_INFO f{};
  f.Y = y.data();
  f.Cb = cb.data();
  f.Cr = cr.data();
  const QImage image = FrameToImage(f, w, h);
  ASSERT_FALSE(image.isNull());
  const QRgb top = image.pixel(5, 0), middle = image.pixel(5, 8);
  // The rows come out top-down: the white row is the first.
  EXPECT_GT(qGreen(top), qGreen(middle) + 80);
  EXPECT_NEAR(qRed(middle), qGreen(middle), 2);
  EXPECT_NEAR(qBlue(middle), qGreen(middle), 2);
  EXPECT_EQ(qGreen(image.pixel(5, h - 1)), qGreen(middle));
  EXPECT_TRUE(FrameToImage(f, 0, h).isNull());
}

// The window's preview image is refilled in place: the same pixels as a new
// image, opaque, in the memory it had; a new size makes a new image.
TEST(PreviewImage, RefillKeepsTheImageAndMatchesANewOne) {
  const int32_t w = 48, h = 20;
  std::vector<uint8_t> y(size_t(w) * h), cb(size_t(w) * h / 4), cr(size_t(w) * h / 4);
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7);
  for (size_t i = 0; i < cb.size(); ++i) {
    cb[i] = static_cast<uint8_t>(i * 13);
    cr[i] = static_cast<uint8_t>(255 - i * 5);
  }
  _FRAME_INFO f{};
  f.Y = y.data();
  f.Cb = cb.data();
  f.Cr = cr.data();
  // The engine's bottom-up block, the converters' own form, as the reference.
  uint8_t* block = nullptr;
  store_frame_to_rgb32(f, &block, w, h);
  ASSERT_NE(block, nullptr);
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::red);
  const uchar* pixels = image.constBits();
  FrameToImage(f, w, h, &image);
  EXPECT_EQ(image.constBits(), pixels);
  for (int32_t row = 0; row < h; ++row) {
    const uint8_t* from = block + size_t(h - 1 - row) * w * 4;
    for (int32_t x = 0; x < w; ++x) {
      const QRgb want = qRgb(from[4 * x + 2], from[4 * x + 1], from[4 * x]);
      ASSERT_EQ(reinterpret_cast<const QRgb*>(image.constScanLine(row))[x], want) << row << "," << x;
    }
  }
  store_free_image(block);
  EXPECT_EQ(image, FrameToImage(f, w, h));
  FrameToImage(f, w / 2, h / 2, &image);
  EXPECT_EQ(image.size(), QSize(w / 2, h / 2));
  FrameToImage(f, 0, h, &image);
  EXPECT_TRUE(image.isNull());
}

}  // namespace
