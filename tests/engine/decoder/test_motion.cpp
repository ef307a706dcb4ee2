// Motion compensation: the 32 prediction kernels against the half-sample
// formulas of ISO/IEC 13818-2 7.6.4 / 7.6.7, SSE2 against portable, whole
// macroblock predictions against a direct model of the standard (frame,
// field, 16x8, dual prime, bidirectional, 4:2:2), vectors beyond the planes,
// the block writer's layouts and the reconstruction's IDCT choice.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/decoder/idct.h"
#include "engine/decoder/m2v.h"
#include "engine/decoder/m2v_motion.h"
#include "engine/decoder/session.h"
#include "support/kernel_buffers.h"

namespace {

using sylvo_test::GuardedBuffer;
using sylvo_test::KernelRandom;

// The standard's prediction sample from the four neighbours.
int StandardPel(int s, int s1, int sv, int sd, bool hx, bool vy) {
  if (hx && vy) return (s + s1 + sv + sd + 2) / 4;
  if (hx) return (s + s1 + 1) / 2;
  if (vy) return (s + sv + 1) / 2;
  return s;
}
int Up(int a, int b) { return (a + b + 1) >> 1; }
int RoundUpPel(int s, int s1, int sv, int sd, bool hx, bool vy) {
  if (hx && vy) return Up(Up(s, s1), Up(sv, sd));
  if (hx) return Up(s, s1);
  if (vy) return Up(s, sv);
  return s;
}

struct KernelCase {
  int width_index, kase;
  bool round_up;
};

// Runs one kernel on random material in buffers that end exactly where the
// kernel may stop reading / writing, and checks every sample.
void CheckKernel(M2vPredictKernel kernel, M2vPredictKernel twin, const KernelCase& c, KernelRandom& rnd) {
  const int width = c.width_index == 0 ? 16 : 8;
  const bool hx = c.kase & 2, vy = c.kase & 1, avg = c.kase & 4;
  for (int trial = 0; trial < 40; ++trial) {
    const int stride = width + rnd.Int(1, 24);
    const bool interlaced = rnd.Int(0, 1);
    const int lx = interlaced ? 2 * stride : stride;
    const int lx2 = interlaced || rnd.Int(0, 1) ? 2 * stride : stride;
    const int h = rnd.Int(0, 1) ? 16 : 8;
    const size_t src_size = size_t(h - 1) * lx2 + (vy ? lx : 0) + width + (hx ? 1 : 0);
    const size_t dst_size = size_t(h - 1) * lx2 + width;
    GuardedBuffer src(src_size), dst(dst_size), dst2(dst_size), src_front(src_size, true);
    rnd.Bytes(src.data(), src_size);
    rnd.Bytes(dst.data(), dst_size);
    std::memcpy(dst2.data(), dst.data(), dst_size);
    std::memcpy(src_front.data(), src.data(), src_size);
    std::vector<uint8_t> before(dst.data(), dst.data() + dst_size);
    kernel(dst.data(), src.data(), lx, lx2, h);
    twin(dst2.data(), src_front.data(), lx, lx2, h);
    ASSERT_EQ(std::memcmp(dst.data(), dst2.data(), dst_size), 0) << "twin differs";
    for (int line = 0; line < h; ++line)
      for (int i = 0; i < width; ++i) {
        const uint8_t* s = src.data() + line * lx2 + i;
        const int a = s[0], b = hx ? s[1] : 0, v = vy ? s[lx] : 0, e = hx && vy ? s[lx + 1] : 0;
        const int d = before[line * lx2 + i];
        const int standard = StandardPel(a, b, v, e, hx, vy);
        const int expect_std = avg ? (d + standard + 1) / 2 : standard;
        const int up = RoundUpPel(a, b, v, e, hx, vy);
        const int expect = c.round_up ? (avg ? Up(d, up) : up) : expect_std;
        const int got = dst.data()[line * lx2 + i];
        ASSERT_EQ(got, expect) << "line " << line << " sample " << i;
        // The rounding-up set strays from the standard only with both halves.
        if (c.round_up) {
          if ((c.kase & 3) != 3) {
            ASSERT_EQ(got, expect_std);
          }
          ASSERT_TRUE(got == expect_std || got == expect_std + 1);
        }
      }
    // Samples between the predicted lines are left alone.
    for (int line = 0; line + 1 < h; ++line)
      for (int i = width; i < lx2; ++i) ASSERT_EQ(dst.data()[line * lx2 + i], before[line * lx2 + i]);
  }
}

TEST(MotionKernels, EveryKernelAgainstTheStandardAndItsTwin) {
  const M2vMotionKernels& portable = m2v_motion_kernels_portable();
  const M2vMotionKernels* simd = m2v_motion_kernels_sse2();
  KernelRandom rnd(5);
  for (int w = 0; w < 2; ++w)
    for (int kase = 0; kase < 8; ++kase)
      for (bool round_up : {false, true}) {
        SCOPED_TRACE(testing::Message() << "width " << (w ? 8 : 16) << " case " << kase
                                        << (round_up ? " round-up" : " exact"));
        const KernelCase c{w, kase, round_up};
        M2vPredictKernel p = round_up ? portable.round_up[w][kase] : portable.exact[w][kase];
        M2vPredictKernel s = p;
        if (simd) s = round_up ? simd->round_up[w][kase] : simd->exact[w][kase];
        CheckKernel(p, s, c, rnd);
        CheckKernel(s, p, c, rnd);
      }
}

TEST(MotionKernels, BothHalvesExampleDiffersBetweenTheSets) {
  // s = 0, s1 = 0, sv = 0, sd = 1: rounding up gives 1, the standard 0.
  for (const M2vMotionKernels* k : {&m2v_motion_kernels_portable(), m2v_motion_kernels_sse2()}) {
    if (!k) continue;
    uint8_t src[2 * 32] = {}, up[32] = {}, exact[32] = {};
    for (int i = 0; i < 17; ++i) src[16 + i] = static_cast<uint8_t>(i & 1);
    k->round_up[0][3](up, src, 16, 16, 1);
    k->exact[0][3](exact, src, 16, 16, 1);
    EXPECT_EQ(up[0], 1);
    EXPECT_EQ(exact[0], 0);
  }
}

TEST(MotionKernels, BlockWritersClipAndMatchTheirTwins) {
  const M2vMotionKernels& portable = m2v_motion_kernels_portable();
  const M2vMotionKernels* simd = m2v_motion_kernels_sse2();
  KernelRandom rnd(11);
  for (int trial = 0; trial < 2000; ++trial) {
    const int stride = 8 + rnd.Int(0, 40);
    const size_t size = 7 * stride + 8;
    GuardedBuffer a(size), b(size);
    rnd.Bytes(a.data(), size);
    std::memcpy(b.data(), a.data(), size);
    std::vector<uint8_t> before(a.data(), a.data() + size);
    int16_t block[64];
    for (int16_t& c : block) c = static_cast<int16_t>(trial % 3 == 0 ? rnd.Int(-32768, 32767) : rnd.Int(-300, 300));
    const bool add = trial & 1;
    (add ? portable.add_block : portable.put_block)(a.data(), stride, block);
    if (simd) (add ? simd->add_block : simd->put_block)(b.data(), stride, block);
    else (add ? portable.add_block : portable.put_block)(b.data(), stride, block);
    ASSERT_EQ(std::memcmp(a.data(), b.data(), size), 0) << trial;
    for (int line = 0; line < 8; ++line)
      for (int i = 0; i < 8; ++i) {
        const int base = add ? before[line * stride + i] : 128;
        const int want = std::max(0, std::min(255, base + block[8 * line + i]));
        ASSERT_EQ(a.data()[line * stride + i], want);
      }
  }
}

TEST(MotionVectors, DualPrimeVectors) {
  int32_t DMV[2][2];
  const int32_t dmv[2] = {1, -1};
  m2v_state.picture_structure = M2V_FRAME_PICTURE;
  m2v_state.top_field_first = 1;
  m2v_dual_prime_vectors(DMV, dmv, 5, 3);
  EXPECT_EQ(DMV[0][0], 4);
  EXPECT_EQ(DMV[0][1], 0);
  EXPECT_EQ(DMV[1][0], 9);
  EXPECT_EQ(DMV[1][1], 5);
  m2v_state.top_field_first = 0;
  m2v_dual_prime_vectors(DMV, dmv, -5, -3);
  // Halves round away from zero: three(-5) = -8, three(-3) = -5,
  // half(-5) = -3, half(-3) = -2.
  EXPECT_EQ(DMV[0][0], -7);
  EXPECT_EQ(DMV[0][1], -7);
  EXPECT_EQ(DMV[1][0], -2);
  EXPECT_EQ(DMV[1][1], -2);
  m2v_state.picture_structure = M2V_BOTTOM_FIELD;
  m2v_dual_prime_vectors(DMV, dmv, 4, -4);
  EXPECT_EQ(DMV[0][0], 3);
  EXPECT_EQ(DMV[0][1], -2);
  m2v_state.picture_structure = M2V_TOP_FIELD;
  m2v_dual_prime_vectors(DMV, dmv, 4, -4);
  EXPECT_EQ(DMV[0][1], -4);
}

// ---------------------------------------------------------------------------
// Whole macroblocks on small pictures with guarded planes.

constexpr int W = 64, H = 64;

struct Store {
  std::unique_ptr<GuardedBuffer> plane[3];
  uint8_t* p[3];
  Store(int cw, int ch) {
    plane[0] = std::make_unique<GuardedBuffer>(W * H);
    plane[1] = std::make_unique<GuardedBuffer>(size_t(cw) * ch);
    plane[2] = std::make_unique<GuardedBuffer>(size_t(cw) * ch);
    for (int c = 0; c < 3; ++c) p[c] = plane[c]->data();
  }
  void Random(KernelRandom& rnd) {
    for (auto& b : plane) rnd.Bytes(b->data(), b->size());
  }
};

// Direct model of one prediction block from a reference plane: field parity
// -1 for frame lines, else field lines of that parity; (x, y) and the block in
// the lines of that addressing; vector in half samples.
std::vector<int> ModelBlock(const uint8_t* plane, int pw, int parity, int x, int y, int bw, int bh, int dx, int dy) {
  std::vector<int> out(bw * bh);
  const auto at = [&](int col, int line) {
    const int row = parity < 0 ? line : 2 * line + parity;
    return int{plane[row * pw + col]};
  };
  const int fx = x + (dx >> 1), fy = y + (dy >> 1);
  const bool hx = dx & 1, vy = dy & 1;
  for (int i = 0; i < bh; ++i)
    for (int j = 0; j < bw; ++j)
      out[i * bw + j] = StandardPel(at(fx + j, fy + i), hx ? at(fx + j + 1, fy + i) : 0,
                                    vy ? at(fx + j, fy + i + 1) : 0, hx && vy ? at(fx + j + 1, fy + i + 1) : 0, hx, vy);
  return out;
}

// Reads back a block of the destination in the same addressing.
std::vector<int> ReadBlock(const uint8_t* plane, int pw, int parity, int x, int y, int bw, int bh) {
  std::vector<int> out(bw * bh);
  for (int i = 0; i < bh; ++i)
    for (int j = 0; j < bw; ++j) out[i * bw + j] = plane[(parity < 0 ? y + i : 2 * (y + i) + parity) * pw + x + j];
  return out;
}

std::vector<int> Average(const std::vector<int>& a, const std::vector<int>& b) {
  std::vector<int> out(a.size());
  for (size_t i = 0; i < a.size(); ++i) out[i] = (a[i] + b[i] + 1) / 2;
  return out;
}

class MotionTest : public ::testing::Test {
 protected:
  void SetUp() override { Configure(1); }
  void Configure(int chroma_format) {
    cw_ = W / 2;
    ch_ = chroma_format == 1 ? H / 2 : H;
    F_ = std::make_unique<Store>(cw_, ch_);
    B_ = std::make_unique<Store>(cw_, ch_);
    C_ = std::make_unique<Store>(cw_, ch_);
    KernelRandom rnd(77);
    F_->Random(rnd);
    B_->Random(rnd);
    C_->Random(rnd);
    _M2V_STATE& s = m2v_state;
    s.coded_width = W;
    s.coded_height = H;
    s.chroma_width = cw_;
    s.chroma_height = ch_;
    s.chroma_format = chroma_format;
    s.mb_width = W / 16;
    s.mb_height = H / 16;
    s.block_count = chroma_format == 1 ? 6 : 8;
    s.picture_structure = M2V_FRAME_PICTURE;
    s.picture_coding_type = M2V_P_TYPE;
    s.second_field = 0;
    s.top_field_first = 1;
    for (int c = 0; c < 3; ++c) {
      s.forward_reference_frame[c] = F_->p[c];
      s.backward_reference_frame[c] = B_->p[c];
      s.current_frame[c] = C_->p[c];
    }
    dec_status = 0;
  }
  void TearDown() override {
    for (int c = 0; c < 3; ++c)
      m2v_state.forward_reference_frame[c] = m2v_state.backward_reference_frame[c] = m2v_state.current_frame[c] =
          nullptr;
    dec_reset_session();
  }
  // Luma and chroma of a frame-addressed macroblock at (x, y) against the
  // model of the standard (chroma vectors per the chroma format).
  void ExpectFrameBlock(const Store& ref, int x, int y, int dx, int dy) {
    EXPECT_EQ(ReadBlock(C_->p[0], W, -1, x, y, 16, 16), ModelBlock(ref.p[0], W, -1, x, y, 16, 16, dx, dy));
    const bool v_halved = m2v_state.chroma_format == 1;
    const int cy = v_halved ? y / 2 : y, cdy = v_halved ? dy / 2 : dy, chh = v_halved ? 8 : 16;
    for (int c = 1; c <= 2; ++c)
      EXPECT_EQ(ReadBlock(C_->p[c], cw_, -1, x / 2, cy, 8, chh),
                ModelBlock(ref.p[c], cw_, -1, x / 2, cy, 8, chh, dx / 2, cdy))
          << "component " << c;
  }
  int cw_ = 0, ch_ = 0;
  std::unique_ptr<Store> F_, B_, C_;
};

TEST_F(MotionTest, FrameMotionMatchesTheStandard) {
  struct V {
    int dx, dy;
  } const vectors[] = {{0, 0}, {-3, -1}, {5, 7}, {-7, 3}, {2, -6}, {1, 1}, {-1, -3}};
  for (bool exact : {true, false})
    for (const V& v : vectors) {
      SCOPED_TRACE(testing::Message() << v.dx << "," << v.dy << (exact ? " exact" : " round-up"));
      int32_t PMV[2][2][2] = {{{v.dx, v.dy}, {0, 0}}, {{0, 0}, {0, 0}}}, sel[2][2] = {}, dmv[2] = {};
      (exact ? m2v_form_predictions_mmx : m2v_form_predictions)(16, 16, M2V_MB_FORWARD, M2V_MC_FRAME, PMV, sel, dmv);
      if (exact) ExpectFrameBlock(*F_, 16, 16, v.dx, v.dy);
    }
  EXPECT_EQ(dec_status, 0);
}

// Frame prediction runs its two field requests as one kernel call where
// neither is confined: at every macroblock of the picture, with vectors
// reaching past every edge, both directions and both kernel sets, the result
// equals the two field requests made one at a time (4:2:0 and 4:2:2).
TEST_F(MotionTest, FramePredictionEqualsItsTwoFieldRequests) {
  for (int chroma_format : {1, 2})
    for (bool exact : {true, false})
      for (int direction = 0; direction < 3; ++direction) {  // forward, backward, both
        Configure(chroma_format);
        m2v_state.picture_coding_type = M2V_B_TYPE;
        KernelRandom rnd(11);
        for (int trial = 0; trial < 400; ++trial) {
          const int x = 16 * rnd.Int(0, W / 16 - 1), y = 16 * rnd.Int(0, H / 16 - 1);
          const int dx = rnd.Int(-2 * W, 2 * W), dy = trial % 4 ? rnd.Int(-40, 40) : rnd.Int(-2 * H, 2 * H);
          SCOPED_TRACE(testing::Message()
                       << "format " << chroma_format << (exact ? " exact" : " round-up") << " direction " << direction
                       << " mb " << x << "," << y << " vector " << dx << "," << dy);
          C_->Random(rnd);
          Store expect(cw_, ch_);
          for (int c = 0; c < 3; ++c) std::memcpy(expect.p[c], C_->p[c], C_->plane[c]->size());
          // One call for the macroblock.
          // The backward vector of a bidirectional macroblock differs.
          const int bdx = direction == 2 ? -dx / 3 : dx, bdy = direction == 2 ? dy / 2 + 1 : dy;
          int32_t PMV[2][2][2] = {}, sel[2][2] = {}, dmv[2] = {};
          PMV[0][0][0] = dx;
          PMV[0][0][1] = dy;
          PMV[0][1][0] = bdx;
          PMV[0][1][1] = bdy;
          const int32_t type = direction == 0   ? M2V_MB_FORWARD
                               : direction == 1 ? M2V_MB_BACKWARD
                                                : M2V_MB_FORWARD | M2V_MB_BACKWARD;
          (exact ? m2v_form_predictions_mmx : m2v_form_predictions)(x, y, type, M2V_MC_FRAME, PMV, sel, dmv);
          // The two field requests one at a time, into the copy.
          for (int c = 0; c < 3; ++c) m2v_state.current_frame[c] = expect.p[c];
          for (int pass = 0; pass < 2; ++pass) {
            const bool back = pass == 1;
            if ((back && direction == 0) || (!back && direction == 1)) continue;
            for (int32_t field = 0; field < 2; ++field) {
              _M2V_PREDICTION r{back ? m2v_state.backward_reference_frame : m2v_state.forward_reference_frame,
                                field,
                                m2v_state.current_frame,
                                field,
                                W,
                                2 * W,
                                8,
                                x,
                                y,
                                back ? bdx : dx,
                                back ? bdy : dy,
                                back && direction == 2 ? 1 : 0};
              (exact ? m2v_form_prediction_mmx : m2v_form_prediction)(r);
            }
          }
          for (int c = 0; c < 3; ++c) {
            m2v_state.current_frame[c] = C_->p[c];
            ASSERT_EQ(std::memcmp(C_->p[c], expect.p[c], C_->plane[c]->size()), 0) << "component " << c;
          }
        }
      }
  EXPECT_EQ(dec_status, 0);
}

// Field-line requests (field motion and dual prime in frame pictures, every
// prediction of field pictures) run their kernel directly where the block
// lies inside the planes: at every macroblock, with vectors reaching past
// every edge, in both field parities of the source and the destination, both
// kernel sets, 4:2:0 and 4:2:2, the result equals the careful path
// (m2v_form_prediction) run on the same requests.
TEST_F(MotionTest, FieldRequestsEqualTheCarefulPath) {
  struct Layout {
    int structure, second_field;
  } const layouts[] = {{M2V_FRAME_PICTURE, 0}, {M2V_TOP_FIELD, 0}, {M2V_BOTTOM_FIELD, 1}};
  for (int chroma_format : {1, 2})
    for (bool exact : {true, false})
      for (const Layout& layout : layouts) {
        Configure(chroma_format);
        m2v_state.picture_coding_type = M2V_B_TYPE;
        m2v_state.picture_structure = layout.structure;
        m2v_state.second_field = layout.second_field;
        const bool frame = layout.structure == M2V_FRAME_PICTURE;
        const bool bottom = layout.structure == M2V_BOTTOM_FIELD;
        const auto place = [&](Store& store) {
          for (int c = 0; c < 3; ++c) m2v_state.current_frame[c] = store.p[c] + (bottom ? (c ? cw_ : W) : 0);
        };
        KernelRandom rnd(23);
        for (int trial = 0; trial < 300; ++trial) {
          // Field pictures hold half the macroblock rows.
          const int rows = frame ? H / 16 : H / 32;
          const int x = 16 * rnd.Int(0, W / 16 - 1), y = 16 * rnd.Int(0, rows - 1);
          const bool far = trial % 4 == 0;
          const auto vector = [&](int reach) { return far ? rnd.Int(-2 * reach, 2 * reach) : rnd.Int(-40, 40); };
          int32_t PMV[2][2][2], sel[2][2];
          for (int r = 0; r < 2; ++r)
            for (int d = 0; d < 2; ++d) {
              PMV[r][d][0] = vector(W);
              PMV[r][d][1] = vector(H);
              sel[r][d] = rnd.Int(0, 1);
            }
          const int direction = trial % 3;  // forward, backward, both
          const int32_t type = direction == 0   ? M2V_MB_FORWARD
                               : direction == 1 ? M2V_MB_BACKWARD
                                                : M2V_MB_FORWARD | M2V_MB_BACKWARD;
          const int32_t motion = frame || trial % 2 ? M2V_MC_FIELD : M2V_MC_16X8;
          SCOPED_TRACE(testing::Message() << "format " << chroma_format << (exact ? " exact" : " round-up")
                                          << " structure " << layout.structure << " mb " << x << "," << y << " motion "
                                          << motion << " direction " << direction);
          C_->Random(rnd);
          Store expect(cw_, ch_);
          for (int c = 0; c < 3; ++c) std::memcpy(expect.p[c], C_->p[c], C_->plane[c]->size());
          place(*C_);
          int32_t dmv[2] = {};
          (exact ? m2v_form_predictions_mmx : m2v_form_predictions)(x, y, type, motion, PMV, sel, dmv);
          // The same requests one at a time through the careful path.
          place(expect);
          for (int d = 0; d < 2; ++d) {
            if ((d == 0 && direction == 1) || (d == 1 && direction == 0)) continue;
            uint8_t* const* source = d == 0 ? m2v_state.forward_reference_frame : m2v_state.backward_reference_frame;
            const int32_t average = d == 1 && direction == 2 ? 1 : 0;
            const int parts = frame || motion == M2V_MC_16X8 ? 2 : 1;
            for (int r = 0; r < parts; ++r) {
              _M2V_PREDICTION q{source,
                                sel[r][d],
                                m2v_state.current_frame,
                                frame ? r : 0,
                                2 * W,
                                2 * W,
                                frame || motion == M2V_MC_16X8 ? 8 : 16,
                                x,
                                frame ? y >> 1 : y + 8 * r,
                                PMV[r][d][0],
                                frame ? PMV[r][d][1] >> 1 : PMV[r][d][1],
                                average};
              (exact ? m2v_form_prediction_mmx : m2v_form_prediction)(q);
            }
          }
          place(*C_);
          for (int c = 0; c < 3; ++c)
            ASSERT_EQ(std::memcmp(C_->p[c], expect.p[c], C_->plane[c]->size()), 0) << "component " << c;
        }
      }
  EXPECT_EQ(dec_status, 0);
}

TEST_F(MotionTest, VectorMinusThreeMinusOneStartsOneSampleAndLineUpWithBothHalves) {
  int32_t PMV[2][2][2] = {{{-3, -1}, {0, 0}}, {{0, 0}, {0, 0}}}, sel[2][2] = {}, dmv[2] = {};
  m2v_form_predictions_mmx(32, 16, M2V_MB_FORWARD, M2V_MC_FRAME, PMV, sel, dmv);
  const uint8_t* f = F_->p[0];
  const int s = f[15 * W + 30], s1 = f[15 * W + 31], sv = f[16 * W + 30], sd = f[16 * W + 31];
  EXPECT_EQ(C_->p[0][16 * W + 32], (s + s1 + sv + sd + 2) >> 2);
}

TEST_F(MotionTest, PMacroblockWithoutMotionCopiesTheReference) {
  int32_t PMV[2][2][2] = {}, sel[2][2] = {}, dmv[2] = {};
  m2v_form_predictions_mmx(48, 32, 0, 0, PMV, sel, dmv);
  ExpectFrameBlock(*F_, 48, 32, 0, 0);
  EXPECT_EQ(dec_status, 0);
}

TEST_F(MotionTest, FieldMotionInAFramePicture) {
  // Vertical components arrive in frame units and are halved for field lines.
  int32_t PMV[2][2][2] = {{{3, 6}, {0, 0}}, {{-5, -2}, {0, 0}}}, sel[2][2] = {{1, 0}, {0, 0}}, dmv[2] = {};
  m2v_form_predictions_mmx(16, 32, M2V_MB_FORWARD, M2V_MC_FIELD, PMV, sel, dmv);
  EXPECT_EQ(ReadBlock(C_->p[0], W, 0, 16, 16, 16, 8), ModelBlock(F_->p[0], W, 1, 16, 16, 16, 8, 3, 3));
  EXPECT_EQ(ReadBlock(C_->p[0], W, 1, 16, 16, 16, 8), ModelBlock(F_->p[0], W, 0, 16, 16, 16, 8, -5, -1));
  EXPECT_EQ(ReadBlock(C_->p[1], cw_, 0, 8, 8, 8, 4), ModelBlock(F_->p[1], cw_, 1, 8, 8, 8, 4, 1, 1));
  EXPECT_EQ(ReadBlock(C_->p[2], cw_, 1, 8, 8, 8, 4), ModelBlock(F_->p[2], cw_, 0, 8, 8, 8, 4, -2, 0));
}

TEST_F(MotionTest, BidirectionalFrameMotionAveragesBothPredictions) {
  int32_t PMV[2][2][2] = {{{3, -5}, {-2, 7}}, {{0, 0}, {0, 0}}}, sel[2][2] = {}, dmv[2] = {};
  m2v_state.picture_coding_type = M2V_B_TYPE;
  m2v_form_predictions_mmx(16, 16, M2V_MB_FORWARD | M2V_MB_BACKWARD, M2V_MC_FRAME, PMV, sel, dmv);
  EXPECT_EQ(ReadBlock(C_->p[0], W, -1, 16, 16, 16, 16), Average(ModelBlock(F_->p[0], W, -1, 16, 16, 16, 16, 3, -5),
                                                                ModelBlock(B_->p[0], W, -1, 16, 16, 16, 16, -2, 7)));
  EXPECT_EQ(ReadBlock(C_->p[1], cw_, -1, 8, 8, 8, 8), Average(ModelBlock(F_->p[1], cw_, -1, 8, 8, 8, 8, 1, -2),
                                                              ModelBlock(B_->p[1], cw_, -1, 8, 8, 8, 8, -1, 3)));
  // Backward only: written, not averaged.
  m2v_form_predictions_mmx(32, 16, M2V_MB_BACKWARD, M2V_MC_FRAME, PMV, sel, dmv);
  EXPECT_EQ(ReadBlock(C_->p[0], W, -1, 32, 16, 16, 16), ModelBlock(B_->p[0], W, -1, 32, 16, 16, 16, -2, 7));
}

TEST_F(MotionTest, DualPrimeInAFramePicture) {
  int32_t PMV[2][2][2] = {{{5, 6}, {0, 0}}, {{0, 0}, {0, 0}}}, sel[2][2] = {}, dmv[2] = {1, -1};
  m2v_form_predictions_mmx(16, 16, M2V_MB_FORWARD, M2V_MC_DMV, PMV, sel, dmv);
  // mv (5, 3) in field units: DMV[0] = (4, 0) from field 1 into field 0,
  // DMV[1] = (9, 5) from field 0 into field 1 (top field first).
  EXPECT_EQ(ReadBlock(C_->p[0], W, 0, 16, 8, 16, 8),
            Average(ModelBlock(F_->p[0], W, 0, 16, 8, 16, 8, 5, 3), ModelBlock(F_->p[0], W, 1, 16, 8, 16, 8, 4, 0)));
  EXPECT_EQ(ReadBlock(C_->p[0], W, 1, 16, 8, 16, 8),
            Average(ModelBlock(F_->p[0], W, 1, 16, 8, 16, 8, 5, 3), ModelBlock(F_->p[0], W, 0, 16, 8, 16, 8, 9, 5)));
}

TEST_F(MotionTest, SecondFieldOfAPPictureTakesTheOppositeFieldFromTheSameFrame) {
  // Bottom field decoded second: current_frame starts one line down.
  m2v_state.picture_structure = M2V_BOTTOM_FIELD;
  m2v_state.second_field = 1;
  for (int c = 0; c < 3; ++c) m2v_state.current_frame[c] = C_->p[c] + (c ? cw_ : W);
  int32_t PMV[2][2][2] = {{{2, -3}, {0, 0}}, {{-1, 4}, {0, 0}}}, sel[2][2] = {{0, 0}, {1, 0}}, dmv[2] = {};
  m2v_form_predictions_mmx(16, 8, M2V_MB_FORWARD, M2V_MC_16X8, PMV, sel, dmv);
  // Upper half from the top field (opposite parity: the backward store),
  // lower half from the bottom field of the forward store.
  EXPECT_EQ(ReadBlock(C_->p[0], W, 1, 16, 8, 16, 8), ModelBlock(B_->p[0], W, 0, 16, 8, 16, 8, 2, -3));
  EXPECT_EQ(ReadBlock(C_->p[0], W, 1, 16, 16, 16, 8), ModelBlock(F_->p[0], W, 1, 16, 16, 16, 8, -1, 4));
  EXPECT_EQ(ReadBlock(C_->p[1], cw_, 1, 8, 4, 8, 4), ModelBlock(B_->p[1], cw_, 0, 8, 4, 8, 4, 1, -1));
  EXPECT_EQ(dec_status, 0);
}

TEST_F(MotionTest, FourTwoTwoChromaKeepsTheVerticalVector) {
  Configure(2);
  int32_t PMV[2][2][2] = {{{6, 4}, {0, 0}}, {{0, 0}, {0, 0}}}, sel[2][2] = {}, dmv[2] = {};
  m2v_form_predictions_mmx(16, 16, M2V_MB_FORWARD, M2V_MC_FRAME, PMV, sel, dmv);
  ExpectFrameBlock(*F_, 16, 16, 6, 4);
  int32_t PMV2[2][2][2] = {{{-3, 5}, {0, 0}}, {{0, 0}, {0, 0}}};
  m2v_form_predictions_mmx(32, 32, M2V_MB_FORWARD, M2V_MC_FRAME, PMV2, sel, dmv);
  ExpectFrameBlock(*F_, 32, 32, -3, 5);
}

TEST_F(MotionTest, MotionTypeNotAllowedSetsStatusFive) {
  int32_t PMV[2][2][2] = {}, sel[2][2] = {}, dmv[2] = {};
  m2v_form_predictions_mmx(0, 0, M2V_MB_FORWARD, 0, PMV, sel, dmv);
  EXPECT_EQ(dec_status, 5);
  dec_status = 0;
  m2v_state.picture_structure = M2V_TOP_FIELD;
  m2v_form_predictions_mmx(0, 0, M2V_MB_BACKWARD, M2V_MC_DMV, PMV, sel, dmv);
  EXPECT_EQ(dec_status, 5);
}

// Vectors of a damaged stream reaching far outside the reference: every
// read stays inside the guarded planes, and the prediction comes from the
// nearest position inside.
TEST_F(MotionTest, VectorsBeyondThePlanesAreConfined) {
  const int32_t big[] = {-4001, -1000, -33, 33, 999, 4001};
  for (bool exact : {true, false})
    for (int32_t dx : big)
      for (int32_t dy : big)
        for (int32_t motion : {M2V_MC_FRAME, M2V_MC_FIELD, M2V_MC_DMV}) {
          int32_t PMV[2][2][2] = {{{dx, dy}, {dy, dx}}, {{dx, -dy}, {-dx, dy}}}, sel[2][2] = {{1, 0}, {0, 1}};
          int32_t dmv[2] = {1, -1};
          m2v_state.picture_coding_type = M2V_B_TYPE;
          (exact ? m2v_form_predictions_mmx : m2v_form_predictions)(48, 48, M2V_MB_FORWARD | M2V_MB_BACKWARD, motion,
                                                                    PMV, sel, dmv);
        }
  m2v_state.picture_structure = M2V_TOP_FIELD;
  for (int32_t dx : big)
    for (int32_t dy : big)
      for (int32_t motion : {M2V_MC_FIELD, M2V_MC_16X8, M2V_MC_DMV}) {
        int32_t PMV[2][2][2] = {{{dx, dy}, {dy, dx}}, {{dx, -dy}, {-dx, dy}}}, sel[2][2] = {{1, 0}, {0, 1}};
        int32_t dmv[2] = {-1, 1};
        m2v_form_predictions_mmx(48, 16, M2V_MB_FORWARD, motion, PMV, sel, dmv);
      }
  // The top-left corner: a vector far up and left reads the first sample.
  m2v_state.picture_structure = M2V_FRAME_PICTURE;
  m2v_state.picture_coding_type = M2V_P_TYPE;
  int32_t PMV[2][2][2] = {{{-1000, -1000}, {0, 0}}, {{0, 0}, {0, 0}}}, sel[2][2] = {}, dmv[2] = {};
  m2v_form_predictions_mmx(0, 0, M2V_MB_FORWARD, M2V_MC_FRAME, PMV, sel, dmv);
  EXPECT_EQ(std::memcmp(C_->p[0], F_->p[0], 16), 0);
  // The bottom-right corner: each field half of the frame request is kept
  // inside on its own, so the top field's 8 lines end at the last line.
  int32_t PMV2[2][2][2] = {{{1000, 1000}, {0, 0}}, {{0, 0}, {0, 0}}};
  m2v_form_predictions_mmx(0, 0, M2V_MB_FORWARD, M2V_MC_FRAME, PMV2, sel, dmv);
  for (int line = 0; line < 8; ++line)
    EXPECT_EQ(std::memcmp(C_->p[0] + 2 * line * W, F_->p[0] + (H - 15 + 2 * line) * W + W - 16, 16), 0) << line;
}

// ---------------------------------------------------------------------------
// Block writer layouts and reconstruction.

// Fills block b so that written intra samples read b * 16 + line.
void MarkBlocks(int count) {
  for (int b = 0; b < count; ++b)
    for (int i = 0; i < 64; ++i) m2v_state.block[b][i] = static_cast<int16_t>(b * 16 + i / 8 - 128);
}

TEST_F(MotionTest, BlockLayoutsOfFrameAndFieldDct) {
  struct Case {
    int picture_structure, dct_type, chroma_format;
  } const cases[] = {{3, 0, 1}, {3, 1, 1}, {3, 0, 2}, {3, 1, 2}, {1, 0, 1}, {1, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.picture_structure << " " << c.dct_type << " " << c.chroma_format);
    Configure(c.chroma_format);
    m2v_state.picture_structure = c.picture_structure;
    const int count = m2v_state.block_count;
    MarkBlocks(count);
    const int x = 16, y = 16;
    m2v_add_blocks(count, x, y, c.dct_type, 0);
    const bool frame = c.picture_structure == 3;
    for (int b = 0; b < count; ++b) {
      const bool luma = b < 4;
      const int pw = luma ? W : cw_;
      const uint8_t* plane = C_->p[luma ? 0 : 1 + (b & 1)];
      const int bx = luma ? x + 8 * (b & 1) : x / 2;
      const int by = luma || c.chroma_format != 1 ? y : y / 2;
      const bool field_dct = frame && c.dct_type && (luma || c.chroma_format != 1);
      for (int line = 0; line < 8; ++line) {
        int row;
        if (!frame) row = 2 * (by + line + ((b & 2) ? 8 : 0));  // top field lines
        else if (field_dct) row = by + ((b & 2) ? 1 : 0) + 2 * line;
        else row = by + ((b & 2) ? 8 : 0) + line;
        for (int i = 0; i < 8; ++i)
          ASSERT_EQ(plane[row * pw + bx + i], b * 16 + line) << "block " << b << " line " << line;
      }
    }
  }
}

TEST_F(MotionTest, ReconstructionWritesIntraAndKeepsPredictionOfEmptyBlocks) {
  for (int mode : {1, 2, 3, 4, 0, 9}) {
    SCOPED_TRACE(mode);
    dec_idct_mode = mode;
    m2v_idct_fast_init();
    m2v_idct_reference_init();
    // Intra macroblock 5 (x 16, y 16) with DC 80 in every block: 128 + 10.
    m2v_clear_blocks(6);
    for (int b = 0; b < 6; ++b) m2v_state.block[b][0] = 80;
    int32_t PMV[2][2][2] = {}, sel[2][2] = {}, dmv[2] = {};
    m2v_reconstruct(5, M2V_MB_INTRA, 0, PMV, sel, dmv, 0);
    for (int i = 0; i < 16; ++i)
      for (int j = 0; j < 16; ++j) ASSERT_EQ(C_->p[0][(16 + i) * W + 16 + j], 138);
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j) ASSERT_EQ(C_->p[2][(8 + i) * cw_ + 8 + j], 138);
    // Non-intra macroblock with empty blocks: the prediction stays.
    m2v_clear_blocks(6);
    int32_t PMV2[2][2][2] = {{{4, -2}, {0, 0}}, {{0, 0}, {0, 0}}};
    m2v_reconstruct(6, M2V_MB_FORWARD, M2V_MC_FRAME, PMV2, sel, dmv, 0);
    ExpectFrameBlock(*F_, 32, 16, 4, -2);
  }
}

// The shapes the block decoders record (blocks written, rows, coefficient 0
// alone, or "read the coefficients") reconstruct the same pictures as shapes
// read from the blocks, for every transform, intra and predicted.
TEST_F(MotionTest, RecordedBlockShapesReconstructAsReadShapes) {
  KernelRandom rnd(18);
  for (int mode : {1, 2, 3, 4}) {
    dec_idct_mode = mode;
    m2v_idct_fast_init();
    m2v_idct_reference_init();
    for (int round = 0; round < 60; ++round) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " round " << round);
      const bool intra = rnd.Int(0, 2) == 0;
      int16_t blocks[6][64] = {};
      uint32_t written = 0;
      uint8_t rows[6] = {}, dc[6] = {};
      for (int b = 0; b < 6; ++b) {
        if (!intra && rnd.Int(0, 2) == 0) {
          // Not coded: zero, whatever an earlier macroblock left recorded.
          rows[b] = uint8_t(rnd.Int(1, 8));
          dc[b] = uint8_t(rnd.Int(0, 1));
          continue;
        }
        written |= 1u << b;
        const int top = rnd.Int(0, 3) == 0 ? 0 : rnd.Int(0, 63);
        blocks[b][0] = int16_t(rnd.Int(0, 3) == 0 ? 0 : rnd.Int(-300, 300));
        for (int k = rnd.Int(0, 6); k > 0 && top > 0; --k) blocks[b][rnd.Int(1, top)] = int16_t(rnd.Int(-200, 200));
        int last_row = -1;
        bool dc_only = true;
        for (int k = 0; k < 64; ++k)
          if (blocks[b][k] != 0) {
            last_row = k / 8;
            dc_only = dc_only && k == 0;
          }
        rows[b] = rnd.Int(0, 4) == 0 ? M2V_SHAPE_UNKNOWN : uint8_t(last_row + 1);
        dc[b] = dc_only;
      }
      const int address = rnd.Int(0, 15);
      const int type = intra ? M2V_MB_INTRA : M2V_MB_FORWARD;
      int32_t PMV[2][2][2] = {{{rnd.Int(-8, 8), rnd.Int(-8, 8)}, {0, 0}}, {{0, 0}, {0, 0}}}, sel[2][2] = {},
              dmv[2] = {};
      std::vector<uint8_t> pictures[2];
      for (int way = 0; way < 2; ++way) {
        _M2V_STATE& s = m2v_state;
        if (way == 0) {
          m2v_clear_written_blocks();
          for (int b = 0; b < 6; ++b)
            if (written & (1u << b)) std::memcpy(s.block[b], blocks[b], sizeof blocks[b]);
          s.blocks_written = written;
          std::memcpy(s.block_rows, rows, sizeof rows);
          std::memcpy(s.block_dc, dc, sizeof dc);
        } else {
          m2v_clear_blocks(6);
          std::memcpy(s.block, blocks, sizeof blocks);
        }
        m2v_reconstruct(address, type, M2V_MC_FRAME, PMV, sel, dmv, 0);
        for (int c = 0; c < 3; ++c) {
          const size_t n = c ? size_t(cw_) * ch_ : size_t(W) * H;
          pictures[way].insert(pictures[way].end(), C_->p[c], C_->p[c] + n);
        }
      }
      ASSERT_EQ(pictures[0], pictures[1]);
    }
  }
}

TEST_F(MotionTest, ReconstructionIgnoresMacroblocksOutsideThePicture) {
  // 4 x 4 macroblocks: address 16 (or 8 in a field picture) is beyond the
  // frame store; the guarded planes fault on any write there.
  std::vector<uint8_t> before(C_->p[0], C_->p[0] + W * H);
  m2v_clear_blocks(6);
  for (int b = 0; b < 6; ++b) m2v_state.block[b][0] = 80;
  int32_t PMV[2][2][2] = {}, sel[2][2] = {}, dmv[2] = {};
  m2v_reconstruct(16, M2V_MB_INTRA, 0, PMV, sel, dmv, 0);
  m2v_reconstruct(1000, M2V_MB_INTRA, 0, PMV, sel, dmv, 0);
  m2v_state.picture_structure = M2V_BOTTOM_FIELD;
  for (int c = 0; c < 3; ++c) m2v_state.current_frame[c] = C_->p[c] + (c ? cw_ : W);
  m2v_reconstruct(8, M2V_MB_INTRA, 0, PMV, sel, dmv, 0);
  EXPECT_EQ(std::vector<uint8_t>(C_->p[0], C_->p[0] + W * H), before);
  // The last macroblock of the bottom field is written.
  m2v_reconstruct(7, M2V_MB_INTRA, 0, PMV, sel, dmv, 0);
  EXPECT_EQ(C_->p[0][(H - 1) * W + W - 1], 138);
  // An odd macroblock row count leaves half a row in each field: only whole
  // field rows (here 1 of 1.5) take macroblocks.
  std::vector<uint8_t> written(C_->p[0], C_->p[0] + W * H);
  m2v_state.mb_height = 3;
  m2v_reconstruct(4, M2V_MB_INTRA, 0, PMV, sel, dmv, 0);
  EXPECT_EQ(std::vector<uint8_t>(C_->p[0], C_->p[0] + W * H), written);
}

// The fixed-point modes transform and write each block in one step: the
// picture must be what the transform in place followed by the block writer
// gives, for every destination layout (frame and field pictures, frame and
// field DCT, 4:2:0, 4:2:2, 4:4:4), intra and predicted macroblocks, and
// blocks that are empty, DC-only, end in zero rows or are full.
TEST_F(MotionTest, FixedPointReconstructionMatchesTransformThenWrite) {
  struct Case {
    int picture_structure, dct_type, chroma_format;
  } const cases[] = {{3, 0, 1}, {3, 1, 1}, {3, 0, 2}, {3, 1, 2}, {3, 0, 3},
                     {3, 1, 3}, {1, 0, 1}, {2, 0, 1}, {1, 0, 2}, {2, 0, 3}};
  KernelRandom rnd(31);
  for (const Case& c : cases)
    for (int mode : {1, 2})
      for (bool intra : {true, false}) {
        SCOPED_TRACE(testing::Message() << c.picture_structure << " " << c.dct_type << " " << c.chroma_format
                                        << " mode " << mode << (intra ? " intra" : " predicted"));
        Configure(c.chroma_format == 3 ? 2 : c.chroma_format);
        _M2V_STATE& s = m2v_state;
        if (c.chroma_format == 3) {
          cw_ = W;
          ch_ = H;
          F_ = std::make_unique<Store>(W, H);
          C_ = std::make_unique<Store>(W, H);
          F_->Random(rnd);
          C_->Random(rnd);
          s.chroma_width = W;
          s.chroma_height = H;
          s.chroma_format = 3;
          s.block_count = 12;
          for (int k = 0; k < 3; ++k) {
            s.forward_reference_frame[k] = F_->p[k];
            s.current_frame[k] = C_->p[k];
          }
        }
        s.picture_structure = c.picture_structure;
        dec_idct_mode = mode;
        int16_t coefficients[M2V_MAX_BLOCKS][64];
        for (int trial = 0; trial < 12; ++trial) {
          for (int b = 0; b < M2V_MAX_BLOCKS; ++b) {
            const int kind = (trial + b) % 5;  // empty, DC only, zero rows, full, extreme
            const int rows = kind == 2 ? rnd.Int(1, 7) : kind >= 3 ? 8 : kind;
            for (int i = 0; i < 64; ++i) {
              int v = 0;
              if (kind == 1 && i == 0) v = rnd.Int(-2048, 2047);
              else if (kind == 4) v = rnd.Int(0, 1) ? (rnd.Int(0, 1) ? 32767 : -32768) : rnd.Int(-4000, 4000);
              else if (kind >= 2 && i < 8 * rows) v = rnd.Int(0, 2) ? 0 : rnd.Int(-300, 300);
              coefficients[b][i] = static_cast<int16_t>(v);
            }
            if (kind == 2) coefficients[b][8 * rows - 1] = 5;  // the last row holds a coefficient
          }
          const int mb = rnd.Int(0, s.mb_width * (c.picture_structure == 3 ? s.mb_height : s.mb_height / 2) - 1);
          const int32_t x = 16 * (mb % s.mb_width), y = 16 * (mb / s.mb_width);
          int32_t PMV[2][2][2] = {{{rnd.Int(-9, 9), rnd.Int(-9, 9)}, {0, 0}}, {{0, 0}, {0, 0}}}, sel[2][2] = {},
                  dmv[2] = {};
          const int32_t type = intra ? M2V_MB_INTRA : M2V_MB_FORWARD;
          const int32_t motion = c.picture_structure == 3 ? M2V_MC_FRAME : M2V_MC_FIELD;
          std::vector<uint8_t> before[3], want[3];
          const size_t sizes[3] = {size_t(W) * H, size_t(cw_) * ch_, size_t(cw_) * ch_};
          for (int k = 0; k < 3; ++k) before[k].assign(C_->p[k], C_->p[k] + sizes[k]);
          // Transform in place, then the block writer.
          if (!intra) (mode == 2 ? m2v_form_predictions : m2v_form_predictions_mmx)(x, y, type, motion, PMV, sel, dmv);
          std::memcpy(s.block, coefficients, sizeof coefficients);
          for (int b = 0; b < M2V_MAX_BLOCKS; ++b) m2v_idct_kernels_portable().fixed(s.block[b]);
          m2v_add_blocks(s.block_count, x, y, c.dct_type, intra ? 0 : 1);
          for (int k = 0; k < 3; ++k) {
            want[k].assign(C_->p[k], C_->p[k] + sizes[k]);
            std::memcpy(C_->p[k], before[k].data(), sizes[k]);
          }
          // The reconstruction.
          std::memcpy(s.block, coefficients, sizeof coefficients);
          m2v_reconstruct(mb, type, motion, PMV, sel, dmv, c.dct_type);
          for (int k = 0; k < 3; ++k)
            ASSERT_EQ(std::vector<uint8_t>(C_->p[k], C_->p[k] + sizes[k]), want[k])
                << "trial " << trial << " plane " << k;
        }
      }
}

TEST_F(MotionTest, ClearBlocksZeroesOnlyTheCount) {
  for (int b = 0; b < M2V_MAX_BLOCKS; ++b) m2v_state.block[b][5] = 9;
  m2v_clear_blocks(3);
  EXPECT_EQ(m2v_state.block[2][5], 0);
  EXPECT_EQ(m2v_state.block[3][5], 9);
  m2v_clear_blocks(100);
  EXPECT_EQ(m2v_state.block[M2V_MAX_BLOCKS - 1][5], 0);
}

}  // namespace
