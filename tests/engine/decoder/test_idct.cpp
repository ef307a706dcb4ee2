// Inverse DCTs: accuracy by the IEEE Std 1180-1990 procedure, the documented
// results of each mode on small blocks, range limits on damaged input, and
// bit identity of the SSE2 fixed-point kernel with its portable twin.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/decoder/idct.h"
#include "engine/decoder/m2v_motion.h"
#include "engine/decoder/session.h"
#include "engine/decoder/x86/lanes.h"
#include "support/kernel_buffers.h"

namespace {

using Transform = void (*)(int16_t*);

struct Mode {
  const char* name;
  Transform run;
};
const Mode kModes[] = {{"1 fixed (mmx)", m2v_idct_mmx},
                       {"2 fixed (sse)", m2v_idct_sse},
                       {"3 fast float", m2v_idct_fast},
                       {"4 reference", m2v_idct_reference}};

class IdctTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m2v_idct_fast_init();
    m2v_idct_reference_init();
  }
};

// Independent double-precision basis, written from ISO/IEC 13818-2 Annex A.
double basis(int k, int n) { return (k == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * n + 1) * k * M_PI / 16.0); }

// The random generator of IEEE Std 1180, with its 32-bit arithmetic.
class Ieee1180Random {
 public:
  int32_t Next(int32_t lo, int32_t hi) {
    state_ = state_ * 1103515245u + 12345u;
    const int32_t i = static_cast<int32_t>(state_ & 0x7ffffffeu);
    double x = static_cast<double>(i) / static_cast<double>(0x7fffffff);
    x *= lo + hi + 1;
    return static_cast<int32_t>(x) - lo;
  }

 private:
  uint32_t state_ = 1;
};

struct Ieee1180Result {
  int peak_error = 0;
  double peak_mse = 0, overall_mse = 0, peak_mean = 0, overall_mean = 0;
  bool Meets() const {
    return peak_error <= 1 && peak_mse <= 0.06 && overall_mse <= 0.02 && peak_mean <= 0.015 && overall_mean <= 0.0015;
  }
};

// Separable 8-point transform of an 8x8 block of doubles with the basis
// B[k][n] = basis(k, n): forward F = B f B^T, inverse f = B^T F B.
void Separable(const double in[64], double out[64], bool forward) {
  double tmp[64];
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      double s = 0;
      for (int k = 0; k < 8; ++k) s += (forward ? basis(j, k) : basis(k, j)) * in[8 * i + k];
      tmp[8 * i + j] = s;
    }
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      double s = 0;
      for (int k = 0; k < 8; ++k) s += (forward ? basis(i, k) : basis(k, i)) * tmp[8 * k + j];
      out[8 * i + j] = s;
    }
}

// The material of one run of the procedure: `blocks` random blocks of
// samples in [-lo, hi] (negated with `sign` -1), forward DCT rounded and
// clipped to -2048..2047, and the double-precision inverse of those
// coefficients rounded and clipped to -256..255.
struct Ieee1180Run {
  std::vector<int16_t> coef, ref;
  Ieee1180Run(int lo, int hi, int sign, int blocks) : coef(64 * blocks), ref(64 * blocks) {
    Ieee1180Random rnd;
    for (int b = 0; b < blocks; ++b) {
      double f[64], c[64], r[64];
      for (int i = 0; i < 64; ++i) f[i] = sign * rnd.Next(lo, hi);
      Separable(f, c, true);
      for (int i = 0; i < 64; ++i) {
        c[i] = std::fmax(-2048, std::fmin(2047, std::floor(c[i] + 0.5)));
        coef[64 * b + i] = static_cast<int16_t>(c[i]);
      }
      Separable(c, r, false);
      for (int i = 0; i < 64; ++i)
        ref[64 * b + i] = static_cast<int16_t>(std::fmax(-256, std::fmin(255, std::floor(r[i] + 0.5))));
    }
  }
  Ieee1180Result Measure(Transform t) const {
    const int blocks = static_cast<int>(coef.size() / 64);
    double sum_err[64] = {}, sum_sq[64] = {};
    Ieee1180Result r;
    for (int b = 0; b < blocks; ++b) {
      int16_t block[64];
      std::memcpy(block, &coef[64 * b], sizeof block);
      t(block);
      for (int i = 0; i < 64; ++i) {
        // The procedure compares outputs clipped to -256..255 (the fixed-point
        // transform leaves that to the block writer).
        const int out = std::max(-256, std::min(255, int{block[i]}));
        const int e = out - ref[64 * b + i];
        r.peak_error = std::max(r.peak_error, std::abs(e));
        sum_err[i] += e;
        sum_sq[i] += e * e;
      }
    }
    double all_err = 0, all_sq = 0;
    for (int i = 0; i < 64; ++i) {
      r.peak_mse = std::max(r.peak_mse, sum_sq[i] / blocks);
      r.peak_mean = std::max(r.peak_mean, std::fabs(sum_err[i]) / blocks);
      all_err += sum_err[i];
      all_sq += sum_sq[i];
    }
    r.overall_mse = all_sq / (64.0 * blocks);
    r.overall_mean = std::fabs(all_err) / (64.0 * blocks);
    return r;
  }
};

// IEEE Std 1180-1990: 10,000 blocks for each range and sign. Every mode's
// figures are printed, and every mode must meet the limits
// (peak error 1, peak / overall mean square error 0.06 / 0.02, peak / overall
// mean error 0.015 / 0.0015).
TEST_F(IdctTest, Ieee1180AccuracyOfEveryMode) {
  struct Range {
    int lo, hi;
  } const ranges[] = {{256, 255}, {5, 5}, {300, 300}};
  bool meets[4] = {true, true, true, true};
  std::printf("%-15s %-18s %5s %9s %9s %9s %9s\n", "mode", "range", "peak", "pmse", "omse", "pme", "ome");
  for (const Range& range : ranges)
    for (int sign : {1, -1}) {
      const Ieee1180Run run(range.lo, range.hi, sign, 10000);
      for (int m = 0; m < 4; ++m) {
        const Ieee1180Result r = run.Measure(kModes[m].run);
        char label[32];
        std::snprintf(label, sizeof label, "%s%d..%d", sign < 0 ? "negated " : "", -range.lo, range.hi);
        std::printf("%-15s %-18s %5d %9.6f %9.6f %9.6f %9.6f%s\n", kModes[m].name, label, r.peak_error, r.peak_mse,
                    r.overall_mse, r.peak_mean, r.overall_mean, r.Meets() ? "" : "  (beyond limits)");
        meets[m] = meets[m] && r.Meets();
      }
    }
  for (int m = 0; m < 4; ++m) EXPECT_TRUE(meets[m]) << kModes[m].name << " beyond the IEEE 1180 limits";
}

TEST_F(IdctTest, ZeroBlockGivesZeroInEveryMode) {
  for (const Mode& mode : kModes) {
    int16_t block[64] = {};
    mode.run(block);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0) << mode.name << " at " << i;
  }
}

TEST_F(IdctTest, DcOnlyBlock80GivesTenEverywhere) {
  for (const Mode& mode : kModes) {
    int16_t block[64] = {80};
    mode.run(block);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 10) << mode.name << " at " << i;
  }
}

TEST_F(IdctTest, FixedPointRowsOfDcAndFirstHorizontalFrequency) {
  const int16_t expected[8] = {27, 25, 20, 13, 7, 0, -5, -7};
  for (Transform t : {m2v_idct_mmx, m2v_idct_sse}) {
    int16_t block[64] = {80, 100};
    t(block);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(block[8 * y + x], expected[x]) << y << "," << x;
  }
}

TEST_F(IdctTest, HalfValueRoundsByMode) {
  // Coefficient 0 = 4 is exactly 0.5 everywhere: the reference rounds up,
  // the fast transform rounds to even, the fixed point gives a mixture.
  int16_t ref[64] = {4}, fast[64] = {4}, fixed[64] = {4};
  m2v_idct_reference(ref);
  m2v_idct_fast(fast);
  m2v_idct_mmx(fixed);
  int ones = 0;
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(ref[i], 1);
    EXPECT_EQ(fast[i], 0);
    ASSERT_TRUE(fixed[i] == 0 || fixed[i] == 1);
    ones += fixed[i];
  }
  EXPECT_GT(ones, 0);
  EXPECT_LT(ones, 64);
}

TEST_F(IdctTest, LoneLastCoefficientIsClearedByFloatModes) {
  for (Transform t : {m2v_idct_fast, m2v_idct_reference}) {
    int16_t block[64] = {};
    block[63] = 1;
    t(block);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0) << i;
  }
}

TEST_F(IdctTest, FloatModesStayInRangeOnDamagedCoefficients) {
  // Coefficients far beyond anything a valid stream produces push the fast
  // transform's rounded results way past its clip table.
  sylvo_test::KernelRandom rnd(7);
  for (int trial = 0; trial < 2000; ++trial) {
    int16_t a[64], b[64];
    for (int i = 0; i < 64; ++i) {
      const int pick = rnd.Int(0, 3);
      a[i] = static_cast<int16_t>(pick == 0 ? 32767 : pick == 1 ? -32768 : rnd.Int(-32768, 32767));
    }
    std::memcpy(b, a, sizeof a);
    m2v_idct_fast(a);
    m2v_idct_reference(b);
    for (int i = 0; i < 64; ++i) {
      ASSERT_GE(a[i], -256);
      ASSERT_LE(a[i], 255);
      ASSERT_GE(b[i], -256);
      ASSERT_LE(b[i], 255);
    }
  }
}

TEST_F(IdctTest, FastAgreesWithReferenceWithinOne) {
  sylvo_test::KernelRandom rnd(3);
  for (int trial = 0; trial < 5000; ++trial) {
    int16_t a[64] = {}, b[64];
    const int count = rnd.Int(1, 12);
    for (int k = 0; k < count; ++k) a[rnd.Int(0, 63)] = static_cast<int16_t>(rnd.Int(-600, 600));
    std::memcpy(b, a, sizeof a);
    m2v_idct_fast(a);
    m2v_idct_reference(b);
    for (int i = 0; i < 64; ++i) ASSERT_LE(std::abs(a[i] - b[i]), 1) << trial << " at " << i;
  }
}

TEST_F(IdctTest, RowWeightsFollowTheirFormula) {
  const int g_of_group[4] = {4, 1, 2, 3};
  for (int group = 0; group < 4; ++group) {
    const double sg = g_of_group[group] == 4 ? 1.0 : std::sqrt(2.0) * std::cos(g_of_group[group] * M_PI / 16);
    for (int k = 0; k < 8; ++k)
      for (int j = 0; j < 8; ++j) {
        const double ck = k == 0 ? 1.0 : std::sqrt(2.0);
        const long w = std::lround(16384 * sg * ck * std::cos((2 * j + 1) * k * M_PI / 16));
        ASSERT_EQ(m2v_idct_row_weights[group][k][j], w) << group << "," << k << "," << j;
      }
  }
  EXPECT_EQ(m2v_idct_row_weights[0][2][0], 21407);
  EXPECT_EQ(m2v_idct_row_weights[1][2][0], 29692);
  EXPECT_EQ(m2v_idct_row_weights[1][0][0], 22725);
}

// The DC-only short form against the whole fixed-point transform (both
// kernels) for every value of coefficient 0.
TEST_F(IdctTest, FixedDcShortFormMatchesTheTransformForEveryDc) {
  const M2vIdctKernels* kernels[2] = {&m2v_idct_kernels_portable(), m2v_idct_kernels_sse2()};
  for (const M2vIdctKernels* k : kernels) {
    if (!k) continue;
    for (int32_t dc = -32768; dc <= 32767; ++dc) {
      alignas(16) int16_t full[64] = {}, dc_form[64] = {};
      full[0] = dc_form[0] = static_cast<int16_t>(dc);
      k->fixed(full);
      m2v_idct_fixed_dc(dc_form);
      ASSERT_EQ(std::memcmp(full, dc_form, sizeof(full)), 0) << "dc " << dc;
    }
  }
}

// The short form for blocks ending in zero rows: a lone coefficient at every
// position (its row the last), with values up to the extremes, and random
// blocks of 1..8 leading rows; the portable full transform is the judge of
// both kernel families.
TEST_F(IdctTest, ZeroRowShortFormMatchesTheTransform) {
  const M2vIdctKernels& portable = m2v_idct_kernels_portable();
  const M2vIdctKernels* kernels[2] = {&portable, m2v_idct_kernels_sse2()};
  const int16_t values[] = {1, -1, 5, -300, 2047, -2048, 32767, -32768};
  sylvo_test::KernelRandom rnd(7);
  for (const M2vIdctKernels* k : kernels) {
    if (!k) continue;
    for (int pos = 0; pos < 64; ++pos)
      for (int16_t value : values)
        for (int rows = pos / 8 + 1; rows <= 8; ++rows) {
          alignas(16) int16_t full[64] = {}, short_form[64] = {};
          full[pos] = short_form[pos] = value;
          portable.fixed(full);
          k->fixed_rows(short_form, rows);
          ASSERT_EQ(std::memcmp(full, short_form, sizeof(full)), 0)
              << "pos " << pos << " value " << value << " rows " << rows;
        }
    for (int trial = 0; trial < 20000; ++trial) {
      const int rows = 1 + trial % 8;
      alignas(16) int16_t full[64] = {}, short_form[64] = {};
      for (int i = 0; i < 8 * rows; ++i)
        full[i] = short_form[i] = static_cast<int16_t>(trial % 3 ? rnd.Int(-400, 400) : rnd.Int(-32768, 32767));
      portable.fixed(full);
      k->fixed_rows(short_form, rows);
      ASSERT_EQ(std::memcmp(full, short_form, sizeof(full)), 0) << "trial " << trial;
    }
  }
  // The public entry runs the active family.
  alignas(16) int16_t full[64] = {}, short_form[64] = {};
  full[9] = short_form[9] = 77;
  m2v_idct_mmx(full);
  m2v_idct_fixed_rows(short_form, 2);
  EXPECT_EQ(std::memcmp(full, short_form, sizeof(full)), 0);
}

// The fixed-point transform's lanes: SSE2 against the portable twin, on
// typical coefficient blocks and on blocks of extreme values that drive every
// saturation and the multiply-add wrap.
TEST_F(IdctTest, Sse2FixedPointIsBitIdenticalToPortable) {
  const M2vIdctKernels* simd = m2v_idct_kernels_sse2();
  if (!simd) GTEST_SKIP() << "no SSE2 on this processor";
  const M2vIdctKernels& portable = m2v_idct_kernels_portable();
  ASSERT_NE(simd->fixed, portable.fixed);
  sylvo_test::GuardedBuffer a(128), b(128), before(128, true);
  sylvo_test::KernelRandom rnd(99);
  for (int trial = 0; trial < 100000; ++trial) {
    int16_t* x = a.as<int16_t>();
    const int kind = trial % 4;
    for (int i = 0; i < 64; ++i) {
      int v;
      if (kind == 0) v = rnd.Int(-2048, 2047);
      else if (kind == 1) v = rnd.Int(0, 7) == 0 ? rnd.Int(-300, 300) : 0;
      else if (kind == 2) v = rnd.Int(0, 1) ? (rnd.Int(0, 1) ? 32767 : -32768) : rnd.Int(-32768, 32767);
      else v = rnd.Int(-32768, 32767);
      x[i] = static_cast<int16_t>(v);
    }
    std::memcpy(b.data(), a.data(), 128);
    std::memcpy(before.data(), a.data(), 128);
    portable.fixed(a.as<int16_t>());
    simd->fixed(b.as<int16_t>());
    simd->fixed(before.as<int16_t>());
    ASSERT_EQ(std::memcmp(a.data(), b.data(), 128), 0) << "trial " << trial;
    ASSERT_EQ(std::memcmp(a.data(), before.data(), 128), 0) << "trial " << trial;
  }
}

// The write forms of the fixed-point transform (both kernel families)
// against the portable transform followed by the portable block writer:
// every row count, coefficient blocks from typical to extreme (so that the
// writes saturate both ways), predictions of random, black and white
// samples, line steps of frame and field layouts; nothing outside the 8 x 8
// destination is touched and the coefficients stay as they were.
TEST_F(IdctTest, WriteFormsMatchTransformThenWrite) {
  const M2vIdctKernels& portable = m2v_idct_kernels_portable();
  const M2vMotionKernels& writer = m2v_motion_kernels_portable();
  const M2vIdctKernels* kernels[2] = {&portable, m2v_idct_kernels_sse2()};
  sylvo_test::KernelRandom rnd(23);
  // Destinations end at a guard page: one per line step.
  const int strides[] = {8, 37, 720, 1440};
  std::vector<std::unique_ptr<sylvo_test::GuardedBuffer>> wants, gots;
  for (int stride : strides) {
    wants.push_back(std::make_unique<sylvo_test::GuardedBuffer>(7 * size_t(stride) + 8));
    gots.push_back(std::make_unique<sylvo_test::GuardedBuffer>(7 * size_t(stride) + 8));
  }
  sylvo_test::GuardedBuffer block(128);
  for (const M2vIdctKernels* k : kernels) {
    if (!k) continue;
    for (int trial = 0; trial < 24000; ++trial) {
      const int rows = 1 + trial % 8;
      const bool add = (trial / 8) % 2;
      const int kind = (trial / 16) % 5;
      const int prediction = (trial / 80) % 3;  // random, 0, 255
      const int which = (trial / 3) % 4;
      const int stride = strides[which];
      const size_t size = 7 * size_t(stride) + 8;
      sylvo_test::GuardedBuffer &want = *wants[which], &got = *gots[which];
      int16_t* c = block.as<int16_t>();
      for (int i = 0; i < 64; ++i) {
        int v = 0;
        if (i < 8 * rows) {
          if (kind == 0) v = rnd.Int(-400, 400);
          else if (kind == 1) v = rnd.Int(0, 5) == 0 ? rnd.Int(-60, 60) : 0;
          else if (kind == 2) v = rnd.Int(0, 1) ? (rnd.Int(0, 1) ? 32767 : -32768) : rnd.Int(-32768, 32767);
          else if (kind == 3) v = i == 0 ? (rnd.Int(0, 1) ? 2040 : -2040) : rnd.Int(-20, 20);
          else v = rnd.Int(-2048, 2047);
        }
        c[i] = static_cast<int16_t>(v);
      }
      if (prediction == 0) rnd.Bytes(want.data(), size);
      else std::memset(want.data(), prediction == 1 ? 0 : 255, size);
      std::memcpy(got.data(), want.data(), size);
      alignas(16) int16_t reference[64], kept[64];
      std::memcpy(reference, c, sizeof reference);
      std::memcpy(kept, c, sizeof kept);
      portable.fixed(reference);
      (add ? writer.add_block : writer.put_block)(want.data(), stride, reference);
      (add ? k->add_rows : k->put_rows)(c, rows, got.data(), stride);
      ASSERT_EQ(std::memcmp(want.data(), got.data(), size), 0)
          << "trial " << trial << " rows " << rows << " add " << add << " kind " << kind;
      ASSERT_EQ(std::memcmp(c, kept, sizeof kept), 0) << "trial " << trial;
    }
  }
}

// The DC-only write forms for every value of coefficient 0, put and added to
// random, black and white predictions, against the DC short form followed by
// the portable block writer.
TEST_F(IdctTest, DcWriteFormsMatchTransformThenWriteForEveryDc) {
  const M2vMotionKernels& writer = m2v_motion_kernels_portable();
  const M2vIdctKernels* kernels[2] = {&m2v_idct_kernels_portable(), m2v_idct_kernels_sse2()};
  sylvo_test::KernelRandom rnd(5);
  const int stride = 24;
  const size_t size = 7 * stride + 8;
  sylvo_test::GuardedBuffer want(size), got(size);
  for (const M2vIdctKernels* k : kernels) {
    if (!k) continue;
    for (int32_t dc = -32768; dc <= 32767; ++dc)
      for (int add = 0; add < 2; ++add) {
        const int prediction = (dc & 3) % 3;
        if (prediction == 0) rnd.Bytes(want.data(), size);
        else std::memset(want.data(), prediction == 1 ? 0 : 255, size);
        std::memcpy(got.data(), want.data(), size);
        alignas(16) int16_t reference[64] = {static_cast<int16_t>(dc)};
        m2v_idct_fixed_dc(reference);
        (add ? writer.add_block : writer.put_block)(want.data(), stride, reference);
        (add ? k->add_dc : k->put_dc)(static_cast<int16_t>(dc), got.data(), stride);
        ASSERT_EQ(std::memcmp(want.data(), got.data(), size), 0) << "dc " << dc << " add " << add;
      }
  }
}

}  // namespace

namespace {

TEST(IdctSetting, UserSettingMapsToMode) {
  struct Case {
    int32_t setting, mode;
  } const cases[] = {{0, 1}, {1, 4}, {2, 3}, {3, -1}, {4, 2}, {5, 1}, {-1, 1}, {1000, 1}};
  for (const Case& c : cases) EXPECT_EQ(dec_idct_mode_for_setting(c.setting), c.mode) << c.setting;
  EXPECT_EQ(dec_idct_mode, 1);  // the default before any open
}

}  // namespace
