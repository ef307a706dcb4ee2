// The decode session on the test title sets: subtitles burned in and seeks
// by sector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/decoder/decode.h"
#include "engine/decoder/demux.h"
#include "engine/source/ifo.h"
#include "engine/source/source_reader.h"
#include "support/session_helpers.h"
#include "support/source_material.h"
#include "support/testsupport.h"

using namespace sylvo_test;

namespace {

const char* const kSeekError = "Ocurred error while seeking DVD video";

// Every luma plane of a run, by output frame.
struct Planes {
  std::vector<std::vector<uint8_t>> luma;
  int32_t width = 0, height = 0;
};

void KeepLuma(const uint8_t* y, const uint8_t*, const uint8_t*, int32_t w, int32_t h, void* user) {
  auto* planes = static_cast<Planes*>(user);
  planes->width = w;
  planes->height = h;
  planes->luma.emplace_back(y, y + static_cast<size_t>(w) * static_cast<size_t>(h));
}

// Title 1 of the ntsc set: 135 pictures at 30000/1001 fps.
SessionSettings NtscVideo(int32_t sub_track = -1) {
  SessionSettings s;
  s.fps_index = 3;
  s.mode = DEC_MODE_VIDEO;
  s.sub_track = sub_track;
  return s;
}

TEST(SessionSubtitles, BurnedInsideTheirAreaDuringTheirWindowOnly) {
  const std::string set = media_path("ntsc/VIDEO_TS");
  if (media_missing(set + "/VTS_01_0.IFO")) GTEST_SKIP();
  Planes plain, subtitled;
  SessionRun a = RunTitle(set, NtscVideo(), KeepLuma, &plain);
  SessionRun b = RunTitle(set, NtscVideo(0), KeepLuma, &subtitled);
  ASSERT_TRUE(a.opened && b.opened);
  ASSERT_EQ(a.frames.size(), b.frames.size());
  ASSERT_GT(a.frames.size(), 120u);
  // The subtitle box of the material (inclusive bounds).
  const int32_t x1 = 160, x2 = 559, y1 = 360, y2 = 423;
  const int32_t w = plain.width, h = plain.height;
  int shown = 0;
  for (size_t k = 0; k < a.frames.size(); ++k) {
    ASSERT_EQ(a.frames[k].picture_number, b.frames[k].picture_number);
    int64_t inside = 0, outside = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const size_t at = static_cast<size_t>(y) * w + x;
        if (plain.luma[k][at] == subtitled.luma[k][at]) continue;
        if (x >= x1 && x <= x2 && y >= y1 && y <= y2) {
          ++inside;
        } else {
          ++outside;
        }
      }
    const double t = a.frames[k].time;
    EXPECT_EQ(outside, 0) << "frame " << k << " at " << t << " s";
    // Shown from 1.50 s to its stop time at 3.00 s plus the 0.3 s hold
    // (the unit is multiplexed some 0.8 s after the video of its first
    // pictures).
    if (t > 1.55 && t < 3.2) {
      EXPECT_GT(inside, 2000) << "subtitle missing at " << t << " s";
      ++shown;
    }
    if (t < 1.4 || t > 3.4) {
      EXPECT_EQ(inside, 0) << "subtitle outside its window at " << t << " s";
    }
  }
  EXPECT_GT(shown, 45);
  // With audio the same pictures come out.
  SessionSettings av = NtscVideo(0);
  av.mode = DEC_MODE_AV;
  SessionRun c = RunTitle(set, av);
  ASSERT_TRUE(c.opened);
  ASSERT_EQ(c.frames.size(), b.frames.size());
  for (size_t k = 0; k < b.frames.size(); ++k) {
    const uint64_t hash = HashBytes(subtitled.luma[k].data(), subtitled.luma[k].size());
    ASSERT_EQ(c.frames[k].luma_hash, hash) << "frame " << k;
    ASSERT_EQ(c.frames[k].pcm_values / 2, 1471 + (c.frames[k].pcm_values / 2 == 1472)) << "frame " << k;
  }
}

TEST(SessionSeek, AMiddleCellRestartsAtItsFirstPicture) {
  const std::string set = media_path("ntsc/VIDEO_TS");
  if (media_missing(set + "/VTS_01_0.IFO")) GTEST_SKIP();
  SessionRun full = RunTitle(set, NtscVideo());
  ASSERT_TRUE(full.opened);
  ASSERT_GT(full.frames.size(), 120u);

  ASSERT_NE(src_open_ifo((set + "/VTS_01_0.IFO").c_str()), nullptr);
  const _TITLE_INFO& title = src_titles.Items[0];
  int32_t sector = -1;
  for (int32_t i = 0; i < title.CellCount; ++i)
    if (title.Cells[i].Chapter == 1) {
      sector = title.Cells[i].FirstSector;
      break;
    }
  ASSERT_GE(sector, 0) << "no second chapter";
  const int32_t past_end = title.Cells[title.CellCount - 1].LastSector + 100000;

  SessionRun run;
  ASSERT_TRUE(OpenFiles(TitleSetVobs(set), NtscVideo(), 0, run));
  TakeFrames(run, NtscVideo(), nullptr, nullptr, 10);
  run.frames.clear();
  {
    BoxRecorder boxes;
    ASSERT_EQ(dec_seek(sector), 1);
    EXPECT_TRUE(boxes.texts.empty());
  }
  _FRAME_INFO last;
  ASSERT_EQ(dec_get_last_frame(&last, nullptr, nullptr), 1);
  EXPECT_EQ(last.PictureNumber, 0u);
  TakeFrames(run, NtscVideo());
  ASSERT_GT(run.frames.size(), 40u);
  EXPECT_EQ(run.frames[0].picture_number, 0u);
  // Chapter 2 begins at picture 45: the frames are those of the full run from there.
  const size_t offset = 45;
  ASSERT_LE(offset + run.frames.size(), full.frames.size() + 1);
  for (size_t k = 0; k < run.frames.size() && offset + k < full.frames.size(); ++k) {
    EXPECT_EQ(run.frames[k].picture_number, k);
    ASSERT_EQ(run.frames[k].luma_hash, full.frames[offset + k].luma_hash) << "frame " << k << " after the seek";
  }

  // A seek past the end of the data fails with message 6.
  SessionRun again;
  ASSERT_TRUE(OpenFiles(TitleSetVobs(set), NtscVideo(), 0, again));
  {
    BoxRecorder boxes;
    EXPECT_EQ(dec_seek(past_end), 0);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], kSeekError);
  }
  dec_close();
  dec_close();  // twice is harmless
}

// After a failed seek the preview may still ask for frames: the session
// then ends (no frame, closed) instead of searching the zeros past the end.
TEST(SessionSeek, FrameRequestsAfterAFailedSeekEndTheSession) {
  const std::string set = media_path("ntsc/VIDEO_TS");
  const std::string plain = media_path("plain/mpeg2_ps.mpg");
  if (media_missing(set + "/VTS_01_0.IFO") || media_missing(plain)) GTEST_SKIP();
  struct Case {
    const char* what;
    std::vector<std::string> files;
    int32_t title;
  };
  const Case cases[] = {{"title", TitleSetVobs(set), 0}, {"plain file", {plain}, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    src_clear_titles();
    if (c.title >= 0) {
      ASSERT_NE(src_open_ifo((set + "/VTS_01_0.IFO").c_str()), nullptr);
    }
    SessionSettings s = NtscVideo();
    s.title = c.title;
    SessionRun run;
    ASSERT_TRUE(OpenFiles(c.files, s, 0, run));
    TakeFrames(run, s, nullptr, nullptr, 4);
    ASSERT_EQ(run.frames.size(), 4u);
    {
      BoxRecorder boxes;
      EXPECT_EQ(dec_seek(20000000), 0);
    }
    BoxRecorder boxes;
    _FRAME_INFO frame;
    int32_t w = 0, h = 0, values = 0;
    int16_t* pcm = nullptr;
    EXPECT_EQ(dec_get_frame(&frame, &w, &h, &pcm, &values), 0);
    EXPECT_EQ(dec_seq_found, 0) << "the session is closed";
    dec_close();
  }
  src_clear_titles();
}

}  // namespace
