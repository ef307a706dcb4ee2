// Picture and sound stay together: a title of black pictures with one white
// flash a second and a beep on each flash converts to Video CD, MPEG-2 and
// AVI, and ffmpeg's decode of the output hears every beep within 5 ms of its
// flash: LPCM; AC-3 with the A/V-sync option off and on, over closed GOPs
// and over open ones (IBBP); and a title of six cells in open GOPs whose
// time stamps start again in each, with AC-3 and with LPCM sound, option
// off and on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "encoder/parsers.h"
#include "engine/decoder/session.h"
#include "support/clip_session_harness.h"

using namespace sylvo_test;

namespace {

constexpr double kFrame = 1001.0 / 30000.0;
// How far a beep may lie from its flash (the outputs measure 0.1 ms; the
// six cells drifted 2.5 ms a cell when their joins were not made up).
constexpr double kBeepTolerance = 0.005;

// Times (seconds, by the stream's start time) of the white pictures.
std::vector<double> FlashTimes(const std::string& file) {
  const double start = std::strtod(Probe(file, "v:0", "stream=start_time").c_str(), nullptr);
  const std::string raw = capture_command("ffmpeg -nostdin -v error -i " + shell_quote(file) +
                                          " -map 0:v:0 -vsync 0 -vf scale=16:12,format=gray -f rawvideo -");
  std::vector<double> times;
  const size_t size = 16 * 12;
  for (size_t k = 0; (k + 1) * size <= raw.size(); ++k) {
    long sum = 0;
    for (size_t i = 0; i < size; ++i) sum += static_cast<unsigned char>(raw[k * size + i]);
    if (sum / long(size) > 128) times.push_back(start + double(k) * kFrame);
  }
  return times;
}

// Times of the beep onsets: the first loud sample after a tenth of a second
// of quiet.
std::vector<double> BeepTimes(const std::string& file) {
  const double start = std::strtod(Probe(file, "a:0", "stream=start_time").c_str(), nullptr);
  const std::string raw =
      capture_command("ffmpeg -nostdin -v error -i " + shell_quote(file) + " -map 0:a:0 -ac 1 -ar 44100 -f s16le -");
  std::vector<double> times;
  size_t quiet = 0;
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    const int16_t s = static_cast<int16_t>(static_cast<uint8_t>(raw[i]) | static_cast<uint8_t>(raw[i + 1]) << 8);
    if (std::abs(s) > 4000) {
      if (quiet >= 4410) times.push_back(start + double(i / 2) / 44100.0);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return times;
}

struct SyncCase {
  const char* profile;
  const char* file;
  const char* set;   // under the test material
  int32_t av_sync;   // the source's A/V-sync option
  uint32_t seconds;  // the clip: the title's first seconds
  size_t flashes;    // flashes (and beeps) in the title
  double spacing;    // seconds between flashes
  const char* name;
};
void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

class ConvertSync : public ::testing::TestWithParam<SyncCase> {};

TEST_P(ConvertSync, EveryBeepIsOnItsFlash) {
  const SyncCase& c = GetParam();
  ClipSessionHarness w;
  w.item().SourceSettings.AvSync = c.av_sync;
  ASSERT_TRUE(w.Load(media_path(c.set), 0, 3));
  const std::string out = scratch_dir(std::string("convert_sync_") + c.name) + "/" + c.file;
  w.UseProfile(c.profile, out);
  opt_set_frame_rate(w->Options, "30000/1001");
  w.AddClip(0, c.seconds);
  const _CONVERT_OUTCOME o = w.Convert_();
  ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
  // The source's option reached the engine's session.
  EXPECT_EQ(dec_av_sync, c.av_sync);
  ASSERT_EQ(DecodeErrors(out), "");
  const std::vector<double> flashes = FlashTimes(out);
  const std::vector<double> beeps = BeepTimes(out);
  ASSERT_EQ(flashes.size(), c.flashes);
  ASSERT_EQ(beeps.size(), c.flashes);
  for (size_t k = 0; k < c.flashes; ++k) {
    // Every flash made it through, at its own spacing.
    EXPECT_NEAR(flashes[k] - flashes[0], c.spacing * double(k), 1.5 * kFrame) << "flash " << k;
    // As the player hears it: an AVI's audio has no stamps to shift it, so
    // an encoder's priming left at its start (25 ms for MP3) would show.
    std::printf("%s: beep %zu - flash %zu: %+.1f ms\n", c.name, k, k, (beeps[k] - flashes[k]) * 1000.0);
    EXPECT_NEAR(beeps[k], flashes[k], kBeepTolerance) << "beep " << k;
  }
}

// The outputs, each with the source kinds it is checked with.
constexpr const char* kVcd = "VideoCD Format";
constexpr const char* kMpeg2 = "MPEG-2 Video Format";
constexpr const char* kAvi = "AVI - Audio-Video Interleaved";
// One flash a second in the one-cell titles; one at picture 30 of each
// 45-picture cell in the six-cell title.
constexpr double kSecond = 1.001;
constexpr double kCell = 45 * kFrame;

INSTANTIATE_TEST_SUITE_P(
    Profiles, ConvertSync,
    ::testing::Values(SyncCase{kVcd, "sync.mpg", "sync/lpcm/VIDEO_TS", 0, 6, 5, kSecond, "lpcm_vcd"},
                      SyncCase{kMpeg2, "sync.vob", "sync/lpcm/VIDEO_TS", 0, 6, 5, kSecond, "lpcm_mpeg2"},
                      SyncCase{kAvi, "sync.avi", "sync/lpcm/VIDEO_TS", 0, 6, 5, kSecond, "lpcm_avi"},
                      SyncCase{kVcd, "sync.mpg", "sync/lpcm/VIDEO_TS", 1, 6, 5, kSecond, "lpcm_vcd_option"},
                      SyncCase{kVcd, "sync.mpg", "sync/ac3/VIDEO_TS", 0, 6, 5, kSecond, "ac3_vcd"},
                      SyncCase{kVcd, "sync.mpg", "sync/ac3/VIDEO_TS", 1, 6, 5, kSecond, "ac3_vcd_option"},
                      SyncCase{kMpeg2, "sync.vob", "sync/ac3/VIDEO_TS", 1, 6, 5, kSecond, "ac3_mpeg2_option"},
                      SyncCase{kAvi, "sync.avi", "sync/ac3/VIDEO_TS", 1, 6, 5, kSecond, "ac3_avi_option"},
                      SyncCase{kVcd, "sync.mpg", "sync/ac3_open/VIDEO_TS", 0, 6, 5, kSecond, "ac3_open_vcd"},
                      SyncCase{kVcd, "sync.mpg", "sync/ac3_open/VIDEO_TS", 1, 6, 5, kSecond, "ac3_open_vcd_option"},
                      SyncCase{kMpeg2, "sync.vob", "sync/ac3_open/VIDEO_TS", 1, 6, 5, kSecond, "ac3_open_mpeg2_option"},
                      SyncCase{kVcd, "sync.mpg", "sync/cells/VIDEO_TS", 0, 9, 6, kCell, "cells_vcd"},
                      SyncCase{kMpeg2, "sync.vob", "sync/cells/VIDEO_TS", 0, 9, 6, kCell, "cells_mpeg2"},
                      SyncCase{kAvi, "sync.avi", "sync/cells/VIDEO_TS", 0, 9, 6, kCell, "cells_avi"},
                      SyncCase{kVcd, "sync.mpg", "sync/cells/VIDEO_TS", 1, 9, 6, kCell, "cells_vcd_option"},
                      SyncCase{kMpeg2, "sync.vob", "sync/cells/VIDEO_TS", 1, 9, 6, kCell, "cells_mpeg2_option"},
                      SyncCase{kAvi, "sync.avi", "sync/cells/VIDEO_TS", 1, 9, 6, kCell, "cells_avi_option"},
                      SyncCase{kVcd, "sync.mpg", "sync/cells_lpcm/VIDEO_TS", 0, 9, 6, kCell, "cells_lpcm_vcd"},
                      SyncCase{kMpeg2, "sync.vob", "sync/cells_lpcm/VIDEO_TS", 0, 9, 6, kCell, "cells_lpcm_mpeg2"},
                      SyncCase{kAvi, "sync.avi", "sync/cells_lpcm/VIDEO_TS", 0, 9, 6, kCell, "cells_lpcm_avi"},
                      SyncCase{kVcd, "sync.mpg", "sync/cells_lpcm/VIDEO_TS", 1, 9, 6, kCell, "cells_lpcm_vcd_option"},
                      SyncCase{kMpeg2, "sync.vob", "sync/cells_lpcm/VIDEO_TS", 1, 9, 6, kCell,
                               "cells_lpcm_mpeg2_option"},
                      SyncCase{kAvi, "sync.avi", "sync/cells_lpcm/VIDEO_TS", 1, 9, 6, kCell, "cells_lpcm_avi_option"}),
    [](const ::testing::TestParamInfo<SyncCase>& info) { return std::string(info.param.name); });

}  // namespace
