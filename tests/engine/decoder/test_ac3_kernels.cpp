// AC-3 synthesis kernels against direct evaluations of their definitions:
// the fast single-precision transforms against the IMDCT sums computed in
// double, the SSE2 kernels against the portable ones bit for bit, the mix
// made on the coefficients against per-channel transforms with per-channel
// overlaps mixed afterwards (block sizes differing between channels and
// blocks), and the four-bytes-at-a-time CRC against the bitwise definition.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/decoder/ac3.h"
#include "support/ac3_audio_ref.h"

using namespace sylvo_test;

namespace {

// The A/52 window over 512 samples, from its definition (Kaiser-Bessel
// derived, alpha 5), symmetric.
std::vector<double> ReferenceWindow() {
  auto i0 = [](double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k) {
      term *= (x / (2.0 * k)) * (x / (2.0 * k));
      sum += term;
    }
    return sum;
  };
  std::vector<double> kernel(257), w(512);
  double total = 0.0;
  for (int n = 0; n <= 256; ++n) {
    const double r = 2.0 * n / 256.0 - 1.0;
    kernel[n] = i0(M_PI * 5.0 * std::sqrt(1.0 - r * r));
    total += kernel[n];
  }
  double run = 0.0;
  for (int n = 0; n < 256; ++n) {
    run += kernel[n];
    w[n] = w[511 - n] = std::sqrt(run / total);
  }
  return w;
}

// 512 windowed samples of one long transform (short = false) or of the two
// short transforms (even coefficients the first, odd the second), as sums.
std::vector<double> ReferenceImdct(const float* X, bool short_blocks) {
  static const std::vector<double> w = ReferenceWindow();
  std::vector<double> x(512);
  for (int n = 0; n < 512; ++n) {
    double y = 0.0;
    if (!short_blocks) {
      for (int k = 0; k < 256; ++k) y += X[k] * std::cos(2.0 * M_PI / 512.0 * (n + 0.5 + 128.0) * (k + 0.5));
    } else {
      const int t = n < 256 ? 0 : 1;
      const double phase = n < 256 ? n + 0.5 : n - 256 + 0.5 + 128.0;
      for (int k = 0; k < 128; ++k) y += X[2 * k + t] * std::cos(2.0 * M_PI / 256.0 * phase * (k + 0.5));
    }
    x[n] = -w[n] * y;
  }
  return x;
}

double SnrDb(const float* got, const std::vector<double>& ref) {
  double sig = 0.0, noise = 0.0;
  for (size_t n = 0; n < ref.size(); ++n) {
    sig += ref[n] * ref[n];
    noise += (got[n] - ref[n]) * (got[n] - ref[n]);
  }
  if (noise == 0.0) return 300.0;
  return 10.0 * std::log10(sig / noise);
}

struct Spectrum {
  const char* name;
  std::vector<float> coeffs;
};

// Impulses at the edges and the middle, random spectra over a wide range of
// levels, full-scale alternating values, and a spectrum ending at bin 253.
std::vector<Spectrum> Spectra() {
  std::vector<Spectrum> s;
  for (int bin : {0, 1, 2, 127, 128, 200, 252, 255}) {
    Spectrum sp{"impulse", std::vector<float>(256, 0.0f)};
    sp.coeffs[size_t(bin)] = 0.75f;
    s.push_back(sp);
  }
  std::mt19937 rng(7);
  for (double level : {1e-6, 1e-3, 0.05, 1.0, 30.0}) {
    Spectrum sp{"random", std::vector<float>(256)};
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (float& c : sp.coeffs) c = float(level) * d(rng);
    s.push_back(sp);
  }
  Spectrum alt{"alternating full scale", std::vector<float>(256)};
  for (int k = 0; k < 256; ++k) alt.coeffs[size_t(k)] = (k & 1) ? -32767.0f / 32768.0f : 1.0f;
  s.push_back(alt);
  Spectrum band{"band-limited", std::vector<float>(256, 0.0f)};
  for (int k = 0; k < 253; ++k) band.coeffs[size_t(k)] = std::ldexp(float((k * 37) % 61 - 30), -(k % 20) - 5);
  s.push_back(band);
  return s;
}

TEST(Ac3Imdct, FastTransformsMatchTheDefiningSums) {
  const _AC3_IMDCT_KERNELS& kernels = ac3_imdct_kernels();
  double worst[2] = {300.0, 300.0};
  for (const Spectrum& sp : Spectra()) {
    for (int short_blocks = 0; short_blocks <= 1; ++short_blocks) {
      alignas(16) float x[512];
      if (short_blocks) kernels.imdct_short(sp.coeffs.data(), x);
      else kernels.imdct_long(sp.coeffs.data(), x);
      const double snr = SnrDb(x, ReferenceImdct(sp.coeffs.data(), short_blocks != 0));
      worst[short_blocks] = std::min(worst[short_blocks], snr);
      // Single precision carries about 140 dB; a wrong twiddle, index or
      // sign leaves a few dB.
      EXPECT_GE(snr, 120.0) << sp.name << (short_blocks ? " short" : " long");
    }
  }
  std::printf("[ SNR      ] transform against the defining sums: long %.1f dB, short %.1f dB\n", worst[0], worst[1]);
}

TEST(Ac3Imdct, Sse2KernelsEqualPortableBitForBit) {
  const _AC3_IMDCT_KERNELS* sse2 = ac3_imdct_kernels_sse2();
  if (!sse2) GTEST_SKIP() << "no SSE2 on this processor";
  const _AC3_IMDCT_KERNELS& portable = ac3_imdct_kernels_portable();
  for (const Spectrum& sp : Spectra()) {
    alignas(16) float a[512], b[512];
    portable.imdct_long(sp.coeffs.data(), a);
    sse2->imdct_long(sp.coeffs.data(), b);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << sp.name << " long";
    portable.imdct_short(sp.coeffs.data(), a);
    sse2->imdct_short(sp.coeffs.data(), b);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << sp.name << " short";
  }
  // The store: halves round to even, the range saturates, left and right may
  // be one channel (mono).
  const float edges[] = {0.5f,      1.5f,      2.5f,  -0.5f, -1.5f, 32766.5f, 32767.4f,  32767.5f,   40000.0f,
                         -32768.4f, -32768.5f, -1e9f, 1e9f,  -0.0f, 12345.5f, -12345.5f, 0.49999997f};
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-40000.0f, 40000.0f);
  for (int mono = 0; mono <= 1; ++mono) {
    alignas(16) float x[2][512], delay[2][2][256];
    for (int n = 0; n < 512; ++n)
      for (int c = 0; c < 2; ++c) x[c][n] = n < 17 * 2 && c == 0 ? edges[n / 2] : d(rng);
    for (int c = 0; c < 2; ++c)
      for (int n = 0; n < 256; ++n) delay[0][c][n] = delay[1][c][n] = n % 3 ? d(rng) * 0.001f : 0.0f;
    int16_t out[2][512];
    const _AC3_IMDCT_KERNELS* k[2] = {&portable, sse2};
    for (int f = 0; f < 2; ++f) {
      float* dr = mono ? delay[f][0] : delay[f][1];
      k[f]->store_stereo(x[0], delay[f][0], mono ? x[0] : x[1], dr, out[f]);
    }
    EXPECT_EQ(std::memcmp(out[0], out[1], sizeof out[0]), 0) << "mono " << mono;
    EXPECT_EQ(std::memcmp(delay[0], delay[1], sizeof delay[0]), 0) << "mono " << mono;
  }
}

TEST(Ac3Imdct, StoreRoundsHalfToEvenAndSaturates) {
  const _AC3_IMDCT_KERNELS& kernels = ac3_imdct_kernels();
  struct Case {
    float in;
    int16_t out;
  };
  const Case cases[] = {{0.5f, 0},           {1.5f, 2},         {2.5f, 2},         {-0.5f, 0},    {-1.5f, -2},
                        {32766.5f, 32766},   {32767.4f, 32767}, {32767.5f, 32767}, {1e9f, 32767}, {-32768.4f, -32768},
                        {-32768.6f, -32768}, {-1e9f, -32768},   {0.49999997f, 0},  {-2.5f, -2},   {12345.5f, 12346}};
  alignas(16) float x[512] = {}, delay[2][256] = {};
  for (size_t i = 0; i < std::size(cases); ++i) x[i] = cases[i].in;
  int16_t out[512];
  kernels.store_stereo(x, delay[0], x, delay[1], out);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(out[2 * i], cases[i].out) << cases[i].in;
    EXPECT_EQ(out[2 * i + 1], cases[i].out) << cases[i].in;
  }
}

// ---- Mixing on the coefficients ----

class Ac3MixedBlocks : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    gain_ = dec_audio_gain;
    surround_ = dec_surround_downmix;
  }
  void TearDown() override {
    dec_audio_gain = gain_;
    dec_surround_downmix = surround_;
  }
  double gain_ = 0;
  int32_t surround_ = 0;
};

// Blocks whose channels switch between long and short transforms at random,
// synthesised as the decoder does, against every channel transformed and
// overlapped on its own, in double, then mixed by the reference mix.
TEST_P(Ac3MixedBlocks, MixOfTransformsEqualsTransformOfMix) {
  const int acmod = GetParam();
  for (int surround = 0; surround <= (acmod >= 4 ? 1 : 0); ++surround) {
    for (double gain : {1.0, 2.5}) {
      dec_surround_downmix = surround;
      dec_audio_gain = gain * DEC_AUDIO_GAIN_UNITY;
      ac3_reset();
      _AC3_BSI bsi{};
      bsi.acmod = uint16_t(acmod);
      bsi.nfchans = ac3_nfchans_table[acmod];
      bsi.lfeon = acmod == 7 || acmod == 2 ? 1 : 0;
      bsi.cmixlev = 1;
      bsi.surmixlev = 0;
      const int nf = bsi.nfchans;
      const int nch = nf + (bsi.lfeon ? 1 : 0);
      std::mt19937 rng(uint32_t(acmod * 10 + surround));
      std::uniform_real_distribution<float> d(-0.004f, 0.004f);
      std::vector<std::vector<float>> channels{size_t(nch)};
      std::vector<std::vector<double>> delay(size_t(nch), std::vector<double>(256, 0.0));
      std::vector<int16_t> pcm;
      for (int block = 0; block < 12; ++block) {
        _AC3_AUDBLK blk{};
        alignas(16) float coeffs[6][256] = {};
        for (int ch = 0; ch < nf; ++ch) {
          blk.blksw[ch] = uint16_t(block == 0 ? 0 : rng() & 1);
          for (int k = 0; k < 253; ++k) coeffs[ch][k] = d(rng);
        }
        if (bsi.lfeon)
          for (int k = 0; k < 7; ++k) coeffs[5][k] = 4.0f * d(rng);
        // Reference channels: A/52 order, then LFE; output is 2 (x + delay).
        for (int i = 0; i < nch; ++i) {
          const int ch = i < nf ? i : 5;
          std::vector<double> x = ReferenceImdct(coeffs[ch], ch < 5 && blk.blksw[ch]);
          for (int n = 0; n < 256; ++n)
            channels[size_t(i)].push_back(float(2.0 * (x[size_t(n)] + delay[size_t(i)][size_t(n)])));
          for (int n = 0; n < 256; ++n) delay[size_t(i)][size_t(n)] = x[size_t(256 + n)];
        }
        int16_t out[512];
        ac3_synthesize(&bsi, &blk, coeffs, out);
        pcm.insert(pcm.end(), out, out + 512);
      }
      std::vector<double> ref = ac3_reference_mix(channels, acmod, bsi.lfeon != 0, bsi.cmixlev, bsi.surmixlev,
                                                  surround != 0, gain * ac3_mix_level(&bsi, surround != 0));
      int worst = 0;
      for (size_t i = 0; i < ref.size(); ++i) {
        ASSERT_LT(std::fabs(ref[i]), 32000.0) << "the test material stays clear of the clamp";
        worst = std::max(worst, int(std::lround(std::fabs(pcm[i] - ref[i]) * 100.0)));
      }
      // Rounding to 16 bits takes 0.5; single precision a little more.
      EXPECT_LE(worst, 52) << "acmod " << acmod << " surround " << surround << " gain " << gain << ": worst error "
                           << worst / 100.0;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Configurations, Ac3MixedBlocks, ::testing::Values(0, 1, 2, 3, 4, 5, 6, 7),
                         [](const auto& info) { return "acmod" + std::to_string(info.param); });

// ---- CRC ----

uint16_t BitwiseCrc(const uint8_t* data, size_t count) {
  uint16_t crc = 0;
  for (size_t i = 0; i < count; ++i) {
    for (int b = 7; b >= 0; --b) {
      const bool top = ((crc >> 15) ^ (data[i] >> b)) & 1;
      crc = uint16_t(crc << 1);
      if (top) crc ^= 0x8005;
    }
  }
  return crc;
}

TEST(Ac3Crc, FourBytesAtATimeEqualsTheBitwiseDefinition) {
  std::mt19937 rng(11);
  std::vector<uint8_t> data(4000);
  for (uint8_t& b : data) b = uint8_t(rng());
  for (size_t len : {0, 1, 2, 3, 4, 5, 7, 8, 9, 31, 1118, 1790, 3838, 4000}) {
    for (size_t offset : {0, 1, 3}) {
      if (offset + len > data.size()) continue;
      EXPECT_EQ(ac3_crc16(data.data() + offset, int32_t(len)), BitwiseCrc(data.data() + offset, len))
          << "length " << len << " offset " << offset;
    }
  }
}

}  // namespace
