#include "support/video_synth.h"

#include <algorithm>
#include <random>

#include "support/video_bits.h"

namespace sylvo_test {
namespace {

constexpr int kWidth = 64, kHeight = 128;
constexpr int kMbWidth = kWidth / 16, kFieldRows = kHeight / 32;  // macroblock rows of a field
constexpr int kFieldHeight = kHeight / 2;
constexpr int kRSize = 1;  // f_code 2

const char* const kMotionCodes[] = {"1", "01", "001", "0001", "0000 11", "0000 101", "0000 100", "0000 011"};

struct Synth {
  BitWriter w;
  std::mt19937 rng;
  int pmv[2][2][2] = {};  // [r][s][t]
  // In the P field that completes an I frame only the first field exists to
  // predict from: its parity, or -1 when any field may be chosen.
  int forced_select = -1;

  explicit Synth(uint32_t seed) : rng(seed) {}
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

  // One vector component: the difference to the predictor (clause 7.6.3.1).
  void component(int& pred, int target) {
    int delta = target - pred;
    pred = target;
    if (delta == 0) {
      w.code("1");
      return;
    }
    int a = (delta < 0 ? -delta : delta) - 1;
    w.code(kMotionCodes[(a >> kRSize) + 1]).bits(delta < 0, 1);
    w.bits(uint32_t(a & ((1 << kRSize) - 1)), kRSize);
  }
  // A target component that keeps a block of `size` at `at` inside `limit`.
  int target(int at, int size, int limit, int reach) {
    int lo = -std::min(reach, 2 * at), hi = std::min(reach, 2 * (limit - size - 1 - at));
    return pick(lo, hi);
  }

  void intra_blocks() {
    for (int b = 0; b < 6; ++b) {
      int size = pick(0, 2);
      if (b < 4) {
        const char* codes[] = {"100", "00", "01"};
        w.code(codes[size]);
      } else {
        const char* codes[] = {"00", "01", "10"};
        w.code(codes[size]);
      }
      if (size) w.bits(uint32_t(pick(0, (1 << size) - 1)), size);
      coefficients(false);
    }
  }
  // A few run/level codes of Table B.14, then end of block.
  void coefficients(bool first_of_non_intra) {
    int count = pick(first_of_non_intra ? 1 : 0, 3);
    for (int i = 0; i < count; ++i) {
      if (i == 0 && first_of_non_intra) {
        w.code("1").bits(pick(0, 1), 1);
        continue;
      }
      const char* codes[] = {"11", "011", "0100", "0101"};
      w.code(codes[pick(0, 3)]).bits(pick(0, 1), 1);
    }
    w.code("10");
  }
  void coded_blocks() {
    struct Pattern {
      const char* code;
      int cbp;
    };
    static const Pattern patterns[] = {{"111", 60}, {"1101", 4}, {"0101 1", 1}, {"0011 00", 63}, {"1011", 16}};
    const Pattern& p = patterns[pick(0, 4)];
    w.code(p.code);
    for (int b = 0; b < 6; ++b)
      if (p.cbp & (1 << (5 - b))) coefficients(true);
  }
  void reset_vectors() {
    for (auto& r : pmv)
      for (auto& s : r) s[0] = s[1] = 0;
  }

  // Vectors of direction s for motion type `motion` at macroblock (mx, my)
  // of the field; dual prime only away from the edges (its second vector
  // reaches one line further).
  void vectors(int s, int motion, int mx, int my) {
    int x = 16 * mx, y = 16 * my;
    auto select = [&] { w.bits(uint32_t(forced_select >= 0 ? forced_select : pick(0, 1)), 1); };
    if (motion == 1) {  // field: one vector, 16 lines
      select();
      component(pmv[0][s][0], target(x, 16, kWidth, 6));
      component(pmv[0][s][1], target(y, 16, kFieldHeight, 6));
      pmv[1][s][0] = pmv[0][s][0];
      pmv[1][s][1] = pmv[0][s][1];
    } else if (motion == 2) {  // 16x8: two vectors, 8 lines each
      for (int r = 0; r < 2; ++r) {
        select();
        component(pmv[r][s][0], target(x, 16, kWidth, 6));
        component(pmv[r][s][1], target(y + 8 * r, 8, kFieldHeight, 6));
      }
    } else {  // dual prime
      component(pmv[0][s][0], target(x, 16, kWidth, 4));
      w.code("0");
      component(pmv[0][s][1], target(y, 16, kFieldHeight, 4));
      const char* dm[] = {"0", "10", "11"};
      w.code(dm[pick(0, 2)]);
      pmv[1][s][0] = pmv[0][s][0];
      pmv[1][s][1] = pmv[0][s][1];
    }
  }

  void macroblock(int type, int mx, int my) {
    bool interior = mx > 0 && mx < kMbWidth - 1 && my > 0 && my < kFieldRows - 1;
    if (type == 1) {
      w.code("1");
      intra_blocks();
      reset_vectors();
      return;
    }
    int choice = pick(0, 4);
    if (choice == 0) {  // intra
      w.code(type == 2 ? "0001 1" : "0001 1");
      intra_blocks();
      reset_vectors();
      return;
    }
    if (type == 2) {
      if (forced_select >= 0 && choice == 1) choice = 2;  // same parity: not there
      if (choice == 1) {                                  // coded, no motion compensation: zero vector
        w.code("01");
        coded_blocks();
        pmv[0][0][0] = pmv[0][0][1] = pmv[1][0][0] = pmv[1][0][1] = 0;
        return;
      }
      bool coded = choice >= 3;
      w.code(coded ? "1" : "001");
      int motion = (interior && forced_select < 0) ? pick(1, 3) : pick(1, 2);
      w.bits(uint32_t(motion), 2);
      vectors(0, motion, mx, my);
      if (coded) coded_blocks();
      return;
    }
    // B: forward, backward or both, coded or not; field or 16x8.
    static const struct {
      const char* code;
      bool f, b, coded;
    } kinds[] = {{"10", true, true, false},  {"11", true, true, true},     {"010", false, true, false},
                 {"011", false, true, true}, {"0010", true, false, false}, {"0011", true, false, true}};
    const auto& k = kinds[pick(0, 5)];
    w.code(k.code);
    int motion = pick(1, 2);
    w.bits(uint32_t(motion), 2);
    if (k.f) vectors(0, motion, mx, my);
    if (k.b) vectors(1, motion, mx, my);
    if (k.coded) coded_blocks();
  }

  void field_picture(int type, int temporal_reference, int structure) {
    w.start_code(0x00).bits(uint32_t(temporal_reference), 10).bits(uint32_t(type), 3).bits(0xFFFF, 16);
    if (type >= 2) w.bits(0, 1).bits(7, 3);
    if (type == 3) w.bits(0, 1).bits(7, 3);
    w.bits(0, 1);
    w.start_code(0xB5).bits(8, 4);
    uint32_t f = type >= 2 ? 2 : 15, b = type == 3 ? 2 : 15;
    w.bits(f, 4).bits(f, 4).bits(b, 4).bits(b, 4);
    w.bits(0, 2).bits(uint32_t(structure), 2).bits(0, 1);  // intra_dc_precision, structure, tff
    w.bits(0, 1).bits(0, 1).bits(0, 1).bits(0, 1).bits(0, 1).bits(0, 1);
    w.bits(0, 1).bits(0, 1).bits(0, 1);  // rff, chroma_420_type, progressive_frame
    w.bits(0, 1);
    for (int my = 0; my < kFieldRows; ++my) {
      w.start_code(uint8_t(my + 1)).bits(6, 5).bits(0, 1);
      reset_vectors();
      int pending = 0;
      for (int mx = 0; mx < kMbWidth; ++mx) {
        bool skip = type == 2 && forced_select < 0 && mx > 0 && mx < kMbWidth - 1 && pick(0, 3) == 0;
        if (skip) {
          ++pending;
          pmv[0][0][0] = pmv[0][0][1] = pmv[1][0][0] = pmv[1][0][1] = 0;
          continue;
        }
        static const char* increments[] = {"1", "011", "010"};
        w.code(increments[pending]);
        pending = 0;
        macroblock(type, mx, my);
      }
    }
  }
};

}  // namespace

std::vector<uint8_t> synth_field_stream(uint32_t seed, bool top_first) {
  Synth s(seed);
  TestSequence seq;
  seq.width = kWidth;
  seq.height = kHeight;
  seq.frame_rate_code = 4;
  seq.progressive_sequence = 0;
  write_sequence_header(s.w, seq);
  write_gop_header(s.w);
  const int first = top_first ? 1 : 2, second = top_first ? 2 : 1;
  struct {
    int type, temporal_reference;
  } frames[] = {{1, 0}, {2, 2}, {3, 1}, {2, 4}, {3, 3}};
  for (auto& f : frames) {
    // The second field of an I frame may be a P field predicted from the first.
    s.field_picture(f.type, f.temporal_reference, first);
    s.forced_select = f.type == 1 ? first - 1 : -1;
    s.field_picture(f.type == 1 ? 2 : f.type, f.temporal_reference, second);
    s.forced_select = -1;
  }
  s.w.start_code(0xB7);
  return s.w.data();
}

}  // namespace sylvo_test
