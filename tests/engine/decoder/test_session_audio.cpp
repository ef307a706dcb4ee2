// Audio of plain program streams made at test time: the selected MPEG audio
// track alone is decoded, and rates other than 44.1 and 48 kHz reach the
// frames at 44.1 kHz.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/decoder/decode.h"
#include "engine/decoder/demux.h"
#include "engine/decoder/store.h"
#include "engine/source/ifo.h"
#include "engine/source/plain_scan.h"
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

}  // namespace
