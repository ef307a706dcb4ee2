// The decode session on the test title sets: frame counts at every output
// rate, samples per frame, A/V sync, subtitles, seeks and read errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/decoder/decode.h"
#include "engine/decoder/demux.h"
#include "engine/source/ifo.h"
#include "support/session_helpers.h"
#include "support/testsupport.h"

using namespace sylvo_test;

namespace {

const double kRates[5] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30};

struct TitleCase {
  const char* folder;
  int32_t title;
  int32_t pictures;  // pictures of the title (see the media manifest)
  double fps;
  std::vector<int32_t> rate_indexes;  // output rates tried
};

// Every title of the test title sets at every output rate.
const TitleCase kTitles[] = {
    {"ntsc/VIDEO_TS", 0, 135, 30000.0 / 1001, {0, 1, 2, 3, 4}},
    {"ntsc/VIDEO_TS", 1, 90, 30000.0 / 1001, {0, 1, 2, 3, 4}},
    {"pal/VIDEO_TS", 0, 96, 25.0, {0, 1, 2, 3, 4}},
    {"split/VIDEO_TS", 0, 135, 30000.0 / 1001, {0, 1, 2, 3, 4}},
};

TEST(DecodeSession, FrameCountsAtEveryOutputRate) {
  for (const TitleCase& c : kTitles) {
    for (int32_t index : c.rate_indexes) {
      SessionSettings s;
      s.title = c.title;
      s.fps_index = index;
      s.mode = DEC_MODE_VIDEO;
      SessionRun run = RunTitle(media_path(c.folder), s);
      ASSERT_TRUE(run.opened) << c.folder << " title " << c.title;
      EXPECT_NEAR(run.fps, c.fps, 1e-6);
      // Frame k shows the picture on screen at k / r. Slower output drops to
      // it, so N pictures give the frames that begin before N / s:
      // ceil(N r / s); faster output repeats a picture until the next one is
      // due, and the data ends with the last picture's first showing. (Rates
      // in frames per 1001 s, which are whole numbers, count exactly.)
      const int64_t r = std::llround(kRates[index] * 1001), fps = std::llround(c.fps * 1001);
      const int64_t n = c.pictures;
      int64_t expected = n, last = n - 1;
      if (r < fps) {
        expected = (n * r + fps - 1) / fps;
        last = (expected - 1) * fps / r;
      } else if (r > fps) {
        expected = ((n - 1) * r + fps - 1) / fps + 1;
      }
      EXPECT_EQ(int64_t(run.frames.size()), expected) << c.folder << " title " << c.title << " rate index " << index;
      ASSERT_FALSE(run.frames.empty());
      EXPECT_EQ(run.frames.front().picture_number, 0u) << "the first picture leads";
      EXPECT_EQ(run.frames.back().picture_number, static_cast<uint32_t>(last)) << "the last picture due";
      for (size_t k = 1; k < run.frames.size(); ++k) {
        const int32_t step =
            static_cast<int32_t>(run.frames[k].picture_number) - static_cast<int32_t>(run.frames[k - 1].picture_number);
        ASSERT_GE(step, 0) << "display order";
        ASSERT_LE(step, 2) << "at most one picture dropped at a time for these ratios";
        if (std::fabs(kRates[index] - c.fps) < 0.01) {
          ASSERT_EQ(step, 1);
        }
      }
    }
  }
}

TEST(DecodeSession, PalToFilmRateKeepsTheFirstPictureAndDropsEveryTwentyFifth) {
  SessionSettings s;
  s.fps_index = 0;
  s.mode = DEC_MODE_VIDEO;
  SessionRun run = RunTitle(media_path("pal/VIDEO_TS"), s);
  ASSERT_TRUE(run.opened);
  ASSERT_GT(run.frames.size(), 50u);
  EXPECT_EQ(run.frames[0].picture_number, 0u) << "the title starts with its first picture";
  std::vector<uint32_t> skipped;
  for (size_t k = 1; k < run.frames.size(); ++k)
    for (uint32_t p = run.frames[k - 1].picture_number + 1; p < run.frames[k].picture_number; ++p) skipped.push_back(p);
  ASSERT_GE(skipped.size(), 2u);
  EXPECT_EQ(skipped[0], 24u);
  EXPECT_EQ(skipped[1], 48u);
}

TEST(DecodeSession, PulldownSourceBecomesFilmRate) {
  SessionSettings s;
  s.fps_index = 3;
  s.detect_film = 1;
  s.mode = DEC_MODE_VIDEO;
  SessionRun run = RunTitle(media_path("pulldown/VIDEO_TS"), s);
  ASSERT_TRUE(run.opened);
  EXPECT_NEAR(run.fps, 24000.0 / 1001, 1e-9);
  ASSERT_GE(run.frames.size(), 10u);
  // One picture in every four is shown twice, in every fifth frame, as the
  // first fields of 3:2 pulldown give it: 0, 0, 1, 2, 3, 4, 4, 5, ...
  EXPECT_EQ(run.frames[0].picture_number, 0u);
  for (size_t k = 1; k < run.frames.size(); ++k) {
    const uint32_t step = run.frames[k].picture_number - run.frames[k - 1].picture_number;
    ASSERT_EQ(step, k % 5 == 1 ? 0u : 1u) << "frame " << k;
  }
}

TEST(DecodeSession, SamplesPerFrame) {
  {
    SessionSettings s;
    s.fps_index = 2;
    SessionRun run = RunTitle(media_path("pal/VIDEO_TS"), s);
    ASSERT_TRUE(run.opened);
    for (const OutFrame& f : run.frames) ASSERT_EQ(f.pcm_values, 2 * 1764);
  }
  {
    SessionSettings s;
    s.fps_index = 3;
    SessionRun run = RunTitle(media_path("ntsc/VIDEO_TS"), s);
    ASSERT_TRUE(run.opened);
    int64_t total = 0;
    for (size_t k = 0; k < run.frames.size(); ++k) {
      const int32_t n = run.frames[k].pcm_values / 2;
      ASSERT_TRUE(n == 1471 || n == 1472) << k;
      total += n;
      const double exact = (k + 1) * 44100.0 * 1001.0 / 30000.0;
      ASSERT_LE(std::fabs(total - exact), 0.5) << "running total stays within half a sample";
    }
  }
}

// Finds flash frames (white pictures) and beep onsets (first loud sample
// after a silence) and checks each beep starts within one frame of a flash.
void ExpectBeepsOnFlashes(const char* variant, int32_t format_code) {
  SessionSettings s;
  s.fps_index = 3;
  s.audio_format_code = format_code;
  SessionRun run = RunTitle(media_path(std::string("sync/") + variant + "/VIDEO_TS"), s);
  ASSERT_TRUE(run.opened) << variant;
  const double frame_time = 1001.0 / 30000.0;
  std::vector<double> flashes;
  for (size_t k = 0; k < run.frames.size(); ++k)
    if (run.frames[k].mean_luma > 200) flashes.push_back(k * frame_time);
  std::vector<double> beeps;
  size_t quiet = 0;
  for (size_t i = 0; i + 1 < run.pcm.size(); i += 2) {
    const int v = std::abs(run.pcm[i]);
    if (v > 2000) {
      if (quiet > 4410) beeps.push_back((i / 2) / 44100.0);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  ASSERT_EQ(flashes.size(), 5u) << variant;
  ASSERT_EQ(beeps.size(), flashes.size()) << variant;
  for (size_t i = 0; i < flashes.size(); ++i)
    EXPECT_NEAR(beeps[i], flashes[i], frame_time) << variant << " flash " << i;
}

TEST(DecodeSession, LpcmBeepsFallOnTheFlashes) {
  ExpectBeepsOnFlashes("lpcm", 4);
  ExpectBeepsOnFlashes("lpcm_early", 4);
  ExpectBeepsOnFlashes("lpcm_late", 4);
}

TEST(DecodeSession, Ac3BeepsFallOnTheFlashes) { ExpectBeepsOnFlashes("ac3", 0); }

TEST(DecodeSession, MpegAudioBeepsFallOnTheFlashes) { ExpectBeepsOnFlashes("mp2", 2); }

}  // namespace
