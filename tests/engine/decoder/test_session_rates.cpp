// Output-rate conversion of a 50 fps plain program stream (made at test
// time) to the film and PAL rates, with the PCM that goes with each frame,
// and the pictures it drops left undecoded.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/decoder/decode.h"
#include "engine/decoder/demux.h"
#include "engine/decoder/session.h"
#include "engine/source/ifo.h"
#include "engine/source/plain_scan.h"
#include "support/session_helpers.h"
#include "support/testsupport.h"

using namespace sylvo_test;

namespace {

const double kRates[5] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30};

// 720x576 at 50 fps, 100 pictures (2 s), MPEG audio 48 kHz stereo (0xC0).
std::string FiftyFps() {
  const std::string dir = std::string(SYLVO_BINARY_DIR) + "/cache/session";
  const std::string path = dir + "/p50.mpg";
  // The recipe writes to "OUT" in the scratch folder, so it names no path.
  const std::string cmd = SYLVO_FFMPEG
      " -f lavfi -i testsrc2=size=720x576:rate=50"
      " -f lavfi -i sine=frequency=600:sample_rate=48000 -t 2 -c:v mpeg2video -b:v 4000k -g 12 -bf 2"
      " -c:a mp2 -b:a 192k -ac 2" SYLVO_FFMPEG_VIDEO_OUT " -f vob OUT";
  if (cache_fresh(path, cmd)) return path;
  std::filesystem::create_directories(dir);
  const std::string work = scratch_dir("session_p50");
  if (run_command("cd " + shell_quote(work) + " && " + cmd) != 0) {
    ADD_FAILURE() << "ffmpeg failed: " << cmd;
    return "";
  }
  std::error_code ec;
  std::filesystem::rename(work + "/OUT", path, ec);
  if (ec || !cache_remember(path, cmd)) {
    ADD_FAILURE() << "could not keep " << path;
    return work + "/OUT";
  }
  return path;
}

class SessionRates : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = FiftyFps();
    ASSERT_FALSE(file_.empty());
    const char* name = file_.c_str();
    ASSERT_EQ(scan_files_to_title(1, &name, 0, 1, 0, 0), 1);
  }
  void TearDown() override {
    dec_close();
    src_clear_titles();
    dec_skip_dropped = 1;
  }
  SessionRun Run(int32_t fps_index, int32_t mode, int32_t field_op = 0) {
    SessionSettings s;
    s.fps_index = fps_index;
    s.mode = mode;
    s.field_op = field_op;
    s.audio_format_code = 2;
    SessionRun run;
    if (OpenFiles({file_}, s, 0, run)) TakeFrames(run, s);
    dec_close();
    return run;
  }
  std::string file_;
};

TEST_F(SessionRates, FiftyFpsKeepsDroppingAtHalfAndBelow) {
  for (int32_t index : {0, 1, 2}) {
    SessionRun run = Run(index, DEC_MODE_VIDEO);
    ASSERT_TRUE(run.opened) << index;
    EXPECT_NEAR(run.fps, 50.0, 1e-9);
    const double target = kRates[index];
    // The 100 pictures (less the last reference, lost by the video decoder)
    // at the output rate.
    EXPECT_NEAR(static_cast<double>(run.frames.size()), 99 * target / 50.0, 2.0) << index;
    for (size_t k = 0; k < run.frames.size(); ++k) {
      // Each frame shows the picture on screen when it begins: never behind
      // by a picture or more, as happens when only one picture is dropped per
      // frame, and the first frame the first picture.
      const double due = k / target;
      EXPECT_LT(due - run.frames[k].time, 1.0 / 50 - 1e-9) << "rate " << index << " frame " << k;
      EXPECT_GE(due - run.frames[k].time, -1e-9) << "rate " << index << " frame " << k;
      if (k > 0) {
        const uint32_t step = run.frames[k].picture_number - run.frames[k - 1].picture_number;
        EXPECT_GE(step, 1u) << "rate " << index << " frame " << k;
        EXPECT_LE(step, 3u) << "rate " << index << " frame " << k;
      }
    }
  }
}

// The B pictures a lower output rate drops are not decoded, and no frame or
// sample handed out changes for it: the frames are the pictures, sample for
// sample, of a session that decodes every picture; also under the field
// interpolation the clip window uses. The odd and even field operations
// weave each picture with the one decoded before, so they decode every one.
TEST_F(SessionRates, DroppedBPicturesAreNotDecodedAndNoFrameChanges) {
  for (int32_t field_op : {0, 3, 1, 2})
    for (int32_t index : {0, 1, 2}) {
      SCOPED_TRACE("field operation " + std::to_string(field_op) + ", rate " + std::to_string(index));
      dec_skip_dropped = 0;
      const SessionRun every = Run(index, DEC_MODE_AV, field_op);
      EXPECT_EQ(dec_pictures_skipped, 0u);
      dec_skip_dropped = 1;
      const SessionRun skipping = Run(index, DEC_MODE_AV, field_op);
      if (field_op == 1 || field_op == 2) {
        EXPECT_EQ(dec_pictures_skipped, 0u);
      } else {
        // About half the pictures are dropped, two thirds of them B pictures.
        EXPECT_GT(dec_pictures_skipped, 20u);
      }
      ASSERT_TRUE(every.opened && skipping.opened);
      ASSERT_EQ(skipping.frames.size(), every.frames.size());
      for (size_t k = 0; k < every.frames.size(); ++k) {
        EXPECT_EQ(skipping.frames[k].picture_number, every.frames[k].picture_number) << k;
        EXPECT_EQ(skipping.frames[k].luma_hash, every.frames[k].luma_hash) << k;
        EXPECT_EQ(skipping.frames[k].pcm_values, every.frames[k].pcm_values) << k;
      }
      EXPECT_EQ(skipping.pcm, every.pcm);
    }
}

TEST_F(SessionRates, EveryFrameCarriesItsSamplesAndTheShortfallIsSilence) {
  SessionRun run = Run(2, DEC_MODE_AV);
  ASSERT_TRUE(run.opened);
  ASSERT_GT(run.frames.size(), 40u);
  for (const OutFrame& f : run.frames) ASSERT_EQ(f.pcm_values, 2 * 1764);
  // The tone runs through the middle; the frames handed out after the audio
  // ended (the FIFO short of a frame) end in silence, not in stale samples.
  const size_t per_frame = 2 * 1764;
  auto peak = [&](size_t frame) {
    int m = 0;
    for (size_t i = frame * per_frame; i < (frame + 1) * per_frame; ++i) m = std::max(m, std::abs(int(run.pcm[i])));
    return m;
  };
  EXPECT_GT(peak(run.frames.size() / 2), 1000);
  const size_t last = run.frames.size() - 1;
  int trailing_zeros = 0;
  for (size_t i = (last + 1) * per_frame; i-- > last * per_frame && run.pcm[i] == 0;) ++trailing_zeros;
  // 2 s of audio hold 100 frames' worth at 25 fps (upsampled to 44.1 kHz): the
  // last frame is complete only when the FIFO held enough.
  const int64_t total_nonzero_end = static_cast<int64_t>(run.pcm.size()) - trailing_zeros;
  EXPECT_LE(total_nonzero_end, static_cast<int64_t>(2.05 * 44100 * 2));
}

}  // namespace

namespace {

// A plain file opened without a title (index -1, no title list) reads the
// whole stream like its scanned title; an open over an open session closes
// that one first.
TEST_F(SessionRates, UntitledOpenAndOpenOverAnOpenSession) {
  SessionSettings s;
  s.mode = DEC_MODE_VIDEO;
  s.fps_index = 2;
  SessionRun titled;
  ASSERT_TRUE(OpenFiles({file_}, s, 0, titled));
  TakeFrames(titled, s, nullptr, nullptr, 10);
  // Open again without closing: the first session's pictures and buffers go.
  SessionRun again;
  ASSERT_TRUE(OpenFiles({file_}, s, 0, again));
  TakeFrames(again, s, nullptr, nullptr, 10);
  dec_close();
  dec_close();
  src_clear_titles();
  s.title = -1;
  SessionRun untitled;
  ASSERT_TRUE(OpenFiles({file_}, s, 0, untitled));
  TakeFrames(untitled, s);
  dec_close();
  ASSERT_EQ(titled.frames.size(), 10u);
  ASSERT_GE(untitled.frames.size(), 40u);
  for (size_t k = 0; k < 10; ++k) {
    EXPECT_EQ(again.frames[k].luma_hash, titled.frames[k].luma_hash) << k;
    EXPECT_EQ(untitled.frames[k].luma_hash, titled.frames[k].luma_hash) << k;
  }
}

}  // namespace

namespace {

// A scan while a session is open (the preview of another source) closes
// that session first: nothing of it is left behind (the leak checker of the
// sanitizer build sees what would be).
TEST_F(SessionRates, ScanOverAnOpenSessionClosesIt) {
  SessionSettings s;
  s.mode = DEC_MODE_VIDEO;
  SessionRun run;
  ASSERT_TRUE(OpenFiles({file_}, s, 0, run));
  TakeFrames(run, s, nullptr, nullptr, 3);
  const char* name = file_.c_str();
  ASSERT_EQ(scan_files_to_title(1, &name, 0, 1, 0, 0), 1);
  EXPECT_EQ(dec_get_frame(nullptr, nullptr, nullptr, nullptr, nullptr), 0) << "no session after the scan";
  EXPECT_EQ(dec_get_mode(), DEC_MODE_VIDEO);
  SessionRun after;
  ASSERT_TRUE(OpenFiles({file_}, s, 0, after));
  TakeFrames(after, s, nullptr, nullptr, 3);
  ASSERT_EQ(after.frames.size(), 3u);
  EXPECT_EQ(after.frames[0].luma_hash, run.frames[0].luma_hash);
}

}  // namespace
