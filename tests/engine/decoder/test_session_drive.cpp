// The decode session reading a title from a disc drive (an image of a title
// set made at test time) while streaming: unreadable sectors are skipped,
// and no more than them, and the frames go on after the gap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/decoder/decode.h"
#include "engine/decoder/demux.h"
#include "engine/source/drive.h"
#include "engine/source/ifo.h"
#include "engine/source/source_reader.h"
#include "support/session_helpers.h"
#include "support/source_material.h"
#include "support/testsupport.h"

using namespace sylvo_test;

namespace {

constexpr size_t kSector = 2048;
const char* const kReadError = "Ocurred error while reading DVD video";

SessionSettings NtscVideo() {
  SessionSettings s;
  s.fps_index = 3;
  s.mode = DEC_MODE_VIDEO;
  return s;
}

// ---------------------------------------------------------------------------
// Read errors met while streaming from a disc drive (an image of a title set
// of some 4200 sectors).

class SessionDriveErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = LongTitleSet();
    ASSERT_FALSE(folder.empty());
    iso_ = folder + "/long.iso";
    set_ = folder + "/VIDEO_TS";
    std::vector<uint8_t> vob = read_file(set_ + "/VTS_01_1.VOB");
    std::vector<uint8_t> image = read_file(iso_);
    ASSERT_GE(vob.size(), 4000 * kSector) << "room for a long damaged stretch";
    for (size_t at = 0; at + vob.size() <= image.size(); at += kSector)
      if (std::memcmp(image.data() + at, vob.data(), vob.size()) == 0) {
        vob_first_ = static_cast<uint32_t>(at / kSector);
        break;
      }
    ASSERT_NE(vob_first_, 0u) << "VOB not found whole in the image";
    vob_sectors_ = static_cast<uint32_t>(vob.size() / kSector);
    if (full_.frames.empty()) full_ = RunTitle(set_, NtscVideo());
    ASSERT_TRUE(full_.opened);
    ASSERT_EQ(full_.frames.size(), 300u);
  }
  void TearDown() override {
    dec_close();
    aspi_clear_images();
  }
  // Opens the title on the drive and turns streaming on, as a conversion does.
  bool OpenOnDrive(SessionRun& run) {
    if (!aspi_register_image(kMount, iso_.c_str())) return false;
    if (!src_open_ifo((set_ + "/VTS_01_0.IFO").c_str())) return false;
    if (!OpenFiles({std::string(kMount) + "/VIDEO_TS/VTS_01_1.VOB"}, NtscVideo(), 1, run)) return false;
    src_set_streaming(1);
    return true;
  }
  // Reads of the VOB's sectors: where each starts (relative to the VOB) and
  // how many sectors it takes.
  std::vector<std::pair<int64_t, uint32_t>> VobReads() const {
    std::vector<std::pair<int64_t, uint32_t>> reads;
    for (const _DRIVE_COMMAND& c : aspi_image_commands(kMount))
      if (c.Opcode == 0x28 && c.Lba >= vob_first_ && c.Lba < vob_first_ + vob_sectors_)
        reads.emplace_back(int64_t(c.Lba) - vob_first_, c.Count);
    return reads;
  }
  // Checks that the frames go on after one restart of the numbering with the
  // pictures of the full run, at or after picture `from`, and that at most
  // `most_lost` pictures are missing.
  void ExpectResumedAfter(const SessionRun& run, size_t from, size_t most_lost) {
    size_t restart = 0;
    for (size_t k = 1; k < run.frames.size(); ++k)
      if (run.frames[k].picture_number < run.frames[k - 1].picture_number) {
        ASSERT_EQ(restart, 0u) << "one skip only";
        restart = k;
      }
    ASSERT_GT(restart, 0u) << "no skip ahead";
    ASSERT_GT(run.frames.size(), restart + 10) << "frames stop at the gap";
    for (size_t k = 0; k < restart; ++k) ASSERT_EQ(run.frames[k].luma_hash, full_.frames[k].luma_hash) << k;
    size_t at = 0;
    while (at < full_.frames.size() && full_.frames[at].luma_hash != run.frames[restart].luma_hash) ++at;
    ASSERT_LT(at, full_.frames.size()) << "the first picture after the gap is not one of the title's";
    EXPECT_GE(at, from) << "the skip goes forward";
    for (size_t k = restart; k < run.frames.size() && at + (k - restart) < full_.frames.size(); ++k)
      ASSERT_EQ(run.frames[k].luma_hash, full_.frames[at + (k - restart)].luma_hash) << k;
    EXPECT_EQ(run.frames.size() - restart, full_.frames.size() - at) << "frames run on to the end";
    EXPECT_LE(at - restart, most_lost) << "pictures lost";
  }

  static constexpr const char* kMount = "/media/sylvo-session-dvd";
  static SessionRun full_;
  std::string iso_, set_;
  uint32_t vob_first_ = 0, vob_sectors_ = 0;
};

SessionRun SessionDriveErrors::full_;

// The open fills the preview buffer (the first 512 sectors); streaming reads
// the rest, so the damage lies beyond it.
constexpr uint32_t kBad = 700;

TEST_F(SessionDriveErrors, FramesGoOnRightAfterAnUnreadableSector) {
  SessionRun run;
  ASSERT_TRUE(OpenOnDrive(run));
  ASSERT_TRUE(aspi_image_set_unreadable(kMount, vob_first_ + kBad, 1));
  BoxRecorder boxes;
  EXPECT_TRUE(TakeFrames(run, NtscVideo()));
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_EQ(src_state.streaming, 1) << "recovery leaves streaming on";
  EXPECT_EQ(src_get_skipped_sectors(), 1);
  EXPECT_EQ(src_get_error_lba(), int32_t(kBad));
  // Whole chunks go on from the sector after the damaged one.
  bool resumed = false;
  for (const auto& [start, count] : VobReads()) resumed |= start == kBad + 1 && count == 16;
  EXPECT_TRUE(resumed) << "no chunk read right after the unreadable sector";
  // The pictures of at most the damaged GOP and its neighbour are lost.
  ExpectResumedAfter(run, 0, 30);
}

TEST_F(SessionDriveErrors, ALongUnreadableStretchIsSkippedInFewReads) {
  SessionRun run;
  ASSERT_TRUE(OpenOnDrive(run));
  const uint32_t length = 1700;
  ASSERT_TRUE(aspi_image_set_unreadable(kMount, vob_first_ + kBad, length));
  BoxRecorder boxes;
  EXPECT_TRUE(TakeFrames(run, NtscVideo()));
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_EQ(src_get_skipped_sectors(), int32_t(length));
  // (The drive tries each failed command twice.)
  std::set<int64_t> probed;
  for (const auto& [start, count] : VobReads()) {
    if (start <= int64_t(kBad) || start >= int64_t(kBad + length)) continue;
    probed.insert(start);
    EXPECT_EQ(count, 1u) << "a chunk read at " << start << " inside the damage";
  }
  EXPECT_LE(probed.size(), 64u) << "sectors probed inside the damaged stretch";
  // 1700 sectors hold some 130 pictures at this rate.
  ExpectResumedAfter(run, 0, 170);
}

TEST_F(SessionDriveErrors, DamageToTheEndEndsTheSessionWithMessage5) {
  SessionRun run;
  ASSERT_TRUE(OpenOnDrive(run));
  ASSERT_TRUE(aspi_image_set_unreadable(kMount, vob_first_ + kBad, vob_sectors_ - kBad));
  BoxRecorder boxes;
  EXPECT_TRUE(TakeFrames(run, NtscVideo()));
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], kReadError);
  EXPECT_EQ(src_get_skipped_sectors(), int32_t(vob_sectors_ - kBad));
  EXPECT_EQ(dec_get_frame(nullptr, nullptr, nullptr, nullptr, nullptr), 0) << "the session is closed";
}

}  // namespace
