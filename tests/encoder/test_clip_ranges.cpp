// Merging the checked clips into conversion ranges, and the time-to-sector
// mapping the ranges' sectors come from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "encoder/clip_ranges.h"
#include "engine/engine.h"
#include "engine/source/ifo.h"

namespace {

_CLIP_INFO Clip(uint32_t start, uint32_t end, bool checked = true) {
  _CLIP_INFO c{};
  c.StartTime = start;
  c.EndTime = end;
  c.Checked = checked ? 1 : 0;
  return c;
}

using Span = std::pair<uint32_t, uint32_t>;

// Merges clips of whole seconds (no title: nothing ends at a title's end).
std::vector<Span> Merge(const std::vector<_CLIP_INFO>& clips) {
  std::vector<ClipRange> ranges;
  GatherCheckedClips(clips.data(), clips.size(), nullptr, 1e9, &ranges, [](double t) { return int32_t(t * 10); });
  std::vector<Span> spans;
  for (const ClipRange& r : ranges) {
    EXPECT_EQ(r.Clip.StartSector, int32_t(r.Clip.StartTime) * 10);
    EXPECT_EQ(r.Clip.EndSector, int32_t(r.Clip.EndTime) * 10);
    EXPECT_EQ(r.Start, r.Clip.StartTime);
    EXPECT_EQ(r.End, r.Clip.EndTime);
    EXPECT_FALSE(r.ToEnd);
    spans.emplace_back(r.Clip.StartTime, r.Clip.EndTime);
  }
  return spans;
}

struct MergeCase {
  const char* what;
  std::vector<_CLIP_INFO> clips;
  std::vector<Span> ranges;
};

TEST(GatherCheckedClips, OverlapsOfAnyKindBecomeOneRange) {
  const std::vector<MergeCase> cases = {
      {"apart", {Clip(0, 2), Clip(4, 6)}, {{0, 2}, {4, 6}}},
      {"unchecked left out", {Clip(0, 2, false), Clip(4, 6)}, {{4, 6}}},
      {"end inside", {Clip(10, 20), Clip(15, 30)}, {{10, 30}}},
      {"start inside", {Clip(15, 30), Clip(10, 20)}, {{10, 30}}},
      {"joins two", {Clip(10, 20), Clip(30, 40), Clip(15, 35)}, {{10, 40}}},
      {"contains a range", {Clip(10, 20), Clip(5, 30)}, {{5, 30}}},
      {"contains two", {Clip(10, 12), Clip(20, 22), Clip(0, 40)}, {{0, 40}}},
      {"inside a range", {Clip(0, 30), Clip(10, 12)}, {{0, 30}}},
      {"touching", {Clip(0, 2), Clip(2, 4)}, {{0, 4}}},
      {"the same twice", {Clip(3, 5), Clip(3, 5)}, {{3, 5}}},
      {"order of making kept", {Clip(30, 40), Clip(0, 5)}, {{30, 40}, {0, 5}}},
      {"none checked", {Clip(0, 5, false)}, {}},
  };
  for (const MergeCase& c : cases) EXPECT_EQ(Merge(c.clips), c.ranges) << c.what;
}

TEST(GatherCheckedClips, EveryTimeOfTheClipsIsCoveredOnce) {
  // Random clip lists: the ranges are disjoint and cover exactly the union
  // of the checked clips.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<_CLIP_INFO> clips;
    std::vector<int> covered(80, 0);
    const uint32_t count = 1 + next(6);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t a = next(60), b = a + next(10);
      const bool checked = next(4) != 0;
      clips.push_back(Clip(a, b, checked));
      if (checked)
        for (uint32_t t = a; t <= b; ++t) covered[t] = 1;
    }
    std::vector<int> got(80, 0);
    for (const Span& s : Merge(clips))
      for (uint32_t t = s.first; t <= s.second; ++t) {
        ASSERT_EQ(got[t], 0) << "second at " << t << " is in two ranges (round " << round << ")";
        got[t] = 1;
      }
    ASSERT_EQ(got, covered) << "round " << round;
  }
}

// A title whose cells last whole numbers of pictures, as a title set's
// tables give them: at 25 pictures a second (PAL), or at the 30 a second of
// NTSC time codes while the pictures run at 30000/1001. Each cell holds 100
// sectors.
struct PictureTitle {
  std::vector<_CELL_INFO> cells;
  std::vector<int> pictures;
  _TITLE_INFO title{};
  double duration = 0;
  int32_t rate_index;  // the output rate, the source's own
  PictureTitle(std::vector<int> cell_pictures, bool pal) : pictures(std::move(cell_pictures)) {
    rate_index = pal ? 2 : 3;
    for (size_t i = 0; i < pictures.size(); ++i) {
      _CELL_INFO c{};
      c.FirstSector = 100 * int32_t(i);
      c.LastSector = c.FirstSector + 99;
      c.Duration = pictures[i] / (pal ? 25.0 : 30.0);
      duration += c.Duration;
      cells.push_back(c);
    }
    title.CellCount = int32_t(cells.size());
    title.Cells = cells.data();
    title.Duration = duration;
  }
  // The clip the clip list makes for cells first..last (its seconds are the
  // list's whole seconds; only its sectors say which cells).
  _CLIP_INFO Cells(size_t first, size_t last, bool checked = true) const {
    _CLIP_INFO c = Clip(uint32_t(first), uint32_t(last), checked);
    c.StartSector = cells[first].FirstSector;
    c.EndSector = cells[last].LastSector;
    return c;
  }
  // A clip of the user's, with the sectors the clip window gives it.
  _CLIP_INFO Seconds(uint32_t start, uint32_t end) const {
    _CLIP_INFO c = Clip(start, end);
    c.StartSector = TitleTimeToSector(&title, duration, start);
    c.EndSector = end >= uint32_t(duration) ? TitleEndSector(&title) : TitleTimeToSector(&title, duration, end);
    return c;
  }
  int TotalPictures() const {
    int n = 0;
    for (int p : pictures) n += p;
    return n;
  }
};

struct RangeCase {
  const char* what;
  _CLIP_INFO clip;
  double start, end;
  bool to_end;
  int32_t frames;
};

TEST(ClipRangeOf, ChaptersAreTheirCellsAndTheLastSecondShownIsTheEnd) {
  const PictureTitle pal({48, 48}, true);        // 3.84 s
  const PictureTitle ntsc({45, 45, 45}, false);  // 4.5 s by its tables, 135 pictures
  const struct {
    const PictureTitle& t;
    RangeCase c;
  } cases[] = {
      {pal, {"Convert All", Clip(0, 3), 0, 3.84, true, 96}},
      {pal, {"first chapter", pal.Cells(0, 0), 0, 1.92, false, 48}},
      {pal, {"last chapter", pal.Cells(1, 1), 1.92, 3.84, true, 48}},
      {pal, {"both chapters", pal.Cells(0, 1), 0, 3.84, true, 96}},
      {pal, {"whole seconds", pal.Seconds(1, 2), 1, 2, false, 25}},
      // Runs to the end; its frames are the estimate from the duration.
      {pal, {"to the last second shown", pal.Seconds(2, 3), 2, 3.84, true, 46}},
      {pal, {"past the end", Clip(2, 60), 2, 3.84, true, 46}},
      {pal, {"wholly past the end", Clip(100, 102), 100, 102, false, 50}},
      {ntsc, {"Convert All", Clip(0, 4), 0, 4.5, true, 135}},
      {ntsc, {"middle chapter", ntsc.Cells(1, 1), 1.5, 3.0, false, 45}},
      {ntsc, {"last two chapters", ntsc.Cells(1, 2), 1.5, 4.5, true, 90}},
      // A whole second on a cell's edge counts the pictures up to it.
      {ntsc, {"to a chapter's end", ntsc.Seconds(0, 3), 0, 3.0, false, 90}},
      {ntsc, {"whole seconds inside cells", ntsc.Seconds(0, 2), 0, 2, false, 59}},
      // Sectors that name no cells (a clip added as it stands) leave the seconds.
      {ntsc, {"no sectors", Clip(2, 3), 2, 3, false, 29}},
      {ntsc, {"to the end from a whole second", Clip(2, 4), 2, 4.5, true, 75}},
  };
  for (const auto& k : cases) {
    const ClipRange r = ClipRangeOf(&k.t.title, k.t.duration, k.c.clip);
    EXPECT_DOUBLE_EQ(r.Start, k.c.start) << k.c.what;
    EXPECT_DOUBLE_EQ(r.End, k.c.end) << k.c.what;
    EXPECT_EQ(r.ToEnd, k.c.to_end) << k.c.what;
    EXPECT_EQ(ClipRangeFrames(r, k.t.rate_index), k.c.frames) << k.c.what;
  }
}

// Checked chapters, in any choice and order, with or without "Convert All":
// the ranges' frames are exactly the pictures of the checked cells, none
// twice, and cells next to each other make one range that starts at the
// first one's first sector.
TEST(GatherCheckedClips, CheckedChaptersGiveEachOfTheirPicturesOnce) {
  uint32_t seed = 777;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 400; ++round) {
    std::vector<int> pictures;
    for (uint32_t i = 0, n = 1 + next(6); i < n; ++i) pictures.push_back(1 + int(next(60)));
    const PictureTitle t(pictures, next(2) == 0);
    std::vector<_CLIP_INFO> clips;
    const bool all = next(5) == 0;
    clips.push_back(Clip(0, uint32_t(t.duration), all));
    std::vector<int> chosen(pictures.size(), all ? 1 : 0);
    for (size_t i = 0; i < pictures.size(); ++i) {
      const bool checked = next(2) == 0;
      clips.push_back(t.Cells(i, i, checked));
      chosen[i] |= checked;
    }
    // The list's order is not the order of the cells.
    for (size_t i = clips.size() - 1; i > 1; --i) std::swap(clips[i], clips[1 + next(uint32_t(i))]);
    std::vector<ClipRange> ranges;
    GatherCheckedClips(clips.data(), clips.size(), &t.title, t.duration, &ranges,
                       [&t](double s) { return TitleTimeToSector(&t.title, t.duration, s); });
    std::vector<int> want(size_t(t.TotalPictures()), 0), got(want.size(), 0);
    size_t runs = 0;
    for (size_t i = 0, first = 0; i < pictures.size(); first += size_t(pictures[i]), ++i) {
      if (chosen[i] && (i == 0 || !chosen[i - 1])) ++runs;
      if (chosen[i]) std::fill(want.begin() + long(first), want.begin() + long(first) + pictures[i], 1);
    }
    ASSERT_EQ(ranges.size(), runs) << "round " << round;
    const double rate = FrameRateTable[t.rate_index];
    for (const ClipRange& r : ranges) {
      const long first = std::lround(r.Start * rate);
      const int32_t frames = ClipRangeFrames(r, t.rate_index);
      ASSERT_GE(first, 0);
      ASSERT_LE(first + frames, long(got.size())) << "round " << round;
      for (long p = first; p < first + frames; ++p) {
        ASSERT_EQ(got[size_t(p)], 0) << "picture " << p << " twice (round " << round << ")";
        got[size_t(p)] = 1;
      }
      // The range starts where its first cell does.
      size_t cell = 0;
      for (long sum = 0; sum < first; sum += pictures[cell], ++cell) {
      }
      ASSERT_LT(cell, pictures.size());
      EXPECT_EQ(r.Clip.StartSector, t.cells[cell].FirstSector) << "round " << round;
    }
    ASSERT_EQ(got, want) << "round " << round;
  }
}

TEST(TitleTimeToSector, PlacesTheTimeByTheFractionOfItsCell) {
  _CELL_INFO cells[3] = {};
  cells[0].FirstSector = 100;
  cells[0].LastSector = 200;
  cells[0].Duration = 10.0;
  cells[1].FirstSector = 300;
  cells[1].LastSector = 340;
  cells[1].Duration = 0.0;  // holds no time
  cells[2].FirstSector = 500;
  cells[2].LastSector = 900;
  cells[2].Duration = 20.0;
  _TITLE_INFO title{};
  title.CellCount = 3;
  title.Cells = cells;
  EXPECT_EQ(TitleTimeToSector(&title, 30.0, 0.0), 100);
  EXPECT_EQ(TitleTimeToSector(&title, 30.0, 5.0), 150);
  EXPECT_EQ(TitleTimeToSector(&title, 30.0, 10.0), 500);
  EXPECT_EQ(TitleTimeToSector(&title, 30.0, 25.0), 800);
  EXPECT_EQ(TitleTimeToSector(&title, 30.0, 30.0), -1) << "the end itself lies in no cell";
  EXPECT_EQ(TitleTimeToSector(&title, 30.0, 31.0), -1);
  EXPECT_EQ(TitleTimeToSector(nullptr, 30.0, 1.0), -1);
  EXPECT_EQ(TitleEndSector(&title), 900);
  EXPECT_EQ(TitleEndSector(nullptr), -1);
}

TEST(SecondsToFrames, TruncatesAtTheOutputRate) {
  EXPECT_EQ(SecondsToFrames(2, 180.0), 4500);
  EXPECT_EQ(SecondsToFrames(3, 2.0), 59);
  EXPECT_EQ(SecondsToFrames(0, 1.0), 23);
  EXPECT_EQ(SecondsToFrames(4, 0.0), 0);
}

TEST(Slider, PositionsAndTimesMapAcrossTheTitle) {
  // 500 steps over the title: a step is duration / 500 seconds.
  EXPECT_DOUBLE_EQ(SliderSeconds(0, 135.0), 0.0);
  EXPECT_DOUBLE_EQ(SliderSeconds(250, 135.0), 67.5);
  EXPECT_DOUBLE_EQ(SliderSeconds(500, 4.5), 4.5);
  EXPECT_DOUBLE_EQ(SliderFraction(125), 0.25);
  EXPECT_DOUBLE_EQ(SliderFraction(500), 1.0);
  // part, whole -> position: truncated, never past the end, 0 without a whole.
  const struct {
    double part, whole;
    int32_t position;
  } cases[] = {
      {0, 4.5, 0},     {3, 4.5, 333},   {4.5, 4.5, 500}, {9, 4.5, 500}, {1, 1000, 0}, {2, 1000, 1},
      {134, 135, 496}, {135, 135, 500}, {136, 135, 500}, {1, 0, 0},     {1, -5, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(SliderPosition(c.part, c.whole), c.position) << c.part << " of " << c.whole;
  // A position goes to a time that goes back to the same position, at every
  // step of a title whose length is not a whole number of steps.
  for (int32_t p = 0; p <= kSliderEnd; ++p) EXPECT_EQ(SliderPosition(SliderSeconds(p, 4.5) + 1e-9, 4.5), p) << p;
}

}  // namespace
