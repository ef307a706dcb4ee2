// AC-3 decoder: golden comparison with ffmpeg's decode of every channel
// configuration mixed down independently, short blocks on crafted frames,
// frame assembly across payloads, damaged and reserved frames, planted faults
// and the bounded output area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "engine/decoder/ac3.h"
#include "support/ac3_audio_ref.h"
#include "support/ac3_frame_writer.h"
#include "support/testsupport.h"

using namespace sylvo_test;

namespace {

// Decodes a whole stream in payloads of the given sizes (cycled), routing
// every full output area; returns the interleaved PCM.
std::vector<int16_t> DecodeStream(const std::vector<uint8_t>& data, std::vector<int> sizes,
                                  int* max_call_bytes = nullptr) {
  std::vector<int16_t> pcm;
  ac3_reset();
  size_t pos = 0, turn = 0;
  while (pos < data.size()) {
    int32_t len = int32_t(std::min<size_t>(size_t(sizes[turn++ % sizes.size()]), data.size() - pos));
    int32_t first = 1;
    const uint8_t* p = data.data() + pos;
    int32_t left = len;
    do {
      int32_t got = ac3_decode(p, left, &first);
      EXPECT_EQ(got % AC3_FRAME_BYTES, 0);
      EXPECT_LE(got, int32_t(sizeof ac3_pcm_out));
      if (max_call_bytes) *max_call_bytes = std::max(*max_call_bytes, got);
      const int16_t* s = reinterpret_cast<const int16_t*>(ac3_pcm_out);
      pcm.insert(pcm.end(), s, s + got / 2);
      EXPECT_LE(ac3_input_left, left);
      p += left - ac3_input_left;
      left = ac3_input_left;
    } while (left > 0);
    pos += size_t(len);
  }
  return pcm;
}

std::vector<uint8_t> ReadStream(const Ac3Config& cfg, std::string* path_out = nullptr) {
  std::string error;
  std::string path = ac3_make_stream(cfg, &error);
  EXPECT_FALSE(path.empty()) << error;
  if (path_out) *path_out = path;
  return read_file(path);
}

// Frame boundaries of a stream made by ffmpeg (all frames have a valid size).
std::vector<size_t> FrameStarts(const std::vector<uint8_t>& s) {
  std::vector<size_t> starts;
  size_t pos = 0;
  while (pos + 5 <= s.size() && s[pos] == 0x0B && s[pos + 1] == 0x77) {
    starts.push_back(pos);
    int fscod = s[pos + 4] >> 6, code = s[pos + 4] & 0x3F;
    pos += size_t(ac3_frame_size_table[code][fscod]) * 2;
  }
  return starts;
}

class Ac3Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    gain_ = dec_audio_gain;
    surround_ = dec_surround_downmix;
    dec_audio_gain = DEC_AUDIO_GAIN_UNITY;
    dec_surround_downmix = 0;
  }
  void TearDown() override {
    dec_audio_gain = gain_;
    dec_surround_downmix = surround_;
  }
  double gain_ = 0;
  int32_t surround_ = 0;
};

// ---- Golden comparison with ffmpeg ----

class Ac3Golden : public Ac3Settings, public ::testing::WithParamInterface<Ac3Config> {};

TEST_P(Ac3Golden, MatchesFfmpegChannelsMixedDown) {
  const Ac3Config& cfg = GetParam();
  std::string path;
  std::vector<uint8_t> stream = ReadStream(cfg, &path);
  ASSERT_FALSE(stream.empty());
  std::vector<std::vector<float>> channels;
  std::string error;
  ASSERT_TRUE(ac3_reference_channels(path, cfg, &channels, &error)) << error;

  for (int surround = 0; surround <= (cfg.acmod >= 4 ? 1 : 0); ++surround) {
    dec_surround_downmix = surround;
    std::vector<int16_t> pcm = DecodeStream(stream, {2048});
    ASSERT_EQ(ac3_state.bsi.acmod, cfg.acmod);
    ASSERT_EQ(ac3_state.bsi.lfeon, cfg.lfe ? 1 : 0);
    EXPECT_EQ(ac3_state.sync.sample_rate, cfg.rate);
    ASSERT_EQ(pcm.size() / 2, channels[0].size()) << "every frame yields 1536 stereo frames";
    // At the default gain the matrix is scaled by the configuration's level
    // (whose bounds the source-level tests below check).
    std::vector<double> ref =
        ac3_reference_mix(channels, cfg.acmod, cfg.lfe, ac3_state.bsi.cmixlev, ac3_state.bsi.surmixlev, surround != 0,
                          ac3_mix_level(&ac3_state.bsi, surround != 0));
    double snr = ac3_snr_db(pcm, ref);
    std::printf("[ SNR      ] %-16s %5d Hz %3d kbit/s surround %d: %.1f dB\n", cfg.name.c_str(), cfg.rate, cfg.kbps,
                surround, snr);
    EXPECT_GE(snr, 40.0) << cfg.name << " surround " << surround;
  }
}

const Ac3Config kGolden[] = {
    {"m10_48", 1, false, 48000, 96, "", "tones"},
    {"m20_48", 2, false, 48000, 192, "", "tones"},
    {"m30_48", 3, false, 48000, 256, "", "tones"},
    {"m21_48", 4, false, 48000, 256, "", "tones"},
    {"m31_48", 5, false, 48000, 320, "", "tones"},
    {"m22_48", 6, false, 48000, 384, "", "tones"},
    {"m32_48", 7, false, 48000, 448, "", "tones"},
    {"m10l_48", 1, true, 48000, 128, "", "tones"},
    {"m20l_48", 2, true, 48000, 192, "", "tones"},
    {"m30l_48", 3, true, 48000, 256, "", "tones"},
    {"m21l_48", 4, true, 48000, 256, "", "tones"},
    {"m31l_48", 5, true, 48000, 384, "", "tones"},
    {"m32l_48", 7, true, 48000, 448, "", "tones"},
    {"m20cpl_48", 2, false, 48000, 128, "-channel_coupling 1", "tones"},
    {"m20cpl0_48", 2, false, 48000, 160, "-channel_coupling 1 -cpl_start_band 0", "tones"},
    {"m32lcpl_48", 7, true, 48000, 384, "-channel_coupling 1", "tones"},
    {"m22cpl_48", 6, false, 48000, 256, "-channel_coupling 1", "tones"},
    {"m20_44", 2, false, 44100, 192, "", "tones"},
    {"m32l_44", 7, true, 44100, 448, "-channel_coupling 1", "tones"},
    {"m20_32", 2, false, 32000, 192, "", "tones"},
    {"m32_32", 7, false, 32000, 384, "", "tones"},
    {"m20tr_48", 2, false, 48000, 256, "", "transient"},
    {"m32ltr_48", 7, true, 48000, 448, "", "transient"},
    {"m31sur0_48", 5, false, 48000, 320, "-surround_mixlev 0", "tones"},
};

INSTANTIATE_TEST_SUITE_P(Configurations, Ac3Golden, ::testing::ValuesIn(kGolden),
                         [](const auto& info) { return info.param.name; });

TEST_F(Ac3Settings, SurroundLevelOffDropsSurroundInPlainMix) {
  Ac3Config cfg = kGolden[23];
  std::vector<uint8_t> stream = ReadStream(cfg);
  DecodeStream(stream, {2048});
  EXPECT_EQ(ac3_state.bsi.surmixlev, 2);
}

TEST_F(Ac3Settings, LowCouplingStartReadsTwoRematrixFlags) {
  std::vector<uint8_t> stream = ReadStream(kGolden[14]);
  DecodeStream(stream, {2048});
  ASSERT_EQ(ac3_state.blk.cplinu, 1);
  EXPECT_EQ(ac3_state.blk.rematbands, ac3_state.blk.cplbegf == 0 ? 2 : ac3_state.blk.cplbegf <= 2 ? 3 : 4);
  std::printf("[ INFO     ] coupling from sub-band %d: %d rematrix bands\n", ac3_state.blk.cplbegf,
              ac3_state.blk.rematbands);
}

TEST_F(Ac3Settings, RaisedVolumeAmplifiesThenClamps) {
  // Three times the default volume: three times the source's level.
  dec_audio_gain = 3.0 * DEC_AUDIO_GAIN_UNITY;
  Ac3Config cfg = kGolden[1];
  std::string path;
  std::vector<uint8_t> stream = ReadStream(cfg, &path);
  std::vector<std::vector<float>> channels;
  std::string error;
  ASSERT_TRUE(ac3_reference_channels(path, cfg, &channels, &error)) << error;
  std::vector<int16_t> pcm = DecodeStream(stream, {2048});
  std::vector<double> ref = ac3_reference_mix(channels, 2, false, 0, 0, false, 3.0);
  size_t clamped = 0;
  for (double& v : ref) {
    if (v > 32767 || v < -32768) ++clamped;
    v = ac3_clamp16(v);
  }
  EXPECT_GT(clamped, 0u) << "the material reaches full scale at three times its level";
  const double snr = ac3_snr_db(pcm, ref);
  std::printf("[ SNR      ] m20_48 at three times its level, clamped: %.1f dB\n", snr);
  EXPECT_GE(snr, 40.0);
}

TEST(Ac3Clamp, RoundsHalfToEvenAndClamps) {
  EXPECT_EQ(ac3_clamp16(0.5), 0);
  EXPECT_EQ(ac3_clamp16(1.5), 2);
  EXPECT_EQ(ac3_clamp16(-2.5), -2);
  EXPECT_EQ(ac3_clamp16(32767.4), 32767);
  EXPECT_EQ(ac3_clamp16(40000.0), 32767);
  EXPECT_EQ(ac3_clamp16(-32768.6), -32768);
  EXPECT_EQ(ac3_clamp16(-1e9), -32768);
}

// ---- Level at the default volume ----

// Root mean square of one side (0 left, 1 right) of interleaved PCM.
double SideRms(const std::vector<int16_t>& pcm, int side) {
  double sum = 0;
  for (size_t i = size_t(side); i < pcm.size(); i += 2) sum += double(pcm[i]) * pcm[i];
  return std::sqrt(sum / double(pcm.size() / 2));
}

// Amplitude of the whole-Hz tone in one side of interleaved values over one
// second from stereo frame `from` (a whole number of periods, so tones of
// other whole frequencies do not leak into it).
template <typename T>
double ToneAmplitude(const std::vector<T>& v, int side, int hz, int rate, size_t from) {
  double re = 0, im = 0;
  for (int n = 0; n < rate; ++n) {
    const double x = double(v[2 * (from + size_t(n)) + size_t(side)]);
    re += x * std::cos(2 * M_PI * hz * n / rate);
    im -= x * std::sin(2 * M_PI * hz * n / rate);
  }
  return 2 * std::hypot(re, im) / rate;
}

// Output samples at the ends of the 16-bit range.
size_t FullScaleSamples(const std::vector<int16_t>& pcm) {
  return size_t(std::count_if(pcm.begin(), pcm.end(), [](int16_t v) { return v == 32767 || v == -32768; }));
}

struct LevelCase {
  int acmod;
  const char* amplitude;  // of every channel's tone, 1 = full scale
};

class Ac3SourceLevel : public Ac3Settings, public ::testing::WithParamInterface<LevelCase> {};

// Mono and stereo come out at the level ffmpeg decodes from the same stream,
// and reach full scale only where the stream itself does.
TEST_P(Ac3SourceLevel, MonoAndStereoKeepTheSourcesLevelUnclipped) {
  const LevelCase& c = GetParam();
  Ac3Config cfg{std::string("level") + std::to_string(c.acmod) + "_" + c.amplitude,
                c.acmod,
                false,
                48000,
                192,
                "",
                std::string("sine:") + c.amplitude,
                1.5};
  std::string path;
  std::vector<uint8_t> stream = ReadStream(cfg, &path);
  ASSERT_FALSE(stream.empty());
  std::vector<std::vector<float>> channels;
  std::string error;
  ASSERT_TRUE(ac3_reference_channels(path, cfg, &channels, &error)) << error;
  bool source_full_scale = false;
  for (const auto& ch : channels)
    for (float v : ch) source_full_scale |= std::fabs(double(v) * 32767.0) >= 32766.5;

  for (int surround = 0; surround <= 1; ++surround) {
    dec_surround_downmix = surround;
    std::vector<int16_t> pcm = DecodeStream(stream, {2048});
    ASSERT_EQ(pcm.size() / 2, channels[0].size());
    for (int side = 0; side < 2; ++side) {
      const std::vector<float>& src = channels[size_t(c.acmod == 1 ? 0 : side)];
      double sum = 0;
      for (float v : src) sum += double(v) * 32767.0 * double(v) * 32767.0;
      const double db = 20 * std::log10(SideRms(pcm, side) / std::sqrt(sum / double(src.size())));
      std::printf("[ LEVEL    ] %s side %d: %+.3f dB against the source\n", cfg.name.c_str(), side, db);
      EXPECT_NEAR(db, 0.0, 0.1) << cfg.name << " side " << side;
    }
    if (!source_full_scale) {
      EXPECT_EQ(FullScaleSamples(pcm), 0u) << cfg.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tones, Ac3SourceLevel,
                         ::testing::Values(LevelCase{1, "0.25"}, LevelCase{1, "0.5"}, LevelCase{1, "1"},
                                           LevelCase{2, "0.25"}, LevelCase{2, "0.5"}, LevelCase{2, "1"}),
                         [](const auto& info) {
                           std::string name =
                               std::string(info.param.acmod == 1 ? "mono_" : "stereo_") + info.param.amplitude;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// The wizard's volume scales the output relative to the default: volume v
// plays at v / 3 of the source's level, for stereo and for a downmix alike.
TEST_F(Ac3Settings, VolumeScalesTheLevelRelativeToTheDefault) {
  for (const Ac3Config& cfg : {Ac3Config{"level2_0.25", 2, false, 48000, 192, "", "sine:0.25", 1.5},
                               Ac3Config{"quiet32l", 7, true, 48000, 448, "", "sine:0.1", 1.5}}) {
    std::vector<uint8_t> stream = ReadStream(cfg);
    ASSERT_FALSE(stream.empty());
    dec_audio_gain = DEC_AUDIO_GAIN_UNITY;
    const std::vector<int16_t> unity = DecodeStream(stream, {2048});
    for (double volume : {1.0, 2.0, 6.0}) {
      dec_audio_gain = volume;
      const std::vector<int16_t> pcm = DecodeStream(stream, {2048});
      ASSERT_EQ(pcm.size(), unity.size());
      for (int side = 0; side < 2; ++side) {
        const double db = 20 * std::log10(SideRms(pcm, side) / SideRms(unity, side));
        EXPECT_NEAR(db, 20 * std::log10(volume / 3.0), 0.05) << cfg.name << " volume " << volume << " side " << side;
      }
    }
  }
}

class Ac3FullScaleMix : public Ac3Settings, public ::testing::WithParamInterface<Ac3Config> {};

// Every channel at full scale, each with its own tone: the mix never reaches
// the ends of the 16-bit range in either downmix, and each channel's tone is
// heard on each side at the matrix's weight relative to the others.
TEST_P(Ac3FullScaleMix, NeverClipsAndKeepsTheMatrixProportions) {
  const Ac3Config& cfg = GetParam();
  std::string path;
  std::vector<uint8_t> stream = ReadStream(cfg, &path);
  ASSERT_FALSE(stream.empty());
  std::vector<std::vector<float>> channels;
  std::string error;
  ASSERT_TRUE(ac3_reference_channels(path, cfg, &channels, &error)) << error;
  const size_t from = 1536;
  ASSERT_GE(channels[0].size(), from + 48000);

  for (int surround = 0; surround <= 1; ++surround) {
    dec_surround_downmix = surround;
    std::vector<int16_t> pcm = DecodeStream(stream, {2048});
    ASSERT_EQ(pcm.size() / 2, channels[0].size());
    EXPECT_EQ(FullScaleSamples(pcm), 0u) << cfg.name << " surround " << surround;
    int peak = 0;
    for (int16_t v : pcm) peak = std::max(peak, std::abs(int(v)));
    // The matrix itself at unit gain: what each tone should become,
    // up to the one factor that scales the whole mix.
    std::vector<double> ref = ac3_reference_mix(channels, cfg.acmod, cfg.lfe, ac3_state.bsi.cmixlev,
                                                ac3_state.bsi.surmixlev, surround != 0, 1.0);
    std::vector<double> ratios;
    const int nch = int(channels.size());
    for (int side = 0; side < 2; ++side) {
      for (int i = 0; i < nch; ++i) {
        const bool lfe = cfg.lfe && i == nch - 1;
        const int hz = ac3_tone_hz(lfe ? 0 : i, lfe);
        const double expected = ToneAmplitude(ref, side, hz, 48000, from);
        const double heard = ToneAmplitude(pcm, side, hz, 48000, from);
        if (expected < 0.01 * 32767) {
          EXPECT_LT(heard, 0.005 * 32767)
              << cfg.name << " surround " << surround << ": the " << hz << " Hz tone does not belong on side " << side;
          continue;
        }
        ratios.push_back(20 * std::log10(heard / expected));
      }
    }
    ASSERT_FALSE(ratios.empty());
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("[ LEVEL    ] %s surround %d: matrix scaled by %+.2f..%+.2f dB, peak %.1f%% of full scale\n",
                cfg.name.c_str(), surround, *lo, *hi, 100.0 * peak / 32767);
    EXPECT_LT(*hi - *lo, 0.2) << cfg.name << " surround " << surround << ": the tones' proportions changed";
    // No quieter than it must be: the tones come close to full scale together.
    EXPECT_GT(peak, int(0.8 * 32767)) << cfg.name << " surround " << surround;
  }
}

INSTANTIATE_TEST_SUITE_P(Configurations, Ac3FullScaleMix,
                         ::testing::Values(Ac3Config{"full32l", 7, true, 48000, 448, "", "sine:1", 1.5},
                                           Ac3Config{"full30", 3, false, 48000, 256, "", "sine:1", 1.5},
                                           Ac3Config{"full22", 6, false, 48000, 384, "", "sine:1", 1.5}),
                         [](const auto& info) { return info.param.name; });

// ---- Short blocks: crafted frames against ffmpeg's decoder ----

TEST_F(Ac3Settings, ShortBlocksMatchFfmpegOnCraftedFrames) {
  std::vector<uint8_t> stream;
  const uint8_t masks[] = {0x00, 0x3F, 0x05, 0x00, 0x22, 0x18, 0x3F, 0x00};
  for (int i = 0; i < 8; ++i) {
    Ac3CraftFrame recipe;
    recipe.seed = uint32_t(100 + i);
    recipe.blksw_mask = masks[i];
    std::vector<uint8_t> f = ac3_craft_frame(recipe);
    ASSERT_FALSE(f.empty());
    stream.insert(stream.end(), f.begin(), f.end());
  }
  std::string dir = scratch_dir("ac3_short_blocks");
  std::string path = dir + "/crafted.ac3", out = dir + "/crafted.f32";
  ASSERT_TRUE(write_file(path, stream.data(), stream.size()));
  ASSERT_EQ(run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -drc_scale 0 -i " + shell_quote(path) +
                        " -f f32le -c:a pcm_f32le " + shell_quote(out)),
            0);
  std::vector<uint8_t> raw = read_file(out);
  std::vector<std::vector<float>> channels(1, std::vector<float>(raw.size() / 4));
  std::memcpy(channels[0].data(), raw.data(), raw.size() / 4 * 4);
  ASSERT_EQ(channels[0].size(), 8u * 1536);

  // The crafted spectra are quiet: raise the gain so that rounding to 16 bits
  // does not hide the transform's accuracy.
  dec_audio_gain = 28.0 * DEC_AUDIO_GAIN_UNITY;
  std::vector<int16_t> pcm = DecodeStream(stream, {700});
  ASSERT_EQ(pcm.size(), 2u * 8 * 1536);
  std::vector<double> ref = ac3_reference_mix(channels, 1, false, 0, 0, false, 28.0);
  double snr = ac3_snr_db(pcm, ref);
  std::printf("[ SNR      ] crafted short blocks: %.1f dB\n", snr);
  EXPECT_GE(snr, 60.0);
}

TEST_F(Ac3Settings, DualMonoPlaysTheFirstProgrammeOnBothSides) {
  std::vector<uint8_t> stream;
  for (int i = 0; i < 4; ++i) {
    Ac3CraftFrame recipe;
    recipe.seed = uint32_t(200 + i);
    recipe.acmod = 0;
    recipe.chbwcod = 20;
    recipe.csnroffst = 20;
    recipe.blksw_mask = i == 2 ? 0x0C : 0;
    std::vector<uint8_t> f = ac3_craft_frame(recipe);
    ASSERT_FALSE(f.empty());
    stream.insert(stream.end(), f.begin(), f.end());
  }
  std::string dir = scratch_dir("ac3_dual_mono");
  std::string path = dir + "/dual.ac3", out = dir + "/ch1.f32";
  ASSERT_TRUE(write_file(path, stream.data(), stream.size()));
  ASSERT_EQ(run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -drc_scale 0 -i " + shell_quote(path) +
                        " -af " + shell_quote("pan=mono|c0=FL") + " -f f32le -c:a pcm_f32le " + shell_quote(out)),
            0);
  std::vector<uint8_t> raw = read_file(out);
  std::vector<std::vector<float>> channels(1, std::vector<float>(raw.size() / 4));
  std::memcpy(channels[0].data(), raw.data(), raw.size() / 4 * 4);
  ASSERT_EQ(channels[0].size(), 4u * 1536);
  dec_audio_gain = 28.0 * DEC_AUDIO_GAIN_UNITY;
  std::vector<int16_t> pcm = DecodeStream(stream, {900});
  EXPECT_EQ(ac3_state.bsi.acmod, 0);
  std::vector<double> ref = ac3_reference_mix(channels, 0, false, 0, 0, false, 28.0);
  double snr = ac3_snr_db(pcm, ref);
  std::printf("[ SNR      ] crafted dual mono, first programme: %.1f dB\n", snr);
  EXPECT_GE(snr, 60.0);
}

// ---- Frame assembly ----

TEST_F(Ac3Settings, SplitPayloadsDecodeIdenticallyToWholeFrames) {
  std::vector<uint8_t> stream = ReadStream(kGolden[6]);
  std::vector<size_t> starts = FrameStarts(stream);
  ASSERT_GT(starts.size(), 10u);
  const int frame = int(starts[1] - starts[0]);
  std::vector<int16_t> whole = DecodeStream(stream, {frame});
  EXPECT_EQ(whole.size() / 2, starts.size() * 1536);
  // One and a half frames per payload: every other call completes two frames.
  std::vector<int16_t> halves = DecodeStream(stream, {frame + frame / 2});
  EXPECT_EQ(halves, whole);
  std::vector<int16_t> odd = DecodeStream(stream, {1, 7, 333, 2048, 5, 1500});
  EXPECT_EQ(odd, whole);
}

TEST_F(Ac3Settings, OneAndAHalfFramesYieldOneFrameThenTheNext) {
  std::vector<uint8_t> stream = ReadStream(kGolden[1]);
  std::vector<size_t> starts = FrameStarts(stream);
  const int32_t frame = int32_t(starts[1] - starts[0]);
  ac3_reset();
  int32_t first = 1;
  EXPECT_EQ(ac3_decode(stream.data(), frame + frame / 2, &first), AC3_FRAME_BYTES);
  first = 1;
  EXPECT_EQ(ac3_decode(stream.data() + frame + frame / 2, frame - frame / 2, &first), AC3_FRAME_BYTES);
  // A payload without a sync word yields nothing and keeps the register.
  first = 1;
  const uint8_t junk[5] = {0x12, 0x34, 0x56, 0x78, 0x0B};
  EXPECT_EQ(ac3_decode(junk, 5, &first), 0);
  EXPECT_EQ(ac3_state.sync.shift & 0xFF, 0x0B);
}

TEST_F(Ac3Settings, FullOutputAreaStopsConsumingAndResumes) {
  // 32 frames at a low rate in one payload: more than the output area holds.
  Ac3Config cfg{"m10low_48", 1, false, 48000, 32, "", "tones", 1.1};
  std::vector<uint8_t> stream = ReadStream(cfg);
  std::vector<size_t> starts = FrameStarts(stream);
  ASSERT_GT(starts.size(), size_t(AC3_PCM_OUT_FRAMES));
  ac3_reset();
  int32_t first = 1;
  int32_t got = ac3_decode(stream.data(), int32_t(stream.size()), &first);
  EXPECT_EQ(got, AC3_PCM_OUT_FRAMES * AC3_FRAME_BYTES);
  EXPECT_EQ(ac3_input_left, int32_t(stream.size() - starts[AC3_PCM_OUT_FRAMES]));
  // Routing frame by frame through repeated calls gives the same PCM as
  // small payloads.
  int max_call = 0;
  std::vector<int16_t> big = DecodeStream(stream, {int(stream.size())}, &max_call);
  EXPECT_EQ(max_call, AC3_PCM_OUT_FRAMES * AC3_FRAME_BYTES);
  std::vector<int16_t> small = DecodeStream(stream, {100});
  EXPECT_EQ(big, small);
  EXPECT_EQ(big.size() / 2, starts.size() * 1536);
}

// ---- Damaged frames ----

// Decodes and returns the PCM of each frame separately.
std::vector<std::vector<int16_t>> PerFrame(const std::vector<int16_t>& pcm) {
  std::vector<std::vector<int16_t>> frames;
  for (size_t i = 0; i + 3072 <= pcm.size(); i += 3072)
    frames.emplace_back(pcm.begin() + long(i), pcm.begin() + long(i + 3072));
  return frames;
}

TEST_F(Ac3Settings, DamagedCrcSkipsOnlyThatFrame) {
  std::vector<uint8_t> stream = ReadStream(kGolden[1]);
  std::vector<size_t> starts = FrameStarts(stream);
  auto good = PerFrame(DecodeStream(stream, {2048}));
  struct Case {
    const char* what;
    size_t offset;  // inside frame 5
    uint8_t xor_mask;
  };
  const Case cases[] = {
      {"audio data", 300, 0x10},
      {"crc2", starts[6] - starts[5] - 1, 0x01},
      {"frame-size code changed (a)", 4, 0x06},
      {"frame-size code changed (b)", 4, 0x0A},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = stream;
    bad[starts[5] + c.offset] ^= c.xor_mask;
    auto frames = PerFrame(DecodeStream(bad, {2048}));
    ASSERT_EQ(frames.size(), good.size() - 1) << c.what;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(frames[size_t(i)], good[size_t(i)]) << c.what;
    // The next frame decodes (its overlap partner is missing, so compare the
    // frame after it, which has only its dither to differ in).
    double snr = ac3_snr_db(frames[6], std::vector<double>(good[7].begin(), good[7].end()));
    EXPECT_GE(snr, 40.0) << c.what;
  }
}

TEST_F(Ac3Settings, ReservedHeaderCodesResumeTheSyncSearch) {
  std::vector<uint8_t> stream = ReadStream(kGolden[1]);
  std::vector<size_t> starts = FrameStarts(stream);
  auto good = PerFrame(DecodeStream(stream, {2048}));
  struct Case {
    const char* what;
    size_t frame;
    uint8_t byte4;
  };
  const Case cases[] = {
      {"reserved rate in the first frame", 0, uint8_t(0xC0 | (stream[4] & 0x3F))},
      {"frame-size code 38 in the first frame", 0, uint8_t((stream[4] & 0xC0) | 38)},
      {"frame-size code 63 mid-stream", 3, uint8_t((stream[4] & 0xC0) | 63)},
      {"reserved rate mid-stream", 3, uint8_t(0xC0 | (stream[4] & 0x3F))},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = stream;
    bad[starts[c.frame] + 4] = c.byte4;
    auto frames = PerFrame(DecodeStream(bad, {2048}));
    ASSERT_EQ(frames.size(), good.size() - 1) << c.what;
    size_t after = c.frame + 2;  // second frame after the dropped one
    double snr = ac3_snr_db(frames[after - 1], std::vector<double>(good[after].begin(), good[after].end()));
    EXPECT_GE(snr, 40.0) << c.what;
  }
}

TEST_F(Ac3Settings, FalseSyncWordDoesNotSwallowTheNextFrame) {
  std::vector<uint8_t> stream = ReadStream(kGolden[1]);
  auto good = PerFrame(DecodeStream(stream, {2048}));
  // A sync word and a plausible header for the largest frame, then the real
  // stream: the false frame's CRC fails and the search resumes right after
  // its sync word, finding the real first frame inside the rejected bytes.
  std::vector<uint8_t> bad = {0x0B, 0x77, 0x12, 0x34, uint8_t((stream[4] & 0xC0) | 37), 0x40};
  bad.insert(bad.end(), stream.begin(), stream.end());
  auto frames = PerFrame(DecodeStream(bad, {500}));
  ASSERT_EQ(frames.size(), good.size());
  EXPECT_EQ(frames, good);
}

// ---- Faults planted in crafted frames ----

class Ac3PlantedFault : public Ac3Settings, public ::testing::WithParamInterface<Ac3Fault> {};

TEST_P(Ac3PlantedFault, AbandonedFrameGivesSilenceAndNextFrameDecodes) {
  Ac3CraftFrame a, b, c;
  a.seed = 11;
  b.seed = 12;
  b.fault = GetParam();
  c.seed = 13;
  std::vector<uint8_t> fa = ac3_craft_frame(a), fb = ac3_craft_frame(b), fc = ac3_craft_frame(c);
  ASSERT_FALSE(fa.empty());
  ASSERT_FALSE(fb.empty());
  ASSERT_FALSE(fc.empty());
  std::vector<uint8_t> stream = fa;
  stream.insert(stream.end(), fb.begin(), fb.end());
  stream.insert(stream.end(), fc.begin(), fc.end());
  auto frames = PerFrame(DecodeStream(stream, {1000}));
  ASSERT_EQ(frames.size(), 3u) << "the abandoned frame keeps its 1536 stereo frames";
  EXPECT_EQ(frames[1], std::vector<int16_t>(3072, 0));
  // After an abandoned frame the transform restarts from silence, exactly as
  // after a reset.
  auto alone = PerFrame(DecodeStream(fc, {1000}));
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(frames[2], alone[0]);
  EXPECT_NE(frames[0], std::vector<int16_t>(3072, 0));
}

TEST_F(Ac3Settings, DeltaSegmentAboveTheChannelChangesNothing) {
  Ac3CraftFrame plain, far;
  plain.seed = far.seed = 21;
  far.far_delta = true;
  std::vector<uint8_t> a = ac3_craft_frame(plain), b = ac3_craft_frame(far);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  ASSERT_NE(a, b);
  std::vector<int16_t> pa = DecodeStream(a, {2000}), pb = DecodeStream(b, {2000});
  ASSERT_EQ(pa.size(), 3072u);
  EXPECT_NE(pb, std::vector<int16_t>(3072, 0));
  EXPECT_EQ(pa, pb);
  EXPECT_NE(pa, std::vector<int16_t>(3072, 0));
}

TEST_F(Ac3Settings, AllSnrOffsetsZeroGiveZeroMantissas) {
  Ac3CraftFrame before, zero;
  before.seed = 31;
  zero.seed = 32;
  zero.csnroffst = 0;
  zero.fsnroffst = 0;
  std::vector<uint8_t> stream = ac3_craft_frame(before), z = ac3_craft_frame(zero);
  ASSERT_FALSE(z.empty());
  stream.insert(stream.end(), z.begin(), z.end());
  auto frames = PerFrame(DecodeStream(stream, {2000}));
  ASSERT_EQ(frames.size(), 2u);
  // The frame is decoded, not abandoned: its first block still carries the
  // previous frame's overlap, and everything after it is silent.
  EXPECT_NE(std::vector<int16_t>(frames[1].begin(), frames[1].begin() + 512), std::vector<int16_t>(512, 0));
  EXPECT_EQ(std::vector<int16_t>(frames[1].begin() + 512, frames[1].end()), std::vector<int16_t>(3072 - 512, 0));
}

INSTANTIATE_TEST_SUITE_P(Faults, Ac3PlantedFault,
                         ::testing::Values(Ac3Fault::kBandwidthCode, Ac3Fault::kExponentGroup, Ac3Fault::kExponentRange,
                                           Ac3Fault::kDeltaBand, Ac3Fault::kCouplingRange, Ac3Fault::kOverrun,
                                           Ac3Fault::kMantissaCode));

TEST_F(Ac3Settings, GarbageAndTruncationNeverOverrun) {
  std::vector<uint8_t> stream = ReadStream(kGolden[6]);
  stream.resize(std::min<size_t>(stream.size(), 30000));
  std::mt19937 rng(5);
  for (int round = 0; round < 10; ++round) {
    std::vector<uint8_t> bad = stream;
    bad.resize(bad.size() - rng() % 3000);
    ASSERT_GT(bad.size(), 1000u);
    for (int k = 0; k < 40; ++k) bad[rng() % bad.size()] = uint8_t(rng());
    // Valid sync words with random headers in between.
    for (int k = 0; k < 10; ++k) {
      size_t at = rng() % (bad.size() - 6);
      bad[at] = 0x0B;
      bad[at + 1] = 0x77;
    }
    std::vector<int16_t> pcm = DecodeStream(bad, {int(rng() % 3000 + 1), int(rng() % 100 + 1)});
    EXPECT_EQ(pcm.size() % 3072, 0u);
  }
}

}  // namespace
