// MPEG audio Layer I/II decoder against ffmpeg's decode of the same streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/decoder/mpa.h"
#include "support/mpa_material.h"
#include "support/testsupport.h"

using namespace sylvo_test;

namespace {

// Payload sizes that split headers and frames everywhere.
const std::vector<int> kPayloads = {2048, 1, 7, 333, 2, 3, 1500, 4};

// Compares our interleaved stereo with ffmpeg's decode (mono or stereo);
// returns the largest difference.
int max_difference(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int ref_channels) {
  EXPECT_EQ(ours.size(), ref.size() * 2 / static_cast<size_t>(ref_channels));
  const size_t frames = std::min(ours.size() / 2, ref.size() / static_cast<size_t>(ref_channels));
  int worst = 0;
  for (size_t i = 0; i < frames; ++i)
    for (int ch = 0; ch < 2; ++ch) {
      const int r = ref[i * static_cast<size_t>(ref_channels) + (ref_channels == 2 ? ch : 0)];
      worst = std::max(worst, std::abs(ours[2 * i + ch] - r));
    }
  return worst;
}

struct Layer2Case {
  const char* name;
  const char* codec;
  int rate, channels, kbps;
  const char* extra;  // further encoder options (libtwolame modes)
};

class Layer2Decode : public ::testing::TestWithParam<Layer2Case> {};

TEST_P(Layer2Decode, MatchesFfmpegWithin2Lsb) {
  const Layer2Case& c = GetParam();
  std::string path;
  if (!*c.extra) {
    path = mpa_make_stream(std::string(c.name) + ".mp2", c.codec, c.rate, c.channels, c.kbps, 1.0);
  } else {
    // Encoder options beyond the common ones: made separately, with an
    // encoder that a minimal ffmpeg build may lack.
    if (capture_command("ffmpeg -hide_banner -encoders 2>/dev/null").find(c.codec) == std::string::npos)
      GTEST_SKIP() << "ffmpeg has no " << c.codec << " encoder";
    path = mpa_cache_dir() + "/" + c.name + ".mp2";
    const std::string cmd =
        SYLVO_FFMPEG
        " -f lavfi -i "
        "'aevalsrc=0.35*sin(2*PI*440*t)+0.2*sin(2*PI*9000*t)|0.3*sin(2*PI*440*t)+0.1*sin(2*PI*11000*t):s=" +
        std::to_string(c.rate) + ":d=1' -c:a " + c.codec + " -b:a " + std::to_string(c.kbps) + "k " + c.extra +
        SYLVO_FFMPEG_OUT " -f mp2 " + shell_quote(path);
    if (!cache_fresh(path, cmd)) {
      ASSERT_EQ(run_command(cmd), 0) << cmd;
      ASSERT_TRUE(cache_remember(path, cmd));
    }
  }
  ASSERT_FALSE(path.empty());
  const std::vector<uint8_t> stream = read_file(path);
  ASSERT_FALSE(stream.empty());
  int ref_channels = 0;
  const std::vector<int16_t> ref = mpa_reference_decode(path, &ref_channels);
  ASSERT_FALSE(ref.empty());

  int32_t rate = 0;
  std::vector<int16_t> ours = mpa_decode_all(stream, kPayloads, &rate);
  // ffmpeg's reader drops the first frame of some encoders' streams (the
  // twolame joint-stereo one); start ours at the same frame, so both begin
  // with a clean filter bank.
  const size_t ref_frames = ref.size() / static_cast<size_t>(ref_channels) / 1152;
  if (ours.size() / 2304 > ref_frames) {
    MpaHeader h{};
    h.word = uint32_t{stream[0]} | uint32_t{stream[1]} << 8 | uint32_t{stream[2]} << 16 | uint32_t{stream[3]} << 24;
    mpa_parse_header(&h);
    const size_t skip = (ours.size() / 2304 - ref_frames) * static_cast<size_t>(h.frame_len + 4);
    ASSERT_EQ(h.padding, 0);
    ours =
        mpa_decode_all(std::vector<uint8_t>(stream.begin() + static_cast<long>(skip), stream.end()), kPayloads, &rate);
  }
  EXPECT_EQ(rate, c.rate);
  const int worst = max_difference(ours, ref, ref_channels);
  EXPECT_LE(worst, 2) << c.name;
  if (c.channels == 1) {
    for (size_t i = 0; i + 1 < ours.size(); i += 2) ASSERT_EQ(ours[i], ours[i + 1]) << i;
  }
  // The signal really passed: not all silence.
  int peak = 0;
  for (int16_t v : ours) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_GT(peak, 5000);
}

INSTANTIATE_TEST_SUITE_P(Streams, Layer2Decode,
                         ::testing::Values(Layer2Case{"l2_48k_stereo_192", "mp2", 48000, 2, 192, ""},
                                           Layer2Case{"l2_48k_mono_64", "mp2", 48000, 1, 64, ""},
                                           Layer2Case{"l2_48k_mono_48", "mp2", 48000, 1, 48, ""},      // table 3-B.2c
                                           Layer2Case{"l2_44k_stereo_256", "mp2", 44100, 2, 256, ""},  // table 3-B.2b
                                           Layer2Case{"l2_44k_mono_80", "mp2", 44100, 1, 80, ""},      // table 3-B.2a
                                           Layer2Case{"l2_32k_stereo_384", "mp2", 32000, 2, 384, ""},
                                           Layer2Case{"l2_32k_mono_32", "mp2", 32000, 1, 32, ""},    // table 3-B.2d
                                           Layer2Case{"l2_24k_stereo_96", "mp2", 24000, 2, 96, ""},  // half rates
                                           Layer2Case{"l2_22k_mono_48", "mp2", 22050, 1, 48, ""},
                                           Layer2Case{"l2_16k_stereo_32", "mp2", 16000, 2, 32, ""},
                                           Layer2Case{"l2_48k_joint_crc", "libtwolame", 48000, 2, 128,
                                                      "-mode joint_stereo -error_protection 1"},
                                           Layer2Case{"l2_44k_dual", "libtwolame", 44100, 2, 192,
                                                      "-mode dual_channel"}),
                         [](const ::testing::TestParamInfo<Layer2Case>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- Layer I

struct Layer1Case {
  const char* name;
  int rate_index, bitrate_index, mode, mode_ext;
  bool crc, half_rate;
};

// Subband samples of a simple signal: a few subbands carrying slow sines of
// different amplitudes, different on each side.
void layer1_signal(int frame, float (*samples)[12][32]) {
  for (int ch = 0; ch < 2; ++ch)
    for (int s = 0; s < 12; ++s)
      for (int sb = 0; sb < 32; ++sb) {
        const double t = frame * 12 + s;
        double v = 0.0;
        if (sb == 1) v = 0.6 * std::sin(t * (0.11 + 0.05 * ch));
        if (sb == 3) v = 0.25 * std::cos(t * 0.37 + ch);
        if (sb == 6) v = 0.1 * std::sin(t * 0.9);
        if (sb == 10) v = (ch ? 0.04 : 0.03) * std::sin(t * 1.7);
        if (sb == 20) v = 0.02 * std::cos(t * 0.05);
        samples[ch][s][sb] = static_cast<float>(v);
      }
}

class Layer1Decode : public ::testing::TestWithParam<Layer1Case> {};

TEST_P(Layer1Decode, MatchesFfmpegWithin2Lsb) {
  const Layer1Case& c = GetParam();
  MpaLayer1Writer writer;
  writer.rate_index = c.rate_index;
  writer.bitrate_index = c.bitrate_index;
  writer.mode = c.mode;
  writer.mode_ext = c.mode_ext;
  writer.crc = c.crc;
  writer.half_rate = c.half_rate;
  int alloc[32] = {};
  const int bits[] = {0, 15, 0, 12, 0, 0, 8, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  std::memcpy(alloc, bits, sizeof alloc);
  std::vector<uint8_t> stream;
  for (int f = 0; f < 40; ++f) {
    float samples[2][12][32];
    layer1_signal(f, samples);
    const std::vector<uint8_t> frame = writer.frame(samples, alloc);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  const std::string path = scratch_dir(std::string("mpa_") + c.name) + "/l1.mp1";
  ASSERT_TRUE(write_file(path, stream.data(), stream.size()));
  int ref_channels = 0;
  const std::vector<int16_t> ref = mpa_reference_decode(path, &ref_channels);
  ASSERT_FALSE(ref.empty());

  int32_t rate = 0;
  const std::vector<int16_t> ours = mpa_decode_all(stream, kPayloads, &rate);
  EXPECT_EQ(rate, (c.rate_index == 0 ? 44100 : c.rate_index == 1 ? 48000 : 32000) >> c.half_rate);
  EXPECT_EQ(ours.size(), 40u * 768u);
  EXPECT_LE(max_difference(ours, ref, ref_channels), 2);
  int peak = 0;
  for (int16_t v : ours) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_GT(peak, 5000);
}

INSTANTIATE_TEST_SUITE_P(Frames, Layer1Decode,
                         ::testing::Values(Layer1Case{"stereo_48k", 1, 14, 0, 0, false, false},
                                           Layer1Case{"mono_44k", 0, 10, 3, 0, false, false},
                                           Layer1Case{"joint_32k_crc", 2, 14, 1, 1, true, false},
                                           Layer1Case{"joint_bound4", 1, 12, 1, 0, false, false},
                                           Layer1Case{"half_rate_24k", 1, 14, 0, 0, false, true}),
                         [](const ::testing::TestParamInfo<Layer1Case>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- Layer III and the search

TEST(MpaLayer3, FramesAreSkippedAndSyncIsKept) {
  // Without libmp3lame, headers of 128 kbit/s 44.1 kHz frames (417 bytes)
  // with empty side information and data stand in.
  const std::string mp3 = mpa_make_stream("l3_44k.mp3", "libmp3lame", 44100, 2, 128, 0.5);
  std::vector<uint8_t> l3 = mp3.empty() ? std::vector<uint8_t>{} : read_file(mp3);
  if (l3.empty())
    for (int f = 0; f < 20; ++f) {
      const uint8_t head[4] = {0xFF, 0xFB, 0x90, 0x00};
      l3.insert(l3.end(), head, head + 4);
      l3.resize(l3.size() + 413, 0);
    }
  int32_t rate = 0;
  EXPECT_TRUE(mpa_decode_all(l3, kPayloads, &rate).empty());
  EXPECT_EQ(rate, 44100);

  // Layer II after the Layer III frames decodes as if alone.
  const std::string mp2 = mpa_make_stream("l2_44k_stereo_256.mp2", "mp2", 44100, 2, 256, 1.0);
  std::vector<uint8_t> joined = l3;
  const std::vector<uint8_t> l2 = read_file(mp2);
  joined.insert(joined.end(), l2.begin(), l2.end());
  EXPECT_EQ(mpa_decode_all(joined, kPayloads, &rate), mpa_decode_all(l2, {4096}, &rate));
}

TEST(MpaSearch, UndecodableHeadersAreSkipped) {
  const std::string mp2 = mpa_make_stream("l2_48k_stereo_192.mp2", "mp2", 48000, 2, 192, 1.0);
  const std::vector<uint8_t> l2 = read_file(mp2);
  ASSERT_FALSE(l2.empty());
  int32_t rate = 0;
  const std::vector<int16_t> clean = mpa_decode_all(l2, {4096}, &rate);

  // Header bytes 1-3 of: free format Layer II, Layer II stereo at 56 kbit/s
  // and mono at 256 kbit/s (no allocation table), free format Layer I.
  const uint8_t bad[][3] = {{0xFD, 0x04, 0x00}, {0xFD, 0x34, 0x00}, {0xFD, 0xC4, 0xC0}, {0xFF, 0x04, 0x00}};
  for (const auto& h : bad) {
    // Sized once and copied into: GCC 12 at -O2 reports a false
    // out-of-bounds move for a range insert into the 4-byte vector.
    std::vector<uint8_t> stream(300 + l2.size(), 0x00);
    stream[0] = 0xFF;
    std::copy(h, h + 3, stream.begin() + 1);
    std::copy(l2.begin(), l2.end(), stream.begin() + 300);
    EXPECT_EQ(mpa_decode_all(stream, kPayloads, &rate), clean);
    EXPECT_EQ(rate, 48000);
  }
}

TEST(MpaSearch, DamagedFramesStayInsideTables) {
  static_assert(sizeof mpa_group3 / sizeof mpa_group3[0] == 32);
  static_assert(sizeof mpa_group5 / sizeof mpa_group5[0] == 128);
  static_assert(sizeof mpa_group9 / sizeof mpa_group9[0] == 1024);
  static_assert(sizeof mpa_scale / sizeof mpa_scale[0] == 64);
  // Every field at its largest: grouped codes 31/127/1023, allocation 15,
  // scale factor 63, in Layer I and Layer II frames of every table.
  const uint8_t heads[][4] = {{0xFF, 0xFD, 0xA4, 0x00}, {0xFF, 0xFD, 0x14, 0xC0}, {0xFF, 0xFD, 0xE8, 0x00},
                              {0xFF, 0xFD, 0x48, 0x40}, {0xFF, 0xF5, 0x84, 0x00}, {0xFF, 0xFF, 0xE4, 0x00}};
  std::mt19937 random(7);
  for (const auto& head : heads)
    for (int fill = 0; fill < 3; ++fill) {
      std::vector<uint8_t> stream(head, head + 4);
      stream.resize(4000);
      for (size_t i = 4; i < stream.size(); ++i)
        stream[i] = fill == 0 ? 0xFF : fill == 1 ? 0xFE : static_cast<uint8_t>(random() | 0x80);
      int32_t rate = 0;
      const std::vector<int16_t> pcm = mpa_decode_all(stream, {4000}, &rate);
      EXPECT_GE(pcm.size(), 768u);
    }
  // Grouped codes past the last valid one (26, 124, 728) with scale factor
  // 63: a 32 kbit/s single-channel frame (table 3-B.2c) built bit by bit.
  for (uint32_t alloc : {1u, 2u, 3u}) {
    const int code_bits = alloc == 1 ? 5 : alloc == 2 ? 7 : 10;
    std::vector<uint8_t> frame = {0xFF, 0xFD, 0x14, 0xC0};
    uint32_t acc = 0;
    int used = 0;
    auto put = [&](uint32_t value, int bits) {
      for (int i = bits - 1; i >= 0; --i) {
        acc = acc << 1 | ((value >> i) & 1);
        if (++used == 8) {
          frame.push_back(static_cast<uint8_t>(acc));
          acc = 0;
          used = 0;
        }
      }
    };
    for (int sb = 0; sb < 8; ++sb) put(alloc, sb < 2 ? 4 : 3);
    for (int sb = 0; sb < 8; ++sb) put(2, 2);
    for (int sb = 0; sb < 8; ++sb) put(63, 6);
    for (int i = 0; i < 12 * 8; ++i) put((1u << code_bits) - 1, code_bits);
    put(0, 7);
    frame.resize(96, 0);
    int32_t rate = 0;
    const std::vector<int16_t> pcm = mpa_decode_all(frame, {96}, &rate);
    EXPECT_EQ(pcm.size(), 2304u) << alloc;
  }
  EXPECT_NEAR(mpa_scale[63], 2.0 * std::pow(2.0, -21.0), 1e-12);
  EXPECT_EQ(mpa_group3[26][0], 1);
  EXPECT_EQ(mpa_group3[26][2], 1);
  EXPECT_EQ(mpa_group9[728][2], 4);
}

TEST(MpaOutput, PayloadsCompletingManyFramesAreRoutedInTurns) {
  // 32-byte Layer I frames at 32 kbit/s: 128 frames in one 4096-byte payload.
  MpaLayer1Writer writer;
  writer.bitrate_index = 1;
  writer.mode = 3;
  int alloc[32] = {0, 6};
  std::vector<uint8_t> stream;
  for (int f = 0; f < 128; ++f) {
    float samples[2][12][32];
    layer1_signal(f, samples);
    const std::vector<uint8_t> frame = writer.frame(samples, alloc);
    ASSERT_EQ(frame.size(), 32u);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  mpa_init();
  int32_t rate = 0, first = 1;
  const int32_t bytes = mpa_decode(stream.data(), 4096, &rate, &first);
  EXPECT_LE(bytes, MPA_PCM_VALUES * 2);
  EXPECT_GT(bytes, 0);
  EXPECT_LT(mpa_consumed, 4096);
  EXPECT_EQ(mpa_consumed, bytes / 4 / 384 * 32);

  // Driven to the end, every frame comes out, equal to one frame per call.
  const std::vector<int16_t> whole = mpa_decode_all(stream, {4096}, &rate);
  EXPECT_EQ(whole.size(), 128u * 768u);
  EXPECT_EQ(whole, mpa_decode_all(stream, {32}, &rate));
}

// ---------------------------------------------------------------- naming

TEST(MpaDescribe, NamesTheFirstHeader) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t found;
    const char* text;
  };
  const Case cases[] = {
      {{0xFF, 0xFD, 0x94, 0x40}, 1, "48000Hz Stereo"},                        // joint stereo
      {{0xFF, 0xF5, 0x84, 0xC0}, 1, "24000Hz Mono"},                          // half rate, single channel
      {{0x00, 0xFF, 0x12, 0xFF, 0xFD, 0x90, 0x80}, 1, "44100Hz Stereo"},      // dual channel after junk
      {{0xFF, 0xFC, 0x98, 0xC0}, 1, "32000Hz Mono"},                          // Layer I
      {{0xFF, 0xFB, 0x90, 0x00}, 1, "44100Hz Stereo"},                        // Layer III
      {{0xFF, 0xFD, 0x0C, 0x00, 0xFF, 0xFD, 0x04, 0xC0}, 1, "48000Hz Mono"},  // bad rate, then free format
      {{0xFF, 0xF9, 0x90, 0x00}, 0, ""},                                      // layer bits 00
      {{0xFF, 0xFD, 0xF4, 0x00}, 0, ""},                                      // bit-rate index 15
      {{0xFF, 0xFD, 0x94}, 0, ""},                                            // cut short
  };
  for (const Case& c : cases) {
    char text[MPA_DESCRIBE_SIZE] = "";
    EXPECT_EQ(mpa_describe_header(text, c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.found);
    if (c.found) {
      EXPECT_STREQ(text, c.text);
    }
  }
}

TEST(MpaFrames, LengthsAndRateWord) {
  const std::string path = mpa_make_stream("l2_48k_stereo_192.mp2", "mp2", 48000, 2, 192, 1.0);
  const std::vector<uint8_t> stream = read_file(path);
  ASSERT_GE(stream.size(), 576u);
  mpa_init();
  int32_t rate = 0, first = 1;
  // 192 kbit/s at 48 kHz: 576-byte frames, 4608 bytes of PCM each.
  EXPECT_EQ(mpa_decode(stream.data(), 575, &rate, &first), 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(mpa_decode(stream.data() + 575, 1, &rate, &first), 4608);
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(mpa_header.frame_len, 572);
  EXPECT_EQ(mpa_header.data_len, 572);
  EXPECT_EQ(mpa_header.layer, 2);
}

// The SSE2 filter bank runs the portable float operations in the same order
// four lanes at a time: its DCT and window give the same bits, over values
// from silence to far past full scale (the window then clamps).
TEST(MpaKernels, Sse2FilterBankEqualsPortableToTheBit) {
  const MpaKernels* simd = mpa_kernels_sse2();
  if (!simd) GTEST_SKIP() << "no SSE2";
  const MpaKernels& portable = mpa_kernels_portable();
  std::mt19937 random(17);
  for (float scale : {0.0f, 1e-3f, 1.0f, 3000.0f, 70000.0f}) {
    std::uniform_real_distribution<float> value(-scale, scale);
    alignas(16) float in[32][4];
    for (auto& row : in)
      for (float& v : row) v = value(random);
    alignas(16) float want[32][4], got[32][4];
    portable.dct4(in, want);
    simd->dct4(in, got);
    EXPECT_EQ(std::memcmp(want, got, sizeof want), 0) << scale;

    // Sixteen vectors of history per channel, the newest last.
    alignas(16) float history[2][16][64];
    for (auto& channel : history)
      for (auto& vector : channel)
        for (float& v : vector) v = value(random);
    for (bool stereo : {true, false}) {
      int16_t pcm_want[64], pcm_got[64];
      const float* left = history[0][15];
      const float* right = stereo ? history[1][15] : nullptr;
      portable.window(left, right, pcm_want);
      simd->window(left, right, pcm_got);
      EXPECT_EQ(std::memcmp(pcm_want, pcm_got, sizeof pcm_want), 0) << scale << " " << stereo;
    }
  }
}

}  // namespace
