// 48 to 44.1 kHz resampler: exact agreement with the direct filter formula,
// burst sizes, gain, and the spectrum of a resampled sine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "engine/decoder/resample.h"
#include "engine/decoder/session.h"
#include "engine/decoder/store.h"

namespace {

const int32_t kHalfLen[5] = {0, 4095, 12287, 24575, 32767};
const int32_t kCutoff[5] = {0, 19400, 21200, 21400, 21600};

// The resampler hands its runs to the PCM FIFO; the fixture drains it after
// every push so long streams fit.
class Resampler : public ::testing::Test {
 protected:
  void SetUp() override { start(1); }
  void TearDown() override { dec_reset_session(); }

  void start(int32_t mode) {
    dec_reset_session();
    dec_audio_mode = mode;
    dec_audio_on = 1;
    store_pcm_fill = 0;
    out.clear();
    rs_init();
  }
  void push(const std::vector<int16_t>& frames, size_t first, size_t count) {
    rs_push(static_cast<int32_t>(count * 4), frames.data() + 2 * first);
    drain();
  }
  void drain() {
    out.insert(out.end(), store_pcm, store_pcm + store_pcm_fill);
    store_pcm_fill = 0;
  }
  std::vector<int16_t> out;  // interleaved output frames so far
};

// Direct form: output n = sum over j with |147 j - 160 n| <= N, ascending,
// of x(j) h[|147 j - 160 n|]; frames before 0 are silence.
struct DirectFilter {
  int32_t n;
  std::vector<double> h;
  explicit DirectFilter(int mode) : n(kHalfLen[mode]), h(static_cast<size_t>(n) + 1) {
    auto i0 = [](double x) {
      double sum = 1.0, u = x / 2.0;
      int m = 1;
      while (u > 1e-10) {
        sum += u * u;
        m += 1;
        u = u * x / (2.0 * m);
      }
      return sum;
    };
    const double fc = kCutoff[mode];
    const double i0_beta = i0(10.0);
    h[0] = 294.0 * fc / 7056000.0;
    for (int32_t k = 1; k <= n; ++k) {
      const double w = i0(10.0 * std::sqrt(1.0 - double(k * k) / double(n * n))) / i0_beta;
      const double x = 6.283185307179586 * fc * k / 7056000.0;
      h[static_cast<size_t>(k)] = h[0] * w * std::sin(x) / x;
    }
  }
  static int16_t pcm(double v) {
    const double r = std::nearbyint(v);
    return static_cast<int16_t>(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
  }
  // Output frame out_n, channel ch, of input frames (interleaved).
  int16_t at(const std::vector<int16_t>& in, int64_t out_n, int ch) const {
    const int64_t centre = 160 * out_n;
    int64_t first = centre - n;
    first = first >= 0 ? (first + 146) / 147 : -((-first) / 147);  // ceiling
    const int64_t last = (centre + n) / 147;
    double acc = 0.0;
    for (int64_t j = first; j <= last; ++j) {
      const int16_t x = j >= 0 && static_cast<size_t>(j) < in.size() / 2 ? in[static_cast<size_t>(2 * j + ch)] : 0;
      acc += x * h[static_cast<size_t>(std::llabs(147 * j - centre))];
    }
    return pcm(acc);
  }
};

std::vector<int16_t> noise(size_t frames, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<int16_t> v(frames * 2);
  for (auto& s : v) s = static_cast<int16_t>(static_cast<int32_t>(random() % 65536) - 32768);
  return v;
}

TEST_F(Resampler, OutputEqualsDirectFormulaToTheBit) {
  for (int mode = 1; mode <= 4; ++mode) {
    start(mode);
    // Blocks of odd sizes, one longer than a half, across several halves.
    const std::vector<int16_t> in = noise(70000, 11 + mode);
    const size_t blocks[] = {1, 1151, 16382, 40000, 777};
    size_t pos = 0;
    for (size_t i = 0; pos < in.size() / 2; ++i) {
      const size_t count = std::min(blocks[i % 5], in.size() / 2 - pos);
      push(in, pos, count);
      pos += count;
    }
    const DirectFilter direct(mode);
    const size_t frames = out.size() / 2;
    ASSERT_GT(frames, 60000u);
    const size_t picks[] = {0, 1, 2, 27, 28, 1000, 15026, 15027, 15028, 15029, 30080, 45000, frames - 1};
    for (size_t n : picks)
      for (int ch = 0; ch < 2; ++ch)
        ASSERT_EQ(out[2 * n + ch], direct.at(in, static_cast<int64_t>(n), ch))
            << "mode " << mode << " frame " << n << " channel " << ch;
  }
}

// Every output frame, not a sample of them: the filter reads its input in
// windows that move on through each half and across the ring's end, and a
// session that follows another (same mode or not) starts from silence with
// its own mode's filter.
TEST_F(Resampler, EveryFrameEqualsDirectFormulaAcrossSessions) {
  const int modes[] = {1, 4, 4, 1, 2};
  for (size_t session = 0; session < std::size(modes); ++session) {
    const int mode = modes[session];
    SCOPED_TRACE("session " + std::to_string(session) + ", mode " + std::to_string(mode));
    start(mode);
    const std::vector<int16_t> in = noise(40000, 31 + static_cast<uint32_t>(session));
    for (size_t pos = 0; pos < 40000; pos += 1152) push(in, pos, std::min<size_t>(1152, 40000 - pos));
    rs_drain();
    drain();
    const DirectFilter direct(mode);
    ASSERT_EQ(out.size() / 2, (40000u * 147 + 159) / 160);
    for (size_t n = 0; n < out.size() / 2; ++n)
      for (int ch = 0; ch < 2; ++ch)
        ASSERT_EQ(out[2 * n + ch], direct.at(in, static_cast<int64_t>(n), ch)) << "frame " << n << " channel " << ch;
  }
}

TEST_F(Resampler, BurstSizesFollowTheHalves) {
  const int32_t first_half[5] = {0, 15028, 14977, 14900, 14849};
  for (int mode = 1; mode <= 4; ++mode) {
    start(mode);
    EXPECT_EQ(rs_half_len, kHalfLen[mode]);
    const std::vector<int16_t> in = noise(16384 * 4, 3);
    push(in, 0, 16383);
    EXPECT_TRUE(out.empty());
    push(in, 16383, 1);
    EXPECT_EQ(out.size() / 2, static_cast<size_t>(first_half[mode])) << mode;
    for (int half = 1; half < 4; ++half) {
      const size_t before = out.size() / 2;
      push(in, 16384 * static_cast<size_t>(half), 16384);
      const size_t made = out.size() / 2 - before;
      EXPECT_TRUE(made == 15052 || made == 15053) << made;
    }
    EXPECT_EQ(rs_end, 16384 * 4);
  }
  // Modes 0 and 5 have no filter.
  for (int mode : {0, 5}) {
    start(mode);
    EXPECT_EQ(rs_half_len, 0);
  }
}

TEST_F(Resampler, StartsAtFrameZeroWithSilenceBefore) {
  EXPECT_EQ(rs_tap_first, -27);
  EXPECT_EQ(rs_tap_first_rem, -126);
  EXPECT_EQ(rs_tap_last, 27);
  EXPECT_EQ(rs_tap_last_rem, 126);
  // A byte count that is not a multiple of 4 keeps whole frames only.
  std::vector<int16_t> in(2 * 16384 + 2, 1000);
  rs_push(4 * 16383 + 3, in.data());
  EXPECT_EQ(rs_fill, 16383);
  drain();
  EXPECT_TRUE(out.empty());
}

TEST_F(Resampler, ConstantPassesWithUnityGain) {
  for (int mode = 1; mode <= 4; ++mode) {
    start(mode);
    for (int16_t level : {int16_t(10000), int16_t(-32768), int16_t(32767)}) {
      start(mode);
      const std::vector<int16_t> in(2 * 16384 * 3, level);
      push(in, 0, 16384 * 3);
      // Past the start-up (taps before frame 0 read silence) every phase sums to 1.
      const size_t settled = static_cast<size_t>(kHalfLen[mode] / 160 + 2);
      for (size_t i = 2 * settled; i < out.size(); ++i) ASSERT_EQ(out[i], level) << mode << " " << i;
    }
  }
}

TEST_F(Resampler, StepOvershootIsClamped) {
  std::vector<int16_t> in(2 * 16384 * 2, 0);
  for (size_t i = 2 * 10000; i < in.size(); ++i) in[i] = 30000;
  push(in, 0, 16384 * 2);
  int peak = 0;
  for (int16_t v : out) peak = std::max(peak, int(v));
  // About 6.5 % above 30,000 would pass the 16-bit range.
  EXPECT_EQ(peak, 32767);

  // The overshoot of a step from the silence before frame 0, by mode. (The
  // figure depends on where the step falls on the grid: a step at input
  // frame 0 meets an output frame exactly.)
  const double overshoot[5] = {0, 0.065, 0.032, 0, 0.024};
  for (int mode : {1, 2, 4}) {
    start(mode);
    std::fill(in.begin(), in.end(), int16_t{10000});
    push(in, 0, 16384 * 2);
    peak = 0;
    for (int16_t v : out) peak = std::max(peak, int(v));
    EXPECT_NEAR(peak / 10000.0 - 1.0, overshoot[mode], 0.004) << mode;
  }
}

TEST_F(Resampler, FlushReleasesTheOpenHalfPaddedWithSilence) {
  const std::vector<int16_t> in(2 * 20000, 8000);
  push(in, 0, 20000);
  ASSERT_EQ(out.size() / 2, 15028u);
  rs_flush();
  drain();
  const size_t frames = out.size() / 2;
  EXPECT_TRUE(frames == 15028 + 15052 || frames == 15028 + 15053);
  EXPECT_EQ(out[2 * 18000], 8000);      // 19,596 input frames in
  EXPECT_EQ(out[2 * (frames - 1)], 0);  // the padding
  EXPECT_EQ(rs_fill, 20000);            // not moved
  // Right after a completed half a flush filters a half of silence that
  // still carries the end of the previous half.
  start(1);
  push(in, 0, 16384);
  rs_flush();
  drain();
  EXPECT_EQ(out[2 * 15028], 8000);
  EXPECT_EQ(out.back(), 0);
}

// At the end of the input the drain hands on exactly the output frames that
// lie inside it, each as the direct formula with silence after the last
// input frame gives it.
TEST_F(Resampler, DrainEndsTheOutputWithTheInput) {
  for (int mode : {1, 4}) {
    for (size_t frames :
         {size_t{1}, size_t{1000}, size_t{16383}, size_t{16384}, size_t{16385}, size_t{32768 + 5000}, size_t{70001}}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(frames) + " frames");
      start(mode);
      const std::vector<int16_t> in = noise(frames, 7 + static_cast<uint32_t>(frames));
      for (size_t pos = 0; pos < frames; pos += 5000) push(in, pos, std::min<size_t>(5000, frames - pos));
      rs_drain();
      drain();
      const size_t wanted = (frames * 147 + 159) / 160;
      ASSERT_EQ(out.size() / 2, wanted);
      EXPECT_EQ(rs_frames_in, static_cast<int64_t>(frames));
      EXPECT_EQ(rs_frames_out, static_cast<int64_t>(wanted));
      const DirectFilter direct(mode);
      for (size_t n : {size_t{0}, wanted / 2, wanted > 40 ? wanted - 40 : 0, wanted - 1})
        for (int ch = 0; ch < 2; ++ch) ASSERT_EQ(out[2 * n + ch], direct.at(in, static_cast<int64_t>(n), ch)) << n;
      // A second drain adds nothing.
      rs_drain();
      EXPECT_EQ(store_pcm_fill, 0);
    }
  }
  // Nothing pushed: nothing out.
  start(1);
  rs_drain();
  EXPECT_EQ(store_pcm_fill, 0);
}

// A release ahead of the half's end hands on exactly the output frames whose
// last tap the input already holds, each as the direct formula gives it, and
// the stream of frames is the one the halves alone give.
TEST_F(Resampler, ReleaseHandsOnTheComputableFramesEarly) {
  for (int mode : {1, 4}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const std::vector<int16_t> in = noise(50000, 17 + static_cast<uint32_t>(mode));
    // The halves alone.
    start(mode);
    for (size_t pos = 0; pos < 50000; pos += 1536) push(in, pos, std::min<size_t>(1536, 50000 - pos));
    rs_drain();
    drain();
    const std::vector<int16_t> halves = out;

    start(mode);
    EXPECT_FALSE(rs_release());  // nothing pushed
    EXPECT_TRUE(out.empty());
    const int64_t n = kHalfLen[mode];
    for (size_t pos = 0; pos < 50000; pos += 1536) {
      const size_t count = std::min<size_t>(1536, 50000 - pos);
      push(in, pos, count);
      const size_t before = out.size() / 2;
      const bool released = rs_release();
      drain();
      // Output frame k is computable when 160 k + N < 147 x the frames in.
      const int64_t held = 147 * static_cast<int64_t>(pos + count) - n;
      const size_t computable = held > 0 ? static_cast<size_t>((held + 159) / 160) : 0;
      ASSERT_EQ(out.size() / 2, computable) << pos;
      EXPECT_EQ(released, out.size() / 2 > before) << pos;
      // Nothing more until more input comes.
      EXPECT_FALSE(rs_release()) << pos;
    }
    rs_drain();
    drain();
    EXPECT_EQ(out, halves);
    // The drain ends the output: no silence follows it.
    EXPECT_FALSE(rs_release());
    drain();
    EXPECT_EQ(out.size(), halves.size());
    const DirectFilter direct(mode);
    const size_t frames = out.size() / 2;
    for (size_t k = 0; k < frames; k += mode == 1 ? 1 : 97)
      for (int ch = 0; ch < 2; ++ch)
        ASSERT_EQ(out[2 * k + ch], direct.at(in, static_cast<int64_t>(k), ch)) << "frame " << k << " channel " << ch;
  }
  // Modes without a filter release nothing.
  start(0);
  EXPECT_FALSE(rs_release());
}

TEST_F(Resampler, LongStreamCountersDoNotWrap) {
  const std::vector<int16_t> in = noise(16384 * 3, 5);
  push(in, 0, 16384);
  push(in, 16384, 16384);
  const std::vector<int16_t> reference_tail(out.begin() + 15028 * 2, out.end());
  // The same state far into a stream: shifted by a multiple of both the
  // ring (32,768) and 160 input frames, beyond 2^31 frames.
  start(1);
  push(in, 0, 16384);
  const int64_t shift = int64_t{163840} * 13200;
  rs_end += shift;
  rs_tap_first += shift;
  rs_tap_last += shift;
  out.clear();
  push(in, 16384, 16384);
  EXPECT_EQ(out, reference_tail);
  EXPECT_GT(rs_tap_last, int64_t{1} << 31);
}

// The SSE2 kernel sums several output frames side by side; each sum must
// keep the portable kernel's order, so the doubles are equal bit for bit,
// for every batch size and for rows one tap apart.
TEST(ResamplerKernels, Sse2SumsEqualPortableToTheBit) {
  const RsKernels* simd = rs_kernels_sse2();
  if (!simd) GTEST_SKIP() << "no SSE2";
  std::mt19937 random(21);
  std::uniform_real_distribution<double> coef(-0.2, 0.2);
  std::vector<double> ring_values(2 * 4096);
  for (double& v : ring_values) v = static_cast<double>(static_cast<int32_t>(random() % 65536) - 32768);
  const auto* ring = reinterpret_cast<const double(*)[2]>(ring_values.data());
  std::vector<double> rows(RS_BATCH * 448);
  for (double& h : rows) h = coef(random);
  for (int32_t count = 1; count <= RS_BATCH; ++count)
    for (int32_t base : {0, 1, 55, 56, 446}) {
      int32_t pos[RS_BATCH], taps[RS_BATCH];
      const double* row[RS_BATCH];
      for (int32_t i = 0; i < RS_BATCH; ++i) {
        pos[i] = static_cast<int32_t>(random() % 3000);
        taps[i] = base + static_cast<int32_t>(random() % 2);
        if (taps[i] > 448) taps[i] = 448;
        row[i] = rows.data() + 448 * i;
      }
      double want[RS_BATCH][2] = {}, got[RS_BATCH][2] = {};
      rs_kernels_portable().dot(ring, pos, row, taps, count, want);
      simd->dot(ring, pos, row, taps, count, got);
      EXPECT_EQ(std::memcmp(want, got, sizeof want), 0) << count << " " << base;
    }
}

// The filter's calls hold up to 294 consecutive output frames, of which
// frame i and frame i + 147 share their row and taps and lie 160 input
// frames apart. The SIMD family must equal the portable kernel bit for bit for whole calls, for
// counts that leave frames without a partner, for partners the filter would
// not make (moved, another row, a tap more), for frames spread wider than
// the filter spreads them, and for rows of every length.
TEST(ResamplerKernels, SimdSumsEqualPortableForWholeCalls) {
  std::vector<std::pair<const char*, const RsKernels*>> families = {{"sse2", rs_kernels_sse2()}};
  std::mt19937 random(5);
  std::uniform_real_distribution<double> coef(-0.2, 0.2);
  std::vector<double> ring_values(2 * 4096);
  for (double& v : ring_values) v = static_cast<double>(static_cast<int32_t>(random() % 65536) - 32768);
  const auto* ring = reinterpret_cast<const double(*)[2]>(ring_values.data());
  std::vector<double> rows(RS_PHASES * RS_ROW);
  for (double& h : rows) h = coef(random);
  enum Variant { kFilter, kMoved, kOtherRow, kLonger, kSpread };
  int compared = 0;
  for (int32_t count : {1, 7, 8, 9, 146, 147, 148, 200, 293, 294}) {
    for (int32_t base : {0, 1, 55, 167, 446}) {
      for (Variant variant : {kFilter, kMoved, kOtherRow, kLonger, kSpread}) {
        int32_t pos[RS_GROUP], taps[RS_GROUP];
        const double* row[RS_GROUP];
        const int32_t first = static_cast<int32_t>(random() % 400);
        for (int32_t i = 0; i < count; ++i) {
          const int32_t phase = (i * 13) % RS_PHASES;
          // Within a call the first taps advance by 160/147 input frames.
          pos[i] = first + (variant == kSpread ? 3 * (i % RS_PHASES) + (i / RS_PHASES) * RS_PHASE_SPAN
                                               : static_cast<int32_t>(int64_t{i} * RS_GRID_OUT / RS_GRID_IN));
          taps[i] = std::min(base + phase % 2, int32_t{RS_ROW});
          row[i] = rows.data() + phase * RS_ROW;
        }
        for (int32_t i = RS_PHASES; i < count; i += 37) {
          if (variant == kMoved) pos[i] += 1;
          if (variant == kOtherRow) row[i] = rows.data() + ((i * 13 + 1) % RS_PHASES) * RS_ROW;
          if (variant == kLonger) taps[i] = std::min(taps[i] + 1, int32_t{RS_ROW});
        }
        double want[RS_GROUP][2] = {};
        rs_kernels_portable().dot(ring, pos, row, taps, count, want);
        for (const auto& [name, family] : families) {
          if (!family) continue;
          double got[RS_GROUP][2] = {};
          family->dot(ring, pos, row, taps, count, got);
          ASSERT_EQ(std::memcmp(want, got, sizeof want), 0)
              << name << ": count " << count << ", taps " << base << ", variant " << variant;
          ++compared;
        }
      }
    }
  }
  if (compared == 0) GTEST_SKIP() << "no SIMD kernels";
}

// The sums become 16-bit samples in the kernels too: clamped, rounded to the
// nearest integer with halves to even, for every count (the SIMD families
// convert four frames at a time and leave the rest to the portable code).
TEST(ResamplerKernels, SimdPcmEqualsPortable) {
  std::vector<double> values = {0.0,      -0.0,     0.5,     -0.5,    1.5,      -1.5,     2.5,
                                -2.5,     32766.5,  32767.0, 32767.5, 32768.0,  -32767.5, -32768.0,
                                -32768.5, -32769.0, 1e12,    -1e12,   40000.25, -40000.75};
  for (double v : {0.5, 1.5, 1000.5, -1000.5, 32766.5})
    values.insert(values.end(), {std::nextafter(v, 0.0), std::nextafter(v, 1e9), std::nextafter(-v, 0.0)});
  std::mt19937 random(9);
  std::uniform_real_distribution<double> any(-40000.0, 40000.0);
  while (values.size() < 2 * RS_GROUP)
    values.push_back(std::floor(any(random)) + (random() % 2 ? 0.5 : any(random) / 1e5));
  const auto* sums = reinterpret_cast<const double(*)[2]>(values.data());
  for (const RsKernels* family : {rs_kernels_sse2()}) {
    if (!family) continue;
    for (int32_t count : {1, 2, 3, 4, 5, 7, 8, 9, 293, 294}) {
      std::vector<int16_t> want(2 * RS_GROUP + 2, 0x5555), got(2 * RS_GROUP + 2, 0x5555);
      rs_kernels_portable().pcm(sums, count, want.data());
      family->pcm(sums, count, got.data());
      EXPECT_EQ(want, got) << "count " << count;
    }
  }
  // The portable conversion itself: halves to even, clamped.
  int16_t out[6];
  const double edge[3][2] = {{2.5, -2.5}, {32767.5, -32768.5}, {1e12, -0.4}};
  rs_kernels_portable().pcm(edge, 3, out);
  EXPECT_EQ(std::vector<int16_t>(out, out + 6), std::vector<int16_t>({2, -2, 32767, -32768, 32767, 0}));
}

// ---------------------------------------------------------------- spectrum

void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2.0 * M_PI / static_cast<double>(len);
    for (size_t i = 0; i < n; i += len)
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
  }
}

double bessel_i0(double x) {
  double sum = 1.0, u = x / 2.0;
  for (int m = 2; u > 1e-20; ++m) {
    sum += u * u;
    u = u * x / (2.0 * m);
  }
  return sum;
}

TEST_F(Resampler, SineComesOutCleanAt44100) {
  for (int mode = 1; mode <= 4; ++mode) {
    start(mode);
    const size_t in_frames = 16384 * 3;
    std::vector<int16_t> in(2 * in_frames);
    for (size_t j = 0; j < in_frames; ++j) {
      const double v = 16384.0 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(j) / 48000.0);
      in[2 * j] = in[2 * j + 1] = static_cast<int16_t>(std::lround(v));
    }
    push(in, 0, in_frames);
    const size_t n = 32768, skip = 1000;
    ASSERT_GE(out.size() / 2, skip + n);
    // Kaiser window (beta 20: side lobes far below the figure measured).
    std::vector<std::complex<double>> spectrum(n);
    const double i0_beta = bessel_i0(20.0);
    for (size_t i = 0; i < n; ++i) {
      const double r = 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1.0;
      const double w = bessel_i0(20.0 * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0_beta;
      spectrum[i] = w * out[2 * (skip + i)];
    }
    fft(spectrum);
    const double bin_hz = 44100.0 / static_cast<double>(n);
    size_t peak_bin = 0;
    for (size_t i = 1; i < n / 2; ++i)
      if (std::abs(spectrum[i]) > std::abs(spectrum[peak_bin])) peak_bin = i;
    EXPECT_NEAR(static_cast<double>(peak_bin) * bin_hz, 1000.0, 2 * bin_hz);
    const double peak = std::abs(spectrum[peak_bin]);
    double worst = 0.0;
    for (size_t i = 0; i < n / 2; ++i) {
      if (i + 40 > peak_bin && i < peak_bin + 40) continue;  // the tone's own main lobe
      worst = std::max(worst, std::abs(spectrum[i]));
    }
    const double db = 20.0 * std::log10(worst / peak);
    std::printf("mode %d: largest product outside 1 kHz at %.1f dB\n", mode, db);
    EXPECT_LT(db, -90.0) << mode;
  }
}

}  // namespace
