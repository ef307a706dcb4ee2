// Picture and sound stay together: a title of black pictures with one white
// flash a second and a beep on each flash converts to Video CD, MPEG-2 and
// AVI, and ffmpeg's decode of the output hears every beep within 5 ms of its
// flash.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "encoder/parsers.h"
#include "support/clip_session_harness.h"

using namespace sylvo_test;

namespace {

constexpr double kFrame = 1001.0 / 30000.0;
// How far a beep may lie from its flash (the outputs measure 0.1 ms).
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
};

class ConvertSync : public ::testing::TestWithParam<SyncCase> {};

TEST_P(ConvertSync, EveryBeepIsOnItsFlash) {
  const SyncCase& c = GetParam();
  ClipSessionHarness w;
  ASSERT_TRUE(w.Load(media_path("sync/lpcm/VIDEO_TS"), 0, 3));
  const std::string out = scratch_dir("convert_sync") + "/" + c.file;
  w.UseProfile(c.profile, out);
  opt_set_frame_rate(w->Options, "30000/1001");
  w.AddClip(0, 6);
  const _CONVERT_OUTCOME o = w.Convert_();
  ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
  ASSERT_EQ(DecodeErrors(out), "");
  const std::vector<double> flashes = FlashTimes(out);
  const std::vector<double> beeps = BeepTimes(out);
  ASSERT_EQ(flashes.size(), 5u);
  ASSERT_EQ(beeps.size(), 5u);
  for (size_t k = 0; k < 5; ++k) {
    // Every flash made it through, a second apart.
    EXPECT_NEAR(flashes[k] - flashes[0], 1.001 * double(k), 1.5 * kFrame) << "flash " << k;
    // As the player hears it: an AVI's audio has no stamps to shift it, so
    // an encoder's priming left at its start (25 ms for MP3) would show.
    EXPECT_NEAR(beeps[k], flashes[k], kBeepTolerance) << "beep " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, ConvertSync,
                         ::testing::Values(SyncCase{"VideoCD Format", "sync.mpg"},
                                           SyncCase{"MPEG-2 Video Format", "sync.vob"},
                                           SyncCase{"AVI - Audio-Video Interleaved", "sync.avi"}),
                         [](const ::testing::TestParamInfo<SyncCase>& info) {
                           std::string name = info.param.file;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
