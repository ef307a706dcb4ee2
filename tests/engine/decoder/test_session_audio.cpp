// Audio of plain program streams made at test time: the selected MPEG audio
// track alone is decoded, and rates other than 44.1 and 48 kHz reach the
// frames at 44.1 kHz.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/decoder/decode.h"
#include "engine/decoder/demux.h"
#include "engine/decoder/store.h"
#include "engine/source/ifo.h"
#include "engine/source/plain_scan.h"
#include "support/ac3_audio_ref.h"
#include "support/session_helpers.h"
#include "support/testsupport.h"

using namespace sylvo_test;

namespace {

// A 352x288 25 fps program stream of 2 s with MPEG audio tracks of the given
// tones (Hz) at the given rate, cached under the build tree; mux: further
// options of the multiplexer.
std::string ToneStream(const std::string& name, int rate, const std::vector<int>& tones, const std::string& mux = "") {
  const std::string dir = std::string(SYLVO_BINARY_DIR) + "/cache/session";
  const std::string path = dir + "/" + name;
  // The recipe writes to "OUT" in the scratch folder, so it names no path.
  std::string cmd = SYLVO_FFMPEG " -f lavfi -i testsrc2=size=352x288:rate=25";
  for (int tone : tones)
    cmd += " -f lavfi -i sine=frequency=" + std::to_string(tone) + ":sample_rate=" + std::to_string(rate);
  cmd += " -t 2 -map 0:v";
  for (size_t i = 0; i < tones.size(); ++i) cmd += " -map " + std::to_string(i + 1) + ":a";
  cmd += " -c:v mpeg2video -b:v 1000k -g 12 -c:a mp2 -b:a 128k -ac 2" SYLVO_FFMPEG_VIDEO_OUT + mux + " -f vob OUT";
  if (cache_fresh(path, cmd)) return path;
  std::filesystem::create_directories(dir);
  const std::string work = scratch_dir("session_tones/" + name);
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

// Power of the left channel at a frequency (Goertzel) over [from, to) stereo frames.
double PowerAt(const std::vector<int16_t>& pcm, size_t from, size_t to, double freq, double rate) {
  const double w = 2 * M_PI * freq / rate, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = from; i < to; ++i) {
    const double s0 = pcm[2 * i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

SessionRun RunPlain(const std::string& file, int32_t track, FrameFn on_frame = nullptr, void* user = nullptr) {
  SessionRun run;
  const char* name = file.c_str();
  if (scan_files_to_title(1, &name, 0, 1, 0, 0) != 1) return run;
  SessionSettings s;
  s.audio_track = track;
  s.audio_format_code = 2;
  s.fps_index = 2;
  if (OpenFiles({file}, s, 0, run)) TakeFrames(run, s, on_frame, user);
  dec_close();
  src_clear_titles();
  return run;
}

TEST(SessionAudio, OnlyTheSelectedMpegAudioTrackIsDecoded) {
  const std::string file = ToneStream("two_mp2.mpg", 48000, {600, 1000});
  ASSERT_FALSE(file.empty());
  const int tones[2] = {600, 1000};
  for (int32_t track = 0; track < 2; ++track) {
    SessionRun run = RunPlain(file, track);
    ASSERT_TRUE(run.opened) << track;
    ASSERT_GT(run.pcm.size(), 2u * 44100);
    const size_t from = 22050, to = 22050 + 22050;
    const double mine = PowerAt(run.pcm, from, to, tones[track], 44100);
    const double other = PowerAt(run.pcm, from, to, tones[1 - track], 44100);
    EXPECT_GT(mine, 1000 * other) << "track " << track << " is mixed with the other one";
    EXPECT_GT(mine, 1e12) << "track " << track << " is silent";
  }
}

TEST(SessionAudio, OtherRatesReachTheFramesAt44100) {
  for (int rate : {32000, 24000, 22050}) {
    const std::string file = ToneStream("mp2_" + std::to_string(rate) + ".mpg", rate, {600});
    ASSERT_FALSE(file.empty());
    SessionRun run = RunPlain(file, 0);
    ASSERT_TRUE(run.opened) << rate;
    ASSERT_GT(run.frames.size(), 40u) << rate;
    for (const OutFrame& f : run.frames) ASSERT_EQ(f.pcm_values, 2 * 1764) << rate;
    // The tone keeps its pitch at 44.1 kHz (taken at the source rate it
    // would sound at 600 x 44100 / rate).
    const size_t from = 22050, to = 22050 + 22050;
    const double at_pitch = PowerAt(run.pcm, from, to, 600, 44100);
    const double shifted = PowerAt(run.pcm, from, to, 600.0 * 44100 / rate, 44100);
    EXPECT_GT(at_pitch, 1e12) << rate;
    EXPECT_GT(at_pitch, 100 * shifted) << rate;
    // About 2 s of sound at 44.1 kHz.
    size_t last = 0;
    for (size_t i = 0; i < run.pcm.size(); ++i)
      if (std::abs(run.pcm[i]) > 100) last = i / 2;
    EXPECT_NEAR(static_cast<double>(last), 2 * 44100, 0.1 * 44100) << rate;
  }
}

// 48 kHz audio reaches the FIFO through the resampler, whose input comes in
// halves of 16,384 frames (a third of a second). A session that decoded
// pictures until a half was full would keep up to ten of them queued; when
// the FIFO runs short the resampler hands on what its input already makes
// computable instead, so that with audio multiplexed close to its pictures
// (0.2 s of mux delay) only a few are.
void RecordQueue(const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t, void* user) {
  auto* most = static_cast<int32_t*>(user);
  *most = std::max(*most, store_queue_count);
}

TEST(SessionAudio, ResampledAudioKeepsFewPicturesQueued) {
  const std::string file = ToneStream("close_mp2.mpg", 48000, {600}, " -muxdelay 0.2 -muxpreload 0.2");
  ASSERT_FALSE(file.empty());
  int32_t most = 0;
  SessionRun run = RunPlain(file, 0, RecordQueue, &most);
  ASSERT_TRUE(run.opened);
  ASSERT_EQ(run.frames.size(), 50u);
  EXPECT_LE(most, 4);
  // The sound is all there: a second of the tone at its pitch.
  EXPECT_GT(PowerAt(run.pcm, 22050, 22050 + 44100, 600, 44100), 1e12);
}

// ---- Level at the default volume ----

// A 352x288 25 fps program stream of 2 s around an audio elementary stream
// (copied as it is), made in the folder work.
std::string AroundAudio(const std::string& work, const std::string& audio) {
  const std::string out = work + "/around.mpg";
  const std::string cmd = SYLVO_FFMPEG " -f lavfi -i testsrc2=size=352x288:rate=25 -i " + shell_quote(audio) +
                          " -t 2 -map 0:v -map 1:a -c:v mpeg2video -b:v 1000k -g 12 -c:a copy" SYLVO_FFMPEG_VIDEO_OUT
                          " -f vob " +
                          shell_quote(out);
  if (run_command(cmd) != 0) {
    ADD_FAILURE() << "ffmpeg failed: " << cmd;
    return "";
  }
  return out;
}

// Root mean square of one side of interleaved stereo over [from, to) frames.
template <typename T>
double SideRms(const std::vector<T>& v, int side, size_t from, size_t to, double unit) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(v[2 * i + size_t(side)]) * double(v[2 * i + size_t(side)]);
  return std::sqrt(sum / double(to - from)) / unit;
}

struct LevelCase {
  const char* name;
  int acmod;              // AC-3 channel configuration; 0: MPEG audio Layer II stereo
  const char* amplitude;  // of the tones, 1 = full scale
};

class SessionLevel : public ::testing::TestWithParam<LevelCase> {};

// A session at the item's default volume hands out its AC-3 track at the
// level ffmpeg decodes from the same stream, with no sample at full scale
// unless the stream has one; MPEG audio keeps its level as well.
TEST_P(SessionLevel, DefaultVolumeKeepsTheSourcesLevel) {
  const LevelCase& c = GetParam();
  const std::string work = scratch_dir(std::string("session_levels/") + c.name);
  std::string audio, error;
  if (c.acmod > 0) {
    Ac3Config cfg{std::string("session_") + c.name,   c.acmod, false, 48000, 192, "",
                  std::string("sine:") + c.amplitude, 2.5};
    audio = ac3_make_stream(cfg, &error);
  } else {
    audio = work + "/tones.mp2";
    const std::string expr = std::string(c.amplitude) + "*sin(2*PI*400*t)|" + c.amplitude + "*sin(2*PI*600*t)";
    if (run_command(SYLVO_FFMPEG " -f lavfi -i " + shell_quote("aevalsrc=" + expr + ":s=48000:d=2.5") +
                    " -c:a mp2 -b:a 192k" SYLVO_FFMPEG_OUT " -f mp2 " + shell_quote(audio)) != 0)
      error = "ffmpeg could not make the MPEG audio";
  }
  ASSERT_EQ(error, "");
  const std::string file = AroundAudio(work, audio);
  ASSERT_FALSE(file.empty());
  const std::vector<float> source = FfmpegStereo(audio, c.acmod == 1 ? 1 : 2);
  ASSERT_GT(source.size(), 2u * 96000);
  bool source_full_scale = false;
  for (float v : source) source_full_scale |= std::fabs(double(v) * 32767.0) >= 32766.5;

  const char* name = file.c_str();
  ASSERT_EQ(scan_files_to_title(1, &name, 0, 1, 0, 0), 1);
  SessionSettings s;
  s.audio_format_code = c.acmod > 0 ? 0 : 2;
  SessionRun run;
  if (OpenFiles({file}, s, 0, run)) TakeFrames(run, s);
  dec_close();
  src_clear_titles();
  ASSERT_TRUE(run.opened);
  ASSERT_GT(run.pcm.size(), 2u * 66150) << "1.5 s at 44.1 kHz";

  // A whole second of the steady tones, whole periods at either rate.
  for (int side = 0; side < 2; ++side) {
    const double heard = SideRms(run.pcm, side, 22050, 22050 + 44100, 32767.0);
    const double made = SideRms(source, side, 24000, 24000 + 48000, 1.0);
    const double db = 20 * std::log10(heard / made);
    std::printf("[ LEVEL    ] %s side %d: %+.3f dB against the source\n", c.name, side, db);
    EXPECT_NEAR(db, 0.0, 0.5) << c.name << " side " << side;
  }
  if (!source_full_scale) {
    const auto full =
        std::count_if(run.pcm.begin(), run.pcm.end(), [](int16_t v) { return v == 32767 || v == -32768; });
    EXPECT_EQ(full, 0) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Tracks, SessionLevel,
                         ::testing::Values(LevelCase{"ac3_mono_half", 1, "0.5"}, LevelCase{"ac3_stereo_half", 2, "0.5"},
                                           LevelCase{"ac3_stereo_full", 2, "1"},
                                           LevelCase{"mp2_stereo_half", 0, "0.5"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
