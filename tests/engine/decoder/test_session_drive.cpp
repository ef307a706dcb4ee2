// The decode session reading a title from a disc drive (an image of a title
// set made at test time) while streaming: read errors skip ahead by 512,
// 1536, 3072 ... sectors and the frames go on after the gap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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
// long enough for skips of 512, 1536 and 3072 sectors).

class SessionDriveErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = LongTitleSet();
    ASSERT_FALSE(folder.empty());
    iso_ = folder + "/long.iso";
    set_ = folder + "/VIDEO_TS";
    std::vector<uint8_t> vob = read_file(set_ + "/VTS_01_1.VOB");
    std::vector<uint8_t> image = read_file(iso_);
    ASSERT_GE(vob.size(), 4000 * kSector) << "room for skips of 512, 1536 and 3072 sectors";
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
  // Index in ReadStarts of the first read that covered the damaged sector.
  size_t FailedRead(uint32_t bad) const {
    std::vector<_DRIVE_COMMAND> commands = aspi_image_commands(kMount);
    size_t index = 0;
    for (const _DRIVE_COMMAND& c : commands) {
      if (c.Opcode != 0x28) continue;
      if (c.Lba <= vob_first_ + bad && c.Lba + c.Count > vob_first_ + bad) return index;
      ++index;
    }
    return SIZE_MAX;
  }
  // Sectors of the VOB at which READ(10) commands started, in order.
  std::vector<int64_t> ReadStarts() const {
    std::vector<int64_t> starts;
    for (const _DRIVE_COMMAND& c : aspi_image_commands(kMount))
      if (c.Opcode == 0x28) starts.push_back(int64_t(c.Lba) - vob_first_);
    return starts;
  }
  // Checks that the frames go on after one restart of the numbering with the
  // pictures of the full run, at or after picture `from`.
  void ExpectResumedAfter(const SessionRun& run, size_t from) {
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

TEST_F(SessionDriveErrors, FramesGoOnAfterTheSkippedArea) {
  SessionRun run;
  ASSERT_TRUE(OpenOnDrive(run));
  ASSERT_TRUE(aspi_image_set_unreadable(kMount, vob_first_ + kBad, 1));
  BoxRecorder boxes;
  EXPECT_TRUE(TakeFrames(run, NtscVideo()));
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_EQ(src_state.streaming, 1) << "recovery leaves streaming on";
  // The failed read, then a read 512 sectors on.
  std::vector<int64_t> starts = ReadStarts();
  const size_t failed_index = FailedRead(kBad);
  ASSERT_LT(failed_index, starts.size());
  auto failed = starts.begin() + static_cast<std::ptrdiff_t>(failed_index);
  const int64_t error = *failed;
  EXPECT_NE(std::find(failed, starts.end(), error + 512), starts.end()) << "no read 512 sectors on";
  ExpectResumedAfter(run, 0);
}

TEST_F(SessionDriveErrors, SkipsGrowUntilTheDataIsReadable) {
  SessionRun run;
  ASSERT_TRUE(OpenOnDrive(run));
  // Damage wider than the first two skips (512 and 1536 sectors on).
  ASSERT_TRUE(aspi_image_set_unreadable(kMount, vob_first_ + kBad, 1700));
  BoxRecorder boxes;
  EXPECT_TRUE(TakeFrames(run, NtscVideo()));
  EXPECT_TRUE(boxes.texts.empty());
  std::vector<int64_t> starts = ReadStarts();
  const size_t failed_index = FailedRead(kBad);
  ASSERT_LT(failed_index, starts.size());
  auto failed = starts.begin() + static_cast<std::ptrdiff_t>(failed_index);
  const int64_t error = *failed;
  auto first = std::find(failed, starts.end(), error + 512);
  ASSERT_NE(first, starts.end()) << "first skip";
  auto second = std::find(first, starts.end(), error + 1536);
  ASSERT_NE(second, starts.end()) << "second skip";
  auto third = std::find(second, starts.end(), error + 3072);
  ASSERT_NE(third, starts.end()) << "third skip";
  // (The file is opened again for each try, which reads its first sector.)
  for (auto it = failed + 1; it != starts.end(); ++it)
    if (*it > error && *it < error + 3072) {
      EXPECT_TRUE(*it == error + 512 || *it == error + 1536) << "read at " << *it << " inside the skipped area";
    }
  ExpectResumedAfter(run, 0);
}

TEST_F(SessionDriveErrors, DamageToTheEndEndsTheSessionWithMessage5) {
  SessionRun run;
  ASSERT_TRUE(OpenOnDrive(run));
  ASSERT_TRUE(aspi_image_set_unreadable(kMount, vob_first_ + kBad, vob_sectors_ - kBad));
  BoxRecorder boxes;
  EXPECT_TRUE(TakeFrames(run, NtscVideo()));
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], kReadError);
  EXPECT_EQ(dec_get_frame(nullptr, nullptr, nullptr, nullptr, nullptr), 0) << "the session is closed";
}

}  // namespace
