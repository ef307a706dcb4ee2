// Sound at the source's level through a whole conversion: a plain MPEG file
// whose AC-3 track (mono or stereo tones made by ffmpeg) converts at the
// item's default volume to MPEG-2 with MP2 stereo, and ffmpeg's decode of
// the output is as loud as ffmpeg's decode of the AC-3 track, without a
// sample at full scale; so does a title's LPCM track of 20 or 24-bit
// samples, and LPCM the program cannot decode is said, not silently made
// silence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "encoder/parsers.h"
#include "engine/source/ifo.h"
#include "support/ac3_audio_ref.h"
#include "support/clip_session_harness.h"

using namespace sylvo_test;

namespace {

// Root mean square of one side of interleaved stereo over [from, from + count).
double SideRms(const std::vector<float>& v, int side, size_t from, size_t count) {
  double sum = 0;
  for (size_t i = from; i < from + count; ++i) sum += double(v[2 * i + size_t(side)]) * double(v[2 * i + size_t(side)]);
  return std::sqrt(sum / double(count));
}

struct LevelCase {
  const char* name;
  int acmod;
  const char* amplitude;  // of the tones, 1 = full scale
};

class ConvertLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(ConvertLevel, Ac3KeepsTheSourcesLevelInTheOutput) {
  const LevelCase& c = GetParam();
  std::string error;
  const std::string ac3 = ac3_make_stream(Ac3Config{std::string("convert_") + c.name, c.acmod, false, 48000, 192, "",
                                                    std::string("sine:") + c.amplitude, 2.5},
                                          &error);
  ASSERT_EQ(error, "");
  const std::string work = scratch_dir(std::string("convert_levels/") + c.name);
  const std::string source = work + "/source.mpg";
  ASSERT_EQ(run_command(SYLVO_FFMPEG " -f lavfi -i testsrc2=size=352x288:rate=25 -i " + shell_quote(ac3) +
                        " -t 2 -map 0:v -map 1:a -c:v mpeg2video -b:v 1000k -g 12 -c:a copy" SYLVO_FFMPEG_VIDEO_OUT
                        " -f vob " +
                        shell_quote(source)),
            0);

  ClipSessionHarness w;
  ASSERT_TRUE(w.LoadPlainFile(source, 2));
  ASSERT_EQ(w.item().SourceSettings.AudioGain, 3.0) << "the item's default volume";
  const std::string out = work + "/out.vob";
  w.UseProfile("MPEG-2 Video Format", out);
  w->Options->frame_width = 352;
  w->Options->frame_height = 288;
  opt_set_frame_rate(w->Options, "25");
  const _CONVERT_OUTCOME o = w.Convert_();
  ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
  ASSERT_EQ(DecodeErrors(out), "");
  ASSERT_EQ(Probe(out, "a:0", "stream=codec_name"), "mp2");
  ASSERT_EQ(Probe(out, "a:0", "stream=channels"), "2");
  const size_t rate = size_t(std::strtol(Probe(out, "a:0", "stream=sample_rate").c_str(), nullptr, 10));
  ASSERT_GT(rate, 0u);

  const std::vector<float> made = FfmpegStereo(ac3, c.acmod == 1 ? 1 : 2);
  const std::vector<float> heard = FfmpegStereo(out, 2);
  ASSERT_GE(made.size(), 2u * 72000);
  ASSERT_GE(heard.size(), 2 * (rate * 3 / 2)) << "1.5 s of sound";
  // A whole second of the steady tones (whole periods at either rate).
  for (int side = 0; side < 2; ++side) {
    const double db = 20 * std::log10(SideRms(heard, side, rate / 2, rate) / SideRms(made, side, 24000, 48000));
    std::printf("[ LEVEL    ] %s side %d: %+.3f dB against the source\n", c.name, side, db);
    EXPECT_NEAR(db, 0.0, 0.5) << c.name << " side " << side;
  }
  size_t full = 0;
  for (float v : heard) full += std::fabs(double(v)) * 32768.0 >= 32767.0 ? 1 : 0;
  EXPECT_EQ(full, 0u) << c.name << ": samples at full scale";
}

INSTANTIATE_TEST_SUITE_P(Tracks, ConvertLevel,
                         ::testing::Values(LevelCase{"stereo_half", 2, "0.5"}, LevelCase{"mono_half", 1, "0.5"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A title whose LPCM track has 20 or 24 bits a sample (24 made by FFmpeg's
// DVD LPCM encoder, 20 packed by hand and muxed by mplex; authored by
// dvdauthor) converts at the source's level: the output is as loud as
// FFmpeg's decode of the title's own track.
TEST(ConvertLpcmLevel, DeepLpcmKeepsTheSourcesLevel) {
  for (const char* set : {"lpcm/s20/VIDEO_TS", "lpcm/s24/VIDEO_TS"}) {
    SCOPED_TRACE(set);
    const std::string video_ts = media_path(set);
    const std::string out = scratch_dir("convert_levels/lpcm") + "/out.vob";
    ClipSessionHarness w;
    ASSERT_TRUE(w.Load(video_ts, 0, 3));
    w.UseProfile("MPEG-2 Video Format", out);
    opt_set_frame_rate(w->Options, "30000/1001");
    w.AddClip(0, 2);
    const _CONVERT_OUTCOME o = w.Convert_();
    ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
    ASSERT_EQ(DecodeErrors(out), "");
    const size_t rate = size_t(std::strtol(Probe(out, "a:0", "stream=sample_rate").c_str(), nullptr, 10));
    ASSERT_GT(rate, 0u);
    const std::vector<float> made = FfmpegStereo(video_ts + "/VTS_01_1.VOB", 2);
    const std::vector<float> heard = FfmpegStereo(out, 2);
    ASSERT_GE(made.size(), 2u * 72000);
    ASSERT_GE(heard.size(), 2 * (rate * 3 / 2)) << "1.5 s of sound";
    // A second of the steady tones (1 kHz and 500 Hz: whole periods at either rate).
    for (int side = 0; side < 2; ++side) {
      const double db = 20 * std::log10(SideRms(heard, side, rate / 4, rate) / SideRms(made, side, 12000, 48000));
      std::printf("[ LEVEL    ] %s side %d: %+.3f dB against the source\n", set, side, db);
      EXPECT_NEAR(db, 0.0, 0.5) << set << " side " << side;
    }
  }
}

// LPCM the program cannot decode (96 kHz here) is said, never silently
// converted to silence: the item's audio track reads "cannot be decoded",
// and so does the end of the conversion.
TEST(ConvertLpcmLevel, UndecodableLpcmIsSaidToTheUser) {
  const std::string video_ts = media_path("lpcm/s96/VIDEO_TS");
  const std::string out = scratch_dir("convert_levels/lpcm96") + "/out.vob";
  ClipSessionHarness w;
  ASSERT_TRUE(w.Load(video_ts, 0, 3));
  ASSERT_GT(src_titles.Count, 0);
  ASSERT_NE(src_titles.Items[0].AudioCaption[0], nullptr);
  EXPECT_NE(std::string(src_titles.Items[0].AudioCaption[0]).find("LPCM 2ch (0xA0) - cannot be decoded"),
            std::string::npos)
      << src_titles.Items[0].AudioCaption[0];
  w.UseProfile("MPEG-2 Video Format", out);
  opt_set_frame_rate(w->Options, "30000/1001");
  w.AddClip(0, 2);
  const _CONVERT_OUTCOME o = w.Convert_();
  ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
  ASSERT_EQ(DecodeErrors(out), "");
  EXPECT_EQ(o.Text, "Convert complete; the audio track's format cannot be decoded: its sound is silent");
  // A title it decodes says nothing of the kind.
  ASSERT_TRUE(w.Load(media_path("lpcm/s24/VIDEO_TS"), 0, 3));
  EXPECT_EQ(std::string(src_titles.Items[0].AudioCaption[0]).find("cannot"), std::string::npos);
  w.UseProfile("MPEG-2 Video Format", out);
  opt_set_frame_rate(w->Options, "30000/1001");
  w.AddClip(0, 1);
  const _CONVERT_OUTCOME decoded = w.Convert_();
  EXPECT_EQ(decoded.Text, "Convert complete");
}

}  // namespace
