// Subpicture units: gathering, control sequences, run decoding, clipping and
// the overlay onto a picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/decoder/demux.h"
#include "engine/decoder/spu.h"
#include "engine/source/ifo.h"
#include "support/spu_units.h"

using namespace sylvo_test;

namespace {

constexpr int kW = 64, kH = 48;

class Subpicture : public ::testing::Test {
 protected:
  void SetUp() override {
    dec_title = -1;
    dec_sub_palette = 0;  // white text on the default palette
    dec_sub_offset = 0;
    ps_demux_reset();
    spu_set_geometry(kW, kH, 1);
    spu_reset();
  }
  void TearDown() override { spu_free(); }
  static uint8_t Alpha(int x, int y) { return spu_state.planes[3][y * kW + x]; }
  static uint8_t Luma(int x, int y) { return spu_state.planes[0][y * kW + x]; }
};

// Six lines of 20 pixels: 5 background, 10 pattern, 5 emphasis.
UnitSpec TextBlock() {
  UnitSpec s;
  for (int i = 0; i < 6; ++i) s.lines.push_back({{5, 0}, {10, 1}, {5, 2}});
  return s;
}

TEST_F(Subpicture, DecodesAreaColoursAndWindow) {
  ps_state.audio_pts = 2000;  // the unit's PTS: two seconds
  std::vector<uint8_t> unit = BuildUnit(TextBlock());
  spu_gather_packet(unit.data(), static_cast<int32_t>(unit.size()));
  EXPECT_DOUBLE_EQ(spu_state.start_time, 2.0);
  EXPECT_DOUBLE_EQ(spu_state.end_time, 2.0 + 440 / 88.0 + 0.3);
  EXPECT_EQ(spu_state.top_line, 20);
  EXPECT_EQ(spu_state.bottom_line, 25);
  for (int y = 20; y <= 25; ++y) {
    EXPECT_EQ(Alpha(10, y), 0) << "background contrast 0";
    EXPECT_EQ(Alpha(15, y), 15 * 16);
    EXPECT_EQ(Luma(15, y), 255);
    EXPECT_EQ(Alpha(25, y), 15 * 16);
    EXPECT_EQ(Alpha(30, y), 0) << "outside the area";
  }
  EXPECT_EQ(Alpha(15, 19), 0);
  EXPECT_EQ(Alpha(15, 26), 0);
  EXPECT_EQ(spu_state.fill, 0);
}

TEST_F(Subpicture, UnitSplitOverThreePacketsDecodesOnLastByte) {
  std::vector<uint8_t> unit = BuildUnit(TextBlock());
  const size_t a = 3, b = unit.size() / 2;
  spu_gather_packet(unit.data(), a);
  spu_gather_packet(unit.data() + a, static_cast<int32_t>(b - a));
  EXPECT_EQ(Alpha(15, 20), 0) << "nothing drawn before the unit is complete";
  // The next unit's first bytes arrive in the same payload as the end.
  std::vector<uint8_t> tail(unit.begin() + static_cast<long>(b), unit.end());
  tail.insert(tail.end(), unit.begin(), unit.begin() + 6);
  spu_gather_packet(tail.data(), static_cast<int32_t>(tail.size()));
  EXPECT_EQ(Alpha(15, 20), 15 * 16);
  EXPECT_EQ(spu_state.fill, 6);
  EXPECT_EQ(std::memcmp(spu_state.unit, unit.data(), 6), 0);
}

TEST_F(Subpicture, LongRunIsCutAtTheLineEnd) {
  UnitSpec s;
  s.x1 = 0;
  s.x2 = 9;
  s.y1 = 0;
  s.y2 = 1;
  s.lines = {{{30, 1}}, {{3, 2}, {7, 0}}};  // 30 pixels on a 10-pixel line
  std::vector<uint8_t> unit = BuildUnit(s);
  spu_gather_packet(unit.data(), static_cast<int32_t>(unit.size()));
  for (int x = 0; x < 10; ++x) EXPECT_EQ(Alpha(x, 0), 15 * 16) << x;
  EXPECT_EQ(Alpha(10, 0), 0);
  EXPECT_EQ(Alpha(0, 1), 15 * 16) << "bottom field starts its own line";
  EXPECT_EQ(Alpha(3, 1), 0);
  EXPECT_EQ(Alpha(0, 2), 0) << "the remainder is not drawn on a later line";
}

TEST_F(Subpicture, EndOfLineFillsTheRestWithItsColour) {
  UnitSpec s;
  s.x1 = 0;
  s.x2 = 19;
  s.y1 = 4;
  s.y2 = 7;
  s.contrast = 0xF8F0;  // value 2 at contrast 8
  // Lines 4 and 6 (top field), 5 and 7 (bottom field). Line 5 is filled by
  // its runs in an odd number of nibbles, without an end code: line 7
  // starts on the next byte.
  s.lines = {{{4, 1}, {0, 2}}, {{3, 0}, {16, 1}, {1, 2}}, {{0, 1}}, {{2, 1}, {0, 0}}};
  std::vector<uint8_t> unit = BuildUnit(s);
  spu_gather_packet(unit.data(), static_cast<int32_t>(unit.size()));
  EXPECT_EQ(Alpha(3, 4), 15 * 16);
  for (int x = 4; x < 20; ++x) EXPECT_EQ(Alpha(x, 4), 8 * 16) << "value 2 to the line's end, x " << x;
  EXPECT_EQ(Alpha(20, 4), 0) << "and no further";
  EXPECT_EQ(Alpha(2, 5), 0);
  EXPECT_EQ(Alpha(18, 5), 15 * 16);
  EXPECT_EQ(Alpha(19, 5), 8 * 16);
  for (int x = 0; x < 20; ++x) EXPECT_EQ(Alpha(x, 6), 15 * 16) << "a whole line of one code";
  EXPECT_EQ(Alpha(1, 7), 15 * 16);
  for (int x = 2; x < 20; ++x) EXPECT_EQ(Alpha(x, 7), 0) << "background (contrast 0) to the line's end";
}

TEST_F(Subpicture, AreaBeyondThePictureIsClipped) {
  UnitSpec s;
  s.x1 = kW - 4;
  s.x2 = kW + 200;
  s.y1 = kH - 2;
  s.y2 = kH + 100;
  for (int i = 0; i < 6; ++i) s.lines.push_back({{255, 1}});
  std::vector<uint8_t> unit = BuildUnit(s);
  spu_gather_packet(unit.data(), static_cast<int32_t>(unit.size()));
  EXPECT_EQ(Alpha(kW - 1, kH - 1), 15 * 16);
  EXPECT_EQ(Alpha(kW - 5, kH - 1), 0);
  EXPECT_LE(spu_state.bottom_line, kH - 1);
}

struct BlendCase {
  int y1, y2, offset;
  int expected_first_row;  // picture row that receives the subtitle's first line
};

TEST_F(Subpicture, OverlayKeepsTenLineMargins) {
  const BlendCase cases[] = {
      {20, 25, 0, 20},   // nothing to move
      {40, 45, 0, 33},   // within 10 lines of the bottom: moved up to end at H-10
      {2, 7, 0, 10},     // within 10 lines of the top: moved down to line 10
      {12, 15, 10, 22},  // offset moves it down
      {12, 15, 40, 35},  // but never into the bottom margin
  };
  for (const BlendCase& c : cases) {
    UnitSpec s;
    s.x1 = 0;
    s.x2 = 7;
    s.y1 = c.y1;
    s.y2 = c.y2;
    for (int i = c.y1; i <= c.y2; ++i) s.lines.push_back({{8, 1}});
    spu_reset();
    dec_sub_offset = c.offset;
    std::vector<uint8_t> unit = BuildUnit(s);
    spu_gather_packet(unit.data(), static_cast<int32_t>(unit.size()));
    std::vector<uint8_t> y(kW * kH, 16), cb(kW * kH / 4, 128), cr(kW * kH / 4, 128);
    spu_blend(y.data(), cb.data(), cr.data());
    int first = -1;
    for (int r = 0; r < kH && first < 0; ++r)
      if (y[r * kW] != 16) first = r;
    EXPECT_EQ(first, c.expected_first_row) << "lines " << c.y1 << ".." << c.y2 << " offset " << c.offset;
    // alpha 240/255 over luma 16 with subtitle luma 255: truncated blend
    const float a = 240 / 255.0f;
    EXPECT_EQ(y[first * kW], static_cast<uint8_t>(a * 255 + (1 - a) * 16));
    EXPECT_EQ(y[first * kW + 8], 16) << "transparent pixels stay";
  }
}

TEST_F(Subpicture, TitlePaletteColoursTheChroma) {
  _TITLE_LIST saved = src_titles;
  _TITLE_INFO* title = static_cast<_TITLE_INFO*>(calloc(1, sizeof(_TITLE_INFO)));
  src_titles.Count = 1;
  src_titles.Items = title;
  title->Palette[1][0] = 81;   // Y
  title->Palette[1][1] = 240;  // Cr
  title->Palette[1][2] = 90;   // Cb
  dec_title = 0;
  dec_sub_palette = 1;
  UnitSpec s;
  s.x1 = 0;
  s.x2 = 15;
  s.y1 = 20;
  s.y2 = 21;
  s.color = 0x0010;  // pattern pixels use palette entry 1
  s.contrast = 0x00F0;
  s.lines = {{{16, 1}}, {{16, 1}}};
  std::vector<uint8_t> unit = BuildUnit(s);
  spu_gather_packet(unit.data(), static_cast<int32_t>(unit.size()));
  EXPECT_EQ(spu_state.planes[0][20 * kW], 81);
  EXPECT_EQ(spu_state.planes[1][20 * kW], 90) << "Cb plane";
  EXPECT_EQ(spu_state.planes[2][20 * kW], 240) << "Cr plane";
  std::vector<uint8_t> y(kW * kH, 100), cb(kW * kH / 4, 128), cr(kW * kH / 4, 128);
  spu_blend(y.data(), cb.data(), cr.data());
  const float a = 240 / 255.0f;
  EXPECT_EQ(cr[10 * (kW / 2)], static_cast<uint8_t>(a * 240 + (1 - a) * 128));
  EXPECT_EQ(cb[10 * (kW / 2) + 1], static_cast<uint8_t>(a * 90 + (1 - a) * 128));
  EXPECT_EQ(cb[10 * (kW / 2) + 8], 128);
  dec_title = -1;
  src_titles = saved;
  free(title);
}

TEST_F(Subpicture, DamagedUnitsStayInsideTheirBuffers) {
  std::vector<uint8_t> good = BuildUnit(TextBlock());
  std::vector<std::vector<uint8_t>> units;
  std::vector<uint8_t> u = good;
  u[2] = 0xFF;  // control offset past the unit
  units.push_back(u);
  u = good;
  u[3] = 2;  // control offset inside the header
  units.push_back(u);
  u = good;
  u.resize(u.size() - 3);  // sequence chain runs off the end
  u[0] = static_cast<uint8_t>(u.size() >> 8);
  u[1] = static_cast<uint8_t>(u.size());
  units.push_back(u);
  u = good;
  for (size_t i = 4; i + 8 < u.size(); ++i) u[i] = 0x06;  // offsets everywhere
  units.push_back(u);
  for (const auto& unit : units) {
    spu_reset();
    spu_gather_packet(unit.data(), static_cast<int32_t>(unit.size()));
    std::vector<uint8_t> y(kW * kH, 16), cb(kW * kH / 4, 128), cr(kW * kH / 4, 128);
    spu_blend(y.data(), cb.data(), cr.data());
  }
  // More bytes than any unit can hold are dropped, not written past the buffer.
  std::vector<uint8_t> flood(SPU_UNIT_BYTES, 0xFF);
  spu_reset();
  spu_gather_packet(flood.data(), 3000);
  spu_gather_packet(flood.data(), static_cast<int32_t>(flood.size()));
  EXPECT_LE(spu_state.fill, SPU_UNIT_BYTES);
  spu_gather_packet(good.data(), static_cast<int32_t>(good.size()));
}

// Units of random bytes with a plausible header, and mutations of a good
// unit: every read stays in the unit, every write in the planes (checked by
// the address sanitizer), and decoding ends.
TEST_F(Subpicture, RandomAndMutatedUnitsDecodeWithinBounds) {
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const std::vector<uint8_t> good = BuildUnit(TextBlock());
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> unit;
    if (round % 2 == 0) {
      unit.resize(8 + next() % 400);
      for (uint8_t& b : unit) b = static_cast<uint8_t>(next());
      const size_t ctrl = 4 + next() % (unit.size() - 7);
      unit[0] = static_cast<uint8_t>(unit.size() >> 8);
      unit[1] = static_cast<uint8_t>(unit.size());
      unit[2] = static_cast<uint8_t>(ctrl >> 8);
      unit[3] = static_cast<uint8_t>(ctrl);
    } else {
      unit = good;
      for (int k = 0; k < 4; ++k) unit[4 + next() % (unit.size() - 4)] = static_cast<uint8_t>(next());
    }
    spu_reset();
    // Delivered in two pieces, as packets would.
    const size_t cut = next() % unit.size();
    spu_gather_packet(unit.data(), static_cast<int32_t>(cut));
    spu_gather_packet(unit.data() + cut, static_cast<int32_t>(unit.size() - cut));
    ASSERT_GE(spu_state.top_line, 0);
    ASSERT_LE(spu_state.bottom_line, kH - 1);
    std::vector<uint8_t> y(kW * kH, 16), cb(kW * kH / 4, 128), cr(kW * kH / 4, 128);
    dec_sub_offset = static_cast<int32_t>(next() % 200) - 100;
    spu_blend(y.data(), cb.data(), cr.data());
  }
  dec_sub_offset = 0;
}

// A unit cut where a seek's reading starts: the rest that follows completes
// it, timed by the audio time stamp before the cut unless one came since
// (as decoding from its start would time it), and the next unit after it
// decodes; without the rest following, gathering starts afresh.
TEST_F(Subpicture, AUnitCutByASeekIsCompletedByItsRest) {
  const std::vector<uint8_t> cut = BuildUnit(TextBlock());
  UnitSpec next_spec = TextBlock();
  next_spec.y1 = 30;
  next_spec.y2 = 35;
  const std::vector<uint8_t> next = BuildUnit(next_spec);
  const size_t head = cut.size() / 3;
  struct Case {
    int rest_follows;
    int stamp_after_cut;  // an audio time stamp (ms) read after the cut, 0: none
    double cut_start;     // the cut unit's start, -1: not decoded
  };
  const Case cases[] = {{1, 0, 2.0}, {1, 2500, 2.5}, {0, 0, -1}};
  for (const Case& c : cases) {
    spu_reset();
    ps_state.audio_pts = 2000;
    ps_state.audio_pts_seen = true;
    spu_gather_packet(cut.data(), static_cast<int32_t>(head));
    spu_drop_partial_unit(c.rest_follows);
    // The seek's new position: the demultiplexer starts afresh.
    ps_demux_reset();
    if (c.stamp_after_cut) {
      ps_state.audio_pts = c.stamp_after_cut;
      ps_state.audio_pts_seen = true;
    }
    std::vector<uint8_t> after;
    if (c.rest_follows) after.assign(cut.begin() + static_cast<long>(head), cut.end());
    after.insert(after.end(), next.begin(), next.end());
    // The rest and the next unit in two payloads, split inside the rest.
    const size_t split = c.rest_follows ? 5 : 0;
    spu_gather_packet(after.data(), static_cast<int32_t>(split));
    spu_gather_packet(after.data() + split, static_cast<int32_t>(after.size() - split));
    const std::string what = "rest following " + std::to_string(c.rest_follows) + ", stamp after the cut " +
                             std::to_string(c.stamp_after_cut);
    EXPECT_EQ(spu_state.fill, 0) << what;
    EXPECT_EQ(Alpha(15, 30), 15 * 16) << "the unit after the cut one, " << what;
    ASSERT_EQ(spu_state.kept_count, c.cut_start < 0 ? 1 : 2) << what;
    if (c.cut_start >= 0) {
      EXPECT_DOUBLE_EQ(spu_state.kept[0].start_time, c.cut_start) << what;
      EXPECT_EQ(spu_state.kept[0].size, static_cast<int32_t>(cut.size())) << what;
    }
  }
}

// Units arrive ahead of their display, some before every picture of the
// unit before them is stored: each picture shows the unit whose window
// covers its own time (the last one started by then; a later start ends an
// earlier unit's hold), whatever has arrived since.
struct ArrivalStep {
  char unit;       // a unit arrives ('A', 'B', 'C'), or 0: a picture is overlaid
  int ms;          // the unit's PTS (its start), or the picture's time
  int stop_delay;  // the unit's stop delay (1/88 s)
  char shows;      // the unit the picture shows, '-' for none
};
struct ArrivalCase {
  const char* name;
  std::vector<ArrivalStep> steps;
};

TEST_F(Subpicture, EachPictureShowsTheUnitOfItsOwnTime) {
  // The units' areas: rows 12-17, 22-27 and 32-35.
  const auto first_row = [](char unit) { return 12 + 10 * (unit - 'A'); };
  const ArrivalCase cases[] = {
      {"next unit arrives during the window",
       {{'A', 1000, 88, 0},
        {0, 1100, 0, 'A'},
        {'B', 2000, 88, 0},
        {0, 1500, 0, 'A'},
        {0, 1990, 0, 'A'},
        {0, 2000, 0, 'B'},
        {0, 2200, 0, 'B'},
        {0, 3300, 0, 'B'},
        {0, 3400, 0, '-'}}},
      {"next unit arrives during the hold, starts after it",
       {{'A', 1000, 44, 0},
        {'B', 2500, 44, 0},
        {0, 1500, 0, 'A'},
        {0, 1800, 0, 'A'},
        {0, 1900, 0, '-'},
        {0, 2499, 0, '-'},
        {0, 2500, 0, 'B'}}},
      {"two units arrive ahead",
       {{'A', 1000, 88, 0},
        {'B', 2000, 88, 0},
        {'C', 3000, 88, 0},
        {0, 900, 0, '-'},
        {0, 1500, 0, 'A'},
        {0, 2500, 0, 'B'},
        {0, 3100, 0, 'C'}}},
  };
  for (const ArrivalCase& c : cases) {
    SCOPED_TRACE(c.name);
    spu_reset();
    std::vector<char> units;
    for (const ArrivalStep& step : c.steps) {
      if (step.unit) {
        UnitSpec s = TextBlock();
        s.y1 = first_row(step.unit);
        s.y2 = std::min(s.y1 + 5, 35);
        s.lines.resize(static_cast<size_t>(s.y2 - s.y1 + 1));
        s.stop_delay = step.stop_delay;
        ps_state.audio_pts = step.ms;
        std::vector<uint8_t> unit = BuildUnit(s);
        spu_gather_packet(unit.data(), static_cast<int32_t>(unit.size()));
        units.push_back(step.unit);
        continue;
      }
      std::vector<uint8_t> y(kW * kH, 16), cb(kW * kH / 4, 128), cr(kW * kH / 4, 128);
      spu_overlay(y.data(), cb.data(), cr.data(), kW, kH, step.ms / 1000.0);
      for (char unit : units)
        EXPECT_EQ(y[(first_row(unit) + 1) * kW + 15] != 16, unit == step.shows)
            << "unit " << unit << " on the picture at " << step.ms << " ms";
    }
  }
}

// A chain of control sequences that links back to an earlier one ends.
TEST_F(Subpicture, LoopingControlChainEnds) {
  std::vector<uint8_t> unit = BuildUnit(TextBlock());
  const size_t ctrl = static_cast<size_t>(unit[2] << 8 | unit[3]);
  // The second sequence links back to the first.
  const size_t first_next = static_cast<size_t>(unit[ctrl + 2] << 8 | unit[ctrl + 3]);
  ASSERT_LT(first_next + 3, unit.size());
  unit[first_next + 2] = unit[2];
  unit[first_next + 3] = unit[3];
  spu_gather_packet(unit.data(), static_cast<int32_t>(unit.size()));
  EXPECT_EQ(spu_state.fill, 0);
  EXPECT_EQ(spu_state.top_line, 20) << "the area is drawn all the same";
}

}  // namespace
