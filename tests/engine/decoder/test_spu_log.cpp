// The subtitle read log: which read-backs it can stand in for, where it
// ends (the run of cells that follow one another, damage), and its bound.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/decoder/spu.h"
#include "engine/source/ifo.h"
#include "engine/source/source_reader.h"

namespace {

class SpuLog : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_titles_ = src_titles;
    saved_title_ = src_state.title;
    saved_skipped_ = src_state.skipped_sectors;
    // Cells 0-99 and 100-199 follow one another; 300-399 lies further on;
    // 400-499 is an angle block's.
    const int32_t firsts[4] = {0, 100, 300, 400};
    cells_.assign(4, _CELL_INFO{});
    for (size_t i = 0; i < cells_.size(); ++i) {
      cells_[i].FirstSector = firsts[i];
      cells_[i].LastSector = firsts[i] + 99;
      cells_[i].VobId = 1;
      cells_[i].CellId = static_cast<uint16_t>(i + 1);
    }
    cells_[3].Angle = 0x21;
    title_ = _TITLE_INFO{};
    title_.CellCount = static_cast<int32_t>(cells_.size());
    title_.Cells = cells_.data();
    src_titles = _TITLE_LIST{1, &title_};
    src_state.title = 0;
    src_state.skipped_sectors = 0;
    spu_reset();
  }
  void TearDown() override {
    spu_free();
    src_titles = saved_titles_;
    src_state.title = saved_title_;
    src_state.skipped_sectors = saved_skipped_;
  }
  // Packs of sectors from the log's next one on, each with one packet.
  static void ReadPacks(int count, int32_t bytes = 16) {
    const std::vector<uint8_t> payload(static_cast<size_t>(bytes), 0x5A);
    for (int i = 0; i < count; ++i) {
      spu_log_pack();
      spu_log_packet(payload.data(), bytes);
    }
  }
  std::vector<_CELL_INFO> cells_;
  _TITLE_INFO title_{};
  _TITLE_LIST saved_titles_{};
  int32_t saved_title_ = -1;
  int32_t saved_skipped_ = 0;
};

TEST_F(SpuLog, StandsInForReadBacksInsideWhatWasReadOnly) {
  spu_log_start(50);
  ReadPacks(40);  // sectors 50-89; the pack of 89 may hold more
  struct Case {
    int32_t first, target, covers;
  } cases[] = {
      {50, 89, 1}, {60, 70, 1}, {50, 90, 0}, {49, 60, 0}, {70, 70, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(spu_log_covers(c.first, c.target), c.covers) << c.first << " to " << c.target;
  // Gathered again up to 70: the log goes on from there, its later packets
  // dropped (decoding reads them again).
  spu_log_continue_at(70);
  EXPECT_EQ(spu_log_covers(50, 71), 0);
  ReadPacks(5);  // 70-74
  EXPECT_EQ(spu_log_covers(50, 74), 1);
  EXPECT_EQ(spu_log_covers(50, 75), 0);
}

TEST_F(SpuLog, EndsWhereTheRunOfCellsEnds) {
  spu_log_start(150);
  ReadPacks(60);  // 150-199, then the source goes on elsewhere
  EXPECT_FALSE(spu_state.log_on);
  EXPECT_EQ(spu_log_covers(150, 200), 1);
  EXPECT_EQ(spu_log_covers(150, 201), 0);
  // A cell of an angle block, or no cell at all: no log.
  spu_log_start(450);
  EXPECT_EQ(spu_state.log_first, -1);
  spu_log_start(250);
  EXPECT_EQ(spu_state.log_first, -1);
  EXPECT_EQ(spu_log_covers(250, 260), 0);
}

TEST_F(SpuLog, EndsAtDamageWhereAReadBackWouldEndToo) {
  spu_log_start(0);
  ReadPacks(10);  // 0-9
  src_state.skipped_sectors = 5;
  spu_log_break(10);
  // Past the damage a read-back from before it ends at it: the log gives
  // the same; before the damage it holds every packet.
  EXPECT_EQ(spu_log_covers(2, 50), 2);
  EXPECT_EQ(spu_log_covers(2, 10), 1);
  EXPECT_EQ(spu_log_covers(10, 50), 0);
  // Damage that is not where the reading stood: the log ends without it.
  spu_log_start(0);
  spu_log_at_seek();
  ReadPacks(10);
  spu_log_break(12);
  EXPECT_EQ(spu_log_covers(2, 50), 0);
  EXPECT_EQ(spu_log_covers(2, 9), 1);
  // Damage the source passed over silently (right after a seek) is found
  // at the next pack, or at the next seek's question.
  spu_log_start(0);
  ReadPacks(10);
  src_state.skipped_sectors = 7;
  src_state.error_lba = 10;
  EXPECT_EQ(spu_log_covers(2, 50), 2);
  src_state.error_lba = 0;
}

TEST_F(SpuLog, DropsItsOldestSectorsBeyondItsBound) {
  spu_log_start(0);
  // 180 sectors of 64 KB packets: more than the log holds.
  const int32_t bytes = 65536 - 64;
  for (int i = 0; i < 180; ++i) ReadPacks(1, bytes);
  EXPECT_LE(spu_state.log_size, size_t{SPU_LOG_BYTES});
  EXPECT_GT(spu_state.log_first, 0);
  EXPECT_EQ(spu_log_covers(0, 100), 0);
  EXPECT_EQ(spu_log_covers(spu_state.log_first, 179), 1);
  // Every sector from the first one it holds is there, in order.
  int32_t expected = spu_state.log_first;
  for (size_t at = 0; at < spu_state.log_size;) {
    SpuLogged e;
    std::memcpy(&e, spu_state.log + at, sizeof e);
    EXPECT_EQ(e.sector, expected);
    ++expected;
    at += (sizeof e + static_cast<size_t>(e.length) + SPU_LOG_ALIGN - 1) / SPU_LOG_ALIGN * SPU_LOG_ALIGN;
  }
  EXPECT_EQ(expected, 180);
}

}  // namespace
