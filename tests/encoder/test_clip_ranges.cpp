// Merging the checked clips into conversion ranges, and the time-to-sector
// mapping the ranges' sectors come from.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "encoder/clip_ranges.h"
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

std::vector<Span> Merge(const std::vector<_CLIP_INFO>& clips) {
  std::vector<_CLIP_INFO> ranges;
  GatherCheckedClips(clips.data(), clips.size(), &ranges, [](double t) { return int32_t(t * 10); });
  std::vector<Span> spans;
  for (const _CLIP_INFO& r : ranges) {
    EXPECT_EQ(r.StartSector, int32_t(r.StartTime) * 10);
    EXPECT_EQ(r.EndSector, int32_t(r.EndTime) * 10);
    spans.emplace_back(r.StartTime, r.EndTime);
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
}

TEST(SecondsToFrames, TruncatesAtTheOutputRate) {
  EXPECT_EQ(SecondsToFrames(2, 180.0), 4500);
  EXPECT_EQ(SecondsToFrames(3, 2.0), 59);
  EXPECT_EQ(SecondsToFrames(0, 1.0), 23);
  EXPECT_EQ(SecondsToFrames(4, 0.0), 0);
}

}  // namespace
