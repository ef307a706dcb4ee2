// Macroblock layer: the motion vector reader and the macroblock modes reader
// take short codes and the fields after them from the bit window in one step.
// They must leave exactly what the code-by-code readers leave (values,
// status, the position in the data), on random bits that hold every code,
// damaged codes and the end of the data after a few bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "engine/decoder/bitreader.h"
#include "engine/decoder/m2v.h"
#include "engine/decoder/session.h"

namespace {

// The vector reconstruction step by step: each direction wraps only on its
// own side.
void ReferenceDecode(int32_t* pred, int32_t r_size, int32_t code, int32_t residual, int32_t full_pel) {
  int32_t p = full_pel ? *pred >> 1 : *pred;
  const int32_t lim = 16 << r_size;
  if (code > 0) {
    p += ((code - 1) << r_size) + residual + 1;
    if (p >= lim) p -= 2 * lim;
  } else if (code < 0) {
    p -= ((-code - 1) << r_size) + residual + 1;
    if (p < -lim) p += 2 * lim;
  }
  *pred = full_pel ? p * 2 : p;
}

// One vector read code by code: motion_code, its residual, the dual-prime
// offset, for each component.
void ReferenceVector(int32_t* PMV, int32_t dmvector[2], int32_t h_r_size, int32_t v_r_size, int32_t dmv,
                     int32_t mvscale, int32_t full_pel) {
  for (int c = 0; c < 2; ++c) {
    const int32_t r_size = c ? v_r_size : h_r_size;
    const int32_t code = m2v_motion_code();
    const int32_t residual = r_size != 0 && code != 0 ? int32_t(m2v_get_bits(r_size)) : 0;
    if (c && mvscale) PMV[1] >>= 1;
    ReferenceDecode(&PMV[c], r_size, code, residual, full_pel);
    if (c && mvscale) PMV[1] *= 2;
    if (dmv) dmvector[c] = m2v_dmvector();
  }
}

// The modes read field by field.
void ReferenceModes(int32_t* type, int32_t* motion, int32_t* count, int32_t* format, int32_t* dmv, int32_t* mvscale,
                    int32_t* dct_type) {
  const _M2V_STATE& s = m2v_state;
  const bool frame = s.picture_structure == M2V_FRAME_PICTURE;
  *type = m2v_macroblock_type();
  *motion = 0;
  if (*type & (M2V_MB_FORWARD | M2V_MB_BACKWARD))
    *motion = frame && s.frame_pred_frame_dct ? M2V_MC_FRAME : int32_t(m2v_get_bits(2));
  else if ((*type & M2V_MB_INTRA) && s.mpeg2 && s.concealment_motion_vectors)
    *motion = frame ? M2V_MC_FRAME : M2V_MC_FIELD;
  *count = (frame && *motion == M2V_MC_FIELD) || (!frame && *motion == M2V_MC_16X8) ? 2 : 1;
  *format = frame && *motion == M2V_MC_FRAME ? 1 : 0;
  *dmv = *motion == M2V_MC_DMV;
  *mvscale = frame && *motion != M2V_MC_FRAME;
  *dct_type =
      frame && !s.frame_pred_frame_dct && (*type & (M2V_MB_INTRA | M2V_MB_PATTERN)) ? int32_t(m2v_get_bits(1)) : 0;
}

// What a reader leaves: the values it gave, the status and the next bits.
struct Outcome {
  std::vector<int32_t> values;
  int32_t status = 0;
  uint32_t window = 0;
  int32_t bitcount = 0;
  std::vector<uint32_t> after;
  bool operator==(const Outcome&) const = default;
};
void PrintTo(const Outcome& o, std::ostream* out) {
  *out << "values";
  for (int32_t v : o.values) *out << " " << v;
  *out << " status " << o.status << " window " << std::hex << o.window << std::dec << " bits " << o.bitcount << " then";
  for (uint32_t v : o.after) *out << " " << v;
}

class SliceReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { dec_reset_session(); }
  void TearDown() override {
    ps_set_source_input();
    dec_reset_session();
  }
  // Runs `read` on the bytes from the start and records what it left; the
  // reading goes on past the end of the data for the comparison.
  template <typename Read>
  Outcome Run(const std::vector<uint8_t>& bytes, Read read) {
    ps_next_packet_fn = nullptr;
    dec_program_stream = 0;
    dec_status = 0;
    ps_set_memory_input(bytes.data(), bytes.size());
    ps_init_reader();
    Outcome o;
    read(o.values);
    o.status = dec_status;
    o.window = m2v_bitbuf;
    o.bitcount = m2v_bitcount;
    for (int i = 0; i < 3; ++i) o.after.push_back(m2v_get_bits(11));
    return o;
  }
  // Random bytes with many leading zeros, so that short, long and invalid
  // codes all come up; a few to a few dozen of them, so that the data often
  // ends inside a vector.
  std::vector<uint8_t> RandomBytes() {
    std::vector<uint8_t> bytes(size_t(Int(1, 24)));
    for (uint8_t& b : bytes) {
      const int kind = Int(0, 3);
      b = uint8_t(kind == 0 ? Int(0, 255) : kind == 1 ? Int(0, 15) : kind == 2 ? Int(0, 3) : Int(0, 255) | 0x80);
    }
    return bytes;
  }
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rnd_); }
  std::mt19937 rnd_{2718};
};

TEST_F(SliceReaderTest, MotionVectorsEqualTheCodeByCodeReading) {
  for (int trial = 0; trial < 60000; ++trial) {
    const std::vector<uint8_t> bytes = RandomBytes();
    const int32_t h_r = Int(0, 8), v_r = Int(0, 8), dmv = Int(0, 3) == 0, mvscale = Int(0, 1);
    const int32_t full_pel = dmv || mvscale ? 0 : Int(0, 3) == 0;
    // Predictions inside the range of the vectors and outside it (a field
    // vector doubled for a frame vector).
    const int32_t lim = 16 << (h_r > v_r ? h_r : v_r);
    const int32_t start[2] = {Int(-2 * lim, 2 * lim - 2), Int(-2 * lim, 2 * lim - 2)};
    const auto read = [&](bool fast) {
      return Run(bytes, [&](std::vector<int32_t>& values) {
        int32_t PMV[2] = {start[0], start[1]}, dmvector[2] = {7, 7};
        for (int v = 0; v < 3; ++v) {  // a few vectors in a row
          if (fast) m2v_motion_vector(PMV, dmvector, h_r, v_r, dmv, mvscale, full_pel);
          else ReferenceVector(PMV, dmvector, h_r, v_r, dmv, mvscale, full_pel);
          values.insert(values.end(), {PMV[0], PMV[1], dmvector[0], dmvector[1]});
        }
      });
    };
    const Outcome fast = read(true), careful = read(false);
    ASSERT_EQ(fast, careful) << "trial " << trial << " r_size " << h_r << "," << v_r << " dmv " << dmv << " mvscale "
                             << mvscale << " full_pel " << full_pel << " bytes " << bytes.size();
  }
}

TEST_F(SliceReaderTest, VectorReconstructionEqualsTheStepByStepFormula) {
  for (int32_t r_size = 0; r_size <= 8; ++r_size) {
    const int32_t lim = 16 << r_size;
    for (int trial = 0; trial < 4000; ++trial) {
      const int32_t pred = Int(-2 * lim, 2 * lim - 2), code = Int(-16, 16);
      const int32_t residual = r_size ? Int(0, (1 << r_size) - 1) : 0, full_pel = Int(0, 1);
      int32_t a = pred, b = pred;
      m2v_decode_motion_vector(&a, r_size, code, residual, full_pel);
      ReferenceDecode(&b, r_size, code, residual, full_pel);
      ASSERT_EQ(a, b) << "pred " << pred << " r_size " << r_size << " code " << code << " residual " << residual;
    }
  }
}

TEST_F(SliceReaderTest, MacroblockModesEqualTheFieldByFieldReading) {
  for (int trial = 0; trial < 40000; ++trial) {
    const std::vector<uint8_t> bytes = RandomBytes();
    const int32_t picture_type = Int(1, 4), structure = Int(1, 3), fpfd = Int(0, 1), concealment = Int(0, 1),
                  mpeg2 = Int(0, 1);
    const auto read = [&](bool fast) {
      return Run(bytes, [&](std::vector<int32_t>& values) {
        m2v_state.picture_coding_type = picture_type;
        m2v_state.picture_structure = structure;
        m2v_state.frame_pred_frame_dct = fpfd;
        m2v_state.concealment_motion_vectors = concealment;
        m2v_state.mpeg2 = mpeg2;
        for (int m = 0; m < 3; ++m) {
          int32_t v[7];
          if (fast) m2v_macroblock_modes(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
          else ReferenceModes(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
          values.insert(values.end(), v, v + 7);
        }
      });
    };
    const Outcome fast = read(true), careful = read(false);
    ASSERT_EQ(fast, careful) << "trial " << trial << " type " << picture_type << " structure " << structure;
  }
}

}  // namespace
