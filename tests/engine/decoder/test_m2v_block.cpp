// Coefficient blocks and the small code readers of the macroblock layer, on
// hand-made bit strings: dequantisation limits, escapes, damaged codes, and
// codes read straight from the tables of ISO/IEC 13818-2 Annex B.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/decoder/m2v.h"
#include "engine/decoder/m2v_tables.h"
#include "support/video_bits.h"

using sylvo_test::BitWriter;

namespace {

class BlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dec_reset_session();
    m2v_init_coef_table();
    _M2V_STATE& s = m2v_state;
    s.mpeg2 = 1;
    s.chroma_format = 1;
    s.alternate_scan = 0;
    s.intra_vlc_format = 0;
    s.intra_dc_precision = 0;
    s.quantiser_scale = 2;
    for (int i = 0; i < 64; ++i) {
      s.intra_quantiser_matrix[i] = s.chroma_intra_quantiser_matrix[i] = 16;
      s.non_intra_quantiser_matrix[i] = s.chroma_non_intra_quantiser_matrix[i] = 16;
    }
    std::memset(s.block, 0, sizeof s.block);
  }
  void TearDown() override {
    ps_set_source_input();
    dec_reset_session();
  }
  // Reads `w` followed by a marker byte 0xA5 and 8 bytes of padding.
  void open(BitWriter w) {
    w.bits(0xA5, 8).bits(0, 32).bits(0, 32);
    input_ = w.data();
    ps_set_memory_input(input_.data(), input_.size());
    ps_init_reader();
  }
  // Reads `w` followed by 12 zero bytes (no marker).
  void open_padded(BitWriter w) {
    w.bits(0, 32).bits(0, 32).bits(0, 32);
    input_ = w.data();
    ps_set_memory_input(input_.data(), input_.size());
    ps_init_reader();
  }
  // The decoder consumed exactly the written bits when the marker is next.
  void expect_consumed_exactly() { EXPECT_EQ(m2v_get_bits(8), 0xA5u); }

  // One case of a macroblock-layer code reader: the bits, the value read and
  // the status left (0, or the damage code of an invalid code).
  struct CodeCase {
    std::string bits;
    int32_t expected, status;
  };
  // Reads each case from a fresh decoder; a valid code is consumed exactly.
  // prepare (when given) sets up the state the reader depends on.
  template <typename Prepare>
  void expect_codes(int32_t (*read)(), const std::vector<CodeCase>& cases, Prepare prepare) {
    for (size_t i = 0; i < cases.size(); ++i) {
      const CodeCase& c = cases[i];
      SCOPED_TRACE(c.bits);
      SetUp();
      prepare(i);
      BitWriter w;
      w.code(c.bits);
      open(w);
      EXPECT_EQ(read(), c.expected);
      EXPECT_EQ(dec_status, c.status);
      if (c.status == 0) expect_consumed_exactly();
    }
  }
  void expect_codes(int32_t (*read)(), const std::vector<CodeCase>& cases) {
    expect_codes(read, cases, [](size_t) {});
  }
  std::vector<uint8_t> input_;
};

TEST_F(BlockTest, Mpeg1IntraLimitsAndMakesOdd) {
  // Level 100, q 31, W 83 saturates at 2047 / -2048.
  _M2V_STATE& s = m2v_state;
  s.mpeg2 = 0;
  s.quantiser_scale = 31;
  s.intra_quantiser_matrix[1] = 83;  // zigzag position 1 is raster 1
  s.intra_quantiser_matrix[8] = 83;  // zigzag position 2 is raster 8
  BitWriter w;
  w.code("100");                                    // luma dc size 0
  w.code("0000 01").bits(0, 6).bits(100, 8);        // escape run 0 level 100
  w.code("0000 01").bits(0, 6).bits(256 - 100, 8);  // escape run 0 level -100
  w.code("10");                                     // end of block
  open(w);
  int32_t pred[3] = {4, 0, 0};
  m2v_intra_block_mpeg1(0, pred);
  EXPECT_EQ(dec_status, 0);
  expect_consumed_exactly();
  EXPECT_EQ(s.block[0][0], 32);  // predictor 4 x 8
  EXPECT_EQ(s.block[0][1], 2047);
  EXPECT_EQ(s.block[0][8], -2048);
}

TEST_F(BlockTest, Mpeg2IntraIsNotLimited) {
  _M2V_STATE& s = m2v_state;
  s.quantiser_scale = 31;
  s.intra_quantiser_matrix[1] = 83;
  BitWriter w;
  w.code("100").code("0000 01").bits(0, 6).bits(100, 12).code("10");
  open(w);
  int32_t pred[3] = {0, 0, 0};
  m2v_intra_block_mpeg2(0, pred);
  EXPECT_EQ(dec_status, 0);
  expect_consumed_exactly();
  EXPECT_EQ(s.block[0][1], 16081);  // (100 x 31 x 83) >> 4
}

TEST_F(BlockTest, Mpeg1InterFirstCoefficientAndOddRounding) {
  _M2V_STATE& s = m2v_state;
  s.mpeg2 = 0;
  s.quantiser_scale = 2;
  BitWriter w;
  w.code("1").bits(0, 1);    // first coefficient "1s": run 0, level 1, positive
  w.code("011").bits(1, 1);  // run 1 level 1, negative: position 2 (raster 8)
  w.code("10");
  open(w);
  m2v_inter_block_mpeg1(0);
  EXPECT_EQ(dec_status, 0);
  expect_consumed_exactly();
  EXPECT_EQ(s.block[0][0], 5);  // ((2 + 1) x 2 x 16) >> 4 = 6, made odd
  EXPECT_EQ(s.block[0][8], -5);
  EXPECT_EQ(s.block[0][1], 0);
}

TEST_F(BlockTest, Mpeg2InterFormulaScanAndChromaMatrix) {
  _M2V_STATE& s = m2v_state;
  s.chroma_format = 2;
  s.alternate_scan = 1;  // scan position 1 is raster 8
  s.quantiser_scale = 10;
  s.chroma_non_intra_quantiser_matrix[8] = 40;
  s.non_intra_quantiser_matrix[8] = 20;
  BitWriter w;
  w.code("0000 01").bits(1, 6).bits(4096 - 3, 12);  // escape: run 1 level -3
  w.code("10");
  open(w);
  m2v_inter_block_mpeg2(4);  // chroma block of 4:2:2: the chroma matrix
  EXPECT_EQ(dec_status, 0);
  expect_consumed_exactly();
  EXPECT_EQ(s.block[4][8], -((7 * 10 * 40) >> 5));
}

TEST_F(BlockTest, Mpeg2DequantisationStaysIn32BitsAndSaturates16) {
  _M2V_STATE& s = m2v_state;
  s.quantiser_scale = 112;
  for (int32_t& w : s.non_intra_quantiser_matrix) w = 255;
  BitWriter w;
  w.code("0000 01").bits(0, 6).bits(2047, 12);  // largest level
  w.code("0000 01").bits(0, 6).bits(4096 - 2047, 12);
  w.code("10");
  open(w);
  m2v_inter_block_mpeg2(0);
  EXPECT_EQ(dec_status, 0);
  EXPECT_EQ(s.block[0][0], 32767);
  EXPECT_EQ(s.block[0][1], -32768);
}

// Damage: forbidden escape levels, runs past the end, codes that do not
// exist. The block ends with the coefficient damage status; nothing outside
// the block is written.
TEST_F(BlockTest, DamagedBlocksSetStatus1) {
  struct Case {
    const char* what;
    bool mpeg2, intra;
    std::string bits;
  } cases[] = {
      {"MPEG-2 escape level 0", true, false, "0000 01 000000 000000000000"},
      {"MPEG-2 escape level -2048", true, false, "0000 01 000000 100000000000"},
      {"MPEG-1 escape level 0", false, false, "0000 01 000000 00000000 00000000"},
      {"run past 63", true, false, "0000 01 111111 000000000001 0000 01 111111 000000000001"},
      {"twelve leading zeros", true, false, "1 0 0000 0000 0000 1111"},
      {"intra run past 63", true, true, "100 0000 01 111111 000000000001"},
  };
  for (const Case& c : cases) {
    SetUp();
    m2v_state.mpeg2 = c.mpeg2;
    // A sentinel in the next block shows that nothing is written past block 0.
    m2v_state.block[1][0] = 0x1234;
    BitWriter w;
    w.code(c.bits);
    open(w);
    int32_t pred[3] = {};
    if (c.intra) c.mpeg2 ? m2v_intra_block_mpeg2(0, pred) : m2v_intra_block_mpeg1(0, pred);
    else c.mpeg2 ? m2v_inter_block_mpeg2(0) : m2v_inter_block_mpeg1(0);
    EXPECT_EQ(dec_status, DEC_DAMAGE_COEFFICIENT) << c.what;
    EXPECT_EQ(m2v_state.block[1][0], 0x1234) << c.what;
  }
}

TEST_F(BlockTest, DamageKeepsAStopStatus) {
  BitWriter w;
  w.code("0000 0000 0000 0000");
  open(w);
  dec_status = DEC_STATUS_END;
  m2v_inter_block_mpeg2(0);
  EXPECT_EQ(dec_status, DEC_STATUS_END);
}

TEST_F(BlockTest, IntraDcPrecisionAndPredictor) {
  struct Case {
    int32_t precision;
    std::string dc_bits;  // luma size code + differential
    int32_t pred_before, expected;
  } cases[] = {
      {0, "100", 7, 56},                             // size 0 leaves the predictor: 7 << 3
      {2, "100", 7, 14},                             // precision 2: shifted left by 1
      {3, "110 0110", 0, -9},                        // size 4, "0110" = 6 - 15
      {3, "110 1001", 0, 9},                         // size 4, positive
      {1, "1111 1111 1 11111111111", 0, 2047 << 2},  // size 11
  };
  for (const Case& c : cases) {
    SetUp();
    m2v_state.intra_dc_precision = c.precision;
    BitWriter w;
    w.code(c.dc_bits).code("10");
    open(w);
    int32_t pred[3] = {c.pred_before, 5, 6};
    m2v_intra_block_mpeg2(0, pred);
    EXPECT_EQ(dec_status, 0) << c.dc_bits;
    expect_consumed_exactly();
    EXPECT_EQ(m2v_state.block[0][0], c.expected) << c.dc_bits;
    EXPECT_EQ(pred[1], 5);  // other components untouched
  }
}

TEST_F(BlockTest, ChromaDcUsesItsOwnTableAndPredictor) {
  BitWriter w;
  w.code("10 01").code("10");         // Cb: chroma size 2, "01" = 1 - 3 = -2
  w.code("1111 1111 10 1000000000");  // Cr: size 10, positive 512
  w.code("10");
  open(w);
  int32_t pred[3] = {0, 10, 20};
  m2v_intra_block_mpeg2(4, pred);
  m2v_intra_block_mpeg2(5, pred);
  EXPECT_EQ(dec_status, 0);
  expect_consumed_exactly();
  EXPECT_EQ(pred[1], 8);
  EXPECT_EQ(pred[2], 532);
  EXPECT_EQ(m2v_state.block[4][0], 64);
  EXPECT_EQ(m2v_state.block[5][0], 532 * 8);
}

// Codes picked from Tables B.14 and B.15 as printed in the standard.
TEST_F(BlockTest, CoefficientCodesFromTheStandard) {
  struct Case {
    bool b15;
    std::string code;  // without sign
    int32_t run, level;
  } cases[] = {
      {false, "0000 0000 0001 1011", 31, 1},
      {false, "0000 0000 0001 0000", 1, 18},
      {false, "0000 0000 0010 000", 0, 40},
      {false, "0000 0001 1101", 0, 8},
      {false, "0010 0110", 0, 5},
      {false, "0000 0011 01", 15, 1},
      {false, "0000 0000 1101 1", 26, 1},
      {false, "0001 01", 6, 1},
      {true, "10", 0, 1},
      {true, "110", 0, 2},
      {true, "1111 1111", 0, 15},
      {true, "1111 000", 9, 1},
      {true, "0000 0011 01", 16, 1},
      {true, "0000 0010 0", 5, 2},
      {true, "0000 0000 0001 1011", 31, 1},
      {true, "1110 1", 0, 5},
  };
  for (const Case& c : cases) {
    SetUp();
    m2v_state.intra_vlc_format = c.b15;
    m2v_state.quantiser_scale = 16;  // value = level x 16 x 16 / 16 = 16 x level
    BitWriter w;
    w.code("100").code(c.code).bits(1, 1);  // negative
    w.code(c.b15 ? "0110" : "10");
    open(w);
    int32_t pred[3] = {};
    m2v_intra_block_mpeg2(0, pred);
    EXPECT_EQ(dec_status, 0) << c.code;
    expect_consumed_exactly();
    int raster = m2v_scan[0][c.run + 1];
    EXPECT_EQ(m2v_state.block[0][raster], -16 * c.level) << c.code;
  }
}

TEST_F(BlockTest, DirectTableAgreesWithTheGroups) {
  // Every 16-bit prefix: the direct table and the leading-zero groups give the
  // same entry.
  for (uint32_t i = 0; i < 65536; ++i) {
    uint32_t window = i << 16;
    M2vCoef g;
    if (window >= 0x40000000) g = m2v_coef_later[window >> 28];
    else if (window >= 0x04000000) g = m2v_coef_z2_5[window >> 24];
    else if (window >= 0x02000000) g = m2v_coef_z6[window >> 22];
    else if (window >= 0x01000000) g = m2v_coef_z7[window >> 20];
    else if (window >= 0x00800000) g = m2v_coef_z8[window >> 19];
    else if (window >= 0x00400000) g = m2v_coef_z9[window >> 18];
    else if (window >= 0x00200000) g = m2v_coef_z10[window >> 17];
    else if (window >= 0x00100000) g = m2v_coef_z11[window >> 16];
    else g = M2vCoef{M2V_COEF_INVALID, 0, 0};
    const M2vCoef& d = m2v_coef_direct[i];
    ASSERT_EQ(d.run, g.run) << i;
    ASSERT_EQ(d.level, g.level) << i;
    ASSERT_EQ(d.length, g.length) << i;
  }
}

// --- Fast window, careful loop and an independent reference ---------------------
// The block decoders read through a 64-bit window while eight input bytes
// are certainly there and hand over to the careful loop near the end of an
// input block. Every case is decoded with its bits far from the end (fast
// window only) and ending at each byte before the end of the first 4096-byte
// input block (the hand-over at every coefficient); the stored values, the
// status and the bits consumed must agree with each other and with values
// the test computes itself from the dequantisation formulas.

enum class BlockKind { Mpeg1Intra, Mpeg1Inter, Mpeg2Intra, Mpeg2Inter };

// One coefficient: its code with the sign bit, or (code empty) an escape the
// test writes; the run and signed level it stands for.
struct Coef {
  std::string code;
  int run, level;
};

struct BlockCase {
  const char* what;
  BlockKind kind;
  int32_t q;
  bool b15, alternate;
  std::vector<Coef> coefs;
  bool damaged;  // the last coefficient is damage (no end of block follows)
};

bool IsMpeg1(BlockKind k) { return k == BlockKind::Mpeg1Intra || k == BlockKind::Mpeg1Inter; }
bool IsIntra(BlockKind k) { return k == BlockKind::Mpeg1Intra || k == BlockKind::Mpeg2Intra; }

void WriteEscape(BitWriter& w, bool mpeg1, int run, int level) {
  w.code("0000 01").bits(uint32_t(run), 6);
  if (!mpeg1) {
    w.bits(uint32_t(level) & 0xFFF, 12);
  } else if (level >= -127 && level <= 127) {
    w.bits(uint32_t(level) & 0xFF, 8);
  } else if (level > 0) {
    w.bits(0, 8).bits(uint32_t(level), 8);
  } else {
    w.bits(0x80, 8).bits(uint32_t(level + 256), 8);
  }
}

// The dequantised value, written from the formulas of ISO/IEC 13818-2 7.4
// and ISO/IEC 11172-2 2.4.4 (without mismatch control, which this decoder
// leaves to the transforms).
int16_t Reference(BlockKind kind, int level, int32_t q, int32_t w) {
  const int64_t m = level < 0 ? -int64_t{level} : level;
  int64_t v;
  switch (kind) {
    case BlockKind::Mpeg2Inter: v = ((2 * m + 1) * q * w) / 32; break;
    case BlockKind::Mpeg2Intra: v = (m * q * w) / 16; break;
    case BlockKind::Mpeg1Intra: v = (m * q * w) / 8; break;
    default: v = ((2 * m + 1) * q * w) / 16; break;
  }
  if (IsMpeg1(kind)) {
    if (v % 2 == 0 && v != 0) v -= 1;  // odd toward zero
    v = level < 0 ? -std::min<int64_t>(v, 2048) : std::min<int64_t>(v, 2047);
  } else {
    v = level < 0 ? -v : v;
    v = std::max<int64_t>(-32768, std::min<int64_t>(32767, v));
  }
  return int16_t(v);
}

class FastBlockTest : public BlockTest {
 protected:
  struct Result {
    std::vector<int16_t> block;
    int32_t status;
    uint32_t after;  // the 16 bits after the block
  };
  // The block's bits (intra blocks start with a luma DC of size 0), then the
  // marker 0xA55A.
  static BitWriter Bits(const BlockCase& c) {
    BitWriter w;
    if (IsIntra(c.kind)) w.code("100");
    for (const Coef& k : c.coefs) {
      if (k.code.empty()) WriteEscape(w, IsMpeg1(c.kind), k.run, k.level);
      else w.code(k.code);
    }
    if (!c.damaged) w.code(c.b15 ? "0110" : "10");
    return w;
  }
  void Prepare(const BlockCase& c) {
    SetUp();
    _M2V_STATE& s = m2v_state;
    s.mpeg2 = IsMpeg1(c.kind) ? 0 : 1;
    s.quantiser_scale = c.q;
    s.intra_vlc_format = c.b15;
    s.alternate_scan = c.alternate;
    for (int i = 0; i < 64; ++i) {
      s.intra_quantiser_matrix[i] = 8 + 3 * i;
      s.non_intra_quantiser_matrix[i] = 255 - 2 * i;
    }
  }
  // Decodes the case with `lead` bytes of filler before it (read away first).
  Result Decode(const BlockCase& c, size_t lead) {
    Prepare(c);
    const BitWriter bits = Bits(c);
    std::vector<uint8_t> data(lead, 0x5A);
    BitWriter tail = bits;
    tail.bits(0xA55A, 16).bits(0, 32).bits(0, 32);
    // The block need not end on a byte: its bits follow the filler as they are.
    std::vector<uint8_t> block_bytes = tail.data();
    data.insert(data.end(), block_bytes.begin(), block_bytes.end());
    input_ = data;
    ps_set_memory_input(input_.data(), input_.size());
    ps_init_reader();
    for (size_t i = 0; i < lead; ++i) m2v_get_bits(8);
    int32_t pred[3] = {};
    switch (c.kind) {
      case BlockKind::Mpeg1Intra: m2v_intra_block_mpeg1(0, pred); break;
      case BlockKind::Mpeg1Inter: m2v_inter_block_mpeg1(0); break;
      case BlockKind::Mpeg2Intra: m2v_intra_block_mpeg2(0, pred); break;
      case BlockKind::Mpeg2Inter: m2v_inter_block_mpeg2(0); break;
    }
    Result r{std::vector<int16_t>(m2v_state.block[0], m2v_state.block[0] + 64), dec_status, 0};
    r.after = dec_status == 0 ? m2v_get_bits(16) : 0;
    return r;
  }
  // The block the reference expects.
  static std::vector<int16_t> Expected(const BlockCase& c, const _M2V_STATE& s) {
    std::vector<int16_t> block(64, 0);
    const int32_t* matrix = IsIntra(c.kind) ? s.intra_quantiser_matrix : s.non_intra_quantiser_matrix;
    int i = IsIntra(c.kind) ? 0 : -1;
    const size_t count = c.coefs.size() - (c.damaged ? 1 : 0);
    for (size_t k = 0; k < count; ++k) {
      i += c.coefs[k].run + 1;
      EXPECT_LE(i, 63) << "a case longer than a block";
      if (i > 63) break;
      const int pos = m2v_scan[c.alternate ? 1 : 0][i];
      block[size_t(pos)] = Reference(c.kind, c.coefs[k].level, c.q, matrix[pos]);
    }
    return block;
  }
};

TEST_F(FastBlockTest, FastWindowCarefulLoopAndReferenceAgree) {
  using K = BlockKind;
  const std::vector<Coef> table_codes = {
      {"011 1", 1, -1},
      {"11 0", 0, 1},
      {"0100 0", 0, 2},
      {"0010 0110 1", 0, -5},
      {"0000 0001 1101 1", 0, -8},
      {"0000 0000 1101 0 0", 0, 12},
      {"0000 0000 0111 11 1", 0, -16},
      {"0000 0000 0010 000 0", 0, 40},
      {"0000 0000 0001 0000 1", 1, -18},
      {"0000 0000 0001 1011 0", 31, 1},
      {"0001 01 1", 6, -1},
  };
  // Escapes and long codes after none to five 11-bit codes in a row, so that
  // they come at every place among the codes read between two loads of the
  // window, then a dozen 11-bit codes in a row.
  std::vector<Coef> spaced_escapes;
  const Coef eleven_bits = {"0000 0010 10 1", 0, -7};
  for (int k = 0; k <= 5; ++k) {
    spaced_escapes.insert(spaced_escapes.end(), size_t(k), eleven_bits);
    spaced_escapes.push_back({"", 0, 100 + k});
    spaced_escapes.insert(spaced_escapes.end(), size_t(k), eleven_bits);
    spaced_escapes.push_back({"0000 0000 0111 11 1", 0, -16});
  }
  spaced_escapes.insert(spaced_escapes.end(), 12, eleven_bits);
  // 17-bit codes (sign included) one after the other.
  const std::vector<Coef> longest_codes(20, Coef{"0000 0000 0001 0000 1", 1, -18});
  const BlockCase cases[] = {
      {"B.14 codes, short to 16 bits", K::Mpeg2Inter, 6, false, false, table_codes, false},
      {"escapes and long codes among short ones", K::Mpeg2Inter, 5, false, false, spaced_escapes, false},
      {"the same in an MPEG-1 intra block", K::Mpeg1Intra, 5, false, false, spaced_escapes, false},
      {"the longest codes in a row", K::Mpeg2Inter, 5, false, false, longest_codes, false},
      {"the same in a B.15 block", K::Mpeg2Intra, 5, true, false, longest_codes, false},
      {"B.14 codes in an intra block", K::Mpeg2Intra, 9, false, true, table_codes, false},
      {"B.15 codes",
       K::Mpeg2Intra,
       7,
       true,
       false,
       {{"10 0", 0, 1},
        {"110 1", 0, -2},
        {"1111 1111 0", 0, 15},
        {"1111 000 1", 9, -1},
        {"0000 0011 01 0", 16, 1},
        {"0000 0010 0 1", 5, -2},
        {"1110 1 0", 0, 5},
        {"0000 0011 01 1", 16, -1},
        {"", 2, 300}},
       false},
      {"first coefficient 1s, then escapes",
       K::Mpeg2Inter,
       2,
       false,
       false,
       {{"1 1", 0, -1}, {"", 0, 2047}, {"", 5, -2047}, {"", 0, 1}, {"", 0, -1}},
       false},
      {"run 63 by escape", K::Mpeg2Inter, 31, false, false, {{"", 63, 9}}, false},
      {"run to position 63 in an intra block", K::Mpeg2Intra, 31, false, false, {{"", 62, -9}}, false},
      {"saturation at q 112, level 2047",
       K::Mpeg2Inter,
       112,
       false,
       true,
       {{"", 0, 2047}, {"", 0, -2047}, {"", 0, 1500}},
       false},
      {"MPEG-1 intra: oddification and limits",
       K::Mpeg1Intra,
       31,
       false,
       false,
       {{"0100 0", 0, 2},
        {"", 0, 255},
        {"", 0, -256},
        {"", 0, 127},
        {"", 0, -128},
        {"", 0, 129},
        {"0000 0000 0010 000 1", 0, -40}},
       false},
      {"MPEG-1 inter: oddification",
       K::Mpeg1Inter,
       3,
       false,
       false,
       {{"1 0", 0, 1}, {"011 1", 1, -1}, {"", 3, 4}, {"", 3, -200}, {"0000 0011 01 0", 15, 1}, {"", 20, 1}},
       false},
      {"run past position 63", K::Mpeg2Inter, 4, false, false, {{"", 63, 3}, {"11 0", 0, 1}}, true},
      {"MPEG-2 escape level 0", K::Mpeg2Inter, 4, false, false, {{"0100 0", 0, 2}, {"", 0, 0}}, true},
      {"MPEG-2 escape level -2048", K::Mpeg2Intra, 4, false, false, {{"", 0, -2048}}, true},
      {"MPEG-1 escape level 0",
       K::Mpeg1Inter,
       4,
       false,
       false,
       {{"1 0", 0, 1}, {"0000 01 000000 00000000 00000000", 0, 0}},
       true},
      {"twelve leading zeros", K::Mpeg2Inter, 4, false, false, {{"0100 0", 0, 2}, {"0000 0000 0000 1", 0, 0}}, true},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Result far = Decode(c, 100);
    EXPECT_EQ(far.status, c.damaged ? DEC_DAMAGE_COEFFICIENT : 0);
    if (!c.damaged) {
      EXPECT_EQ(far.after, 0xA55Au);
      EXPECT_EQ(far.block, Expected(c, m2v_state));
    }
    const size_t bytes = (Bits(c).bit_count() + 7) / 8;
    for (size_t back = 0; back <= bytes + 12; ++back) {
      SCOPED_TRACE(testing::Message() << "ending " << back << " bytes before the input block's end");
      const size_t lead = PS_BLOCK_SIZE > bytes + back ? PS_BLOCK_SIZE - bytes - back : 0;
      const Result near = Decode(c, lead);
      ASSERT_EQ(near.status, far.status);
      ASSERT_EQ(near.after, far.after);
      ASSERT_EQ(near.block, far.block);
    }
  }
}

// Every dct_dc_size of both tables, at both ends of its differential range,
// through the fast window and the careful reader.
TEST_F(FastBlockTest, IntraDcSizesOfBothTables) {
  const char* luma[12] = {"100",    "00",      "01",       "101",       "110",         "1110",
                          "1111 0", "1111 10", "1111 110", "1111 1110", "1111 1111 0", "1111 1111 1"};
  const char* chroma[12] = {"00",      "01",       "10",        "110",         "1110",         "1111 0",
                            "1111 10", "1111 110", "1111 1110", "1111 1111 0", "1111 1111 10", "1111 1111 11"};
  for (int component = 0; component < 2; ++component)
    for (int size = 0; size < 12; ++size)
      for (int sign = 0; sign < 2; ++sign)
        for (int end = 0; end < 2; ++end)
          for (size_t lead : {size_t{100}, size_t{PS_BLOCK_SIZE - 5}, size_t{PS_BLOCK_SIZE - 3}}) {
            SCOPED_TRACE(testing::Message() << (component ? "chroma" : "luma") << " size " << size << " sign " << sign
                                            << " end " << end << " lead " << lead);
            // Differential: the smallest or largest magnitude of the size.
            int diff = 0;
            uint32_t field = 0;
            if (size > 0) {
              const int magnitude = end ? (1 << size) - 1 : 1 << (size - 1);
              diff = sign ? -magnitude : magnitude;
              field = uint32_t(sign ? diff + (1 << size) - 1 : diff);
            }
            SetUp();
            m2v_state.intra_dc_precision = 1;  // scale 4
            BitWriter w;
            w.code(component ? chroma[size] : luma[size]);
            if (size > 0) w.bits(field, size);
            w.code("10").bits(0xA55A, 16).bits(0, 32).bits(0, 32);
            std::vector<uint8_t> data(lead, 0x5A);
            const std::vector<uint8_t> tail = w.data();
            data.insert(data.end(), tail.begin(), tail.end());
            input_ = data;
            ps_set_memory_input(input_.data(), input_.size());
            ps_init_reader();
            for (size_t i = 0; i < lead; ++i) m2v_get_bits(8);
            int32_t pred[3] = {100, -50, 7};
            const int b = component ? 5 : 0;  // 5: Cr
            m2v_intra_block_mpeg2(b, pred);
            ASSERT_EQ(dec_status, 0);
            EXPECT_EQ(m2v_get_bits(16), 0xA55Au);
            const int32_t expect = (component ? 7 : 100) + diff;
            EXPECT_EQ(pred[component ? 2 : 0], expect);
            EXPECT_EQ(m2v_state.block[b][0], expect * 4);
          }
}

// A macroblock's coded blocks read in one go give what the block decoders
// give one at a time, across the end of an input block too.
TEST_F(FastBlockTest, CodedBlocksOfAMacroblockMatchTheBlockDecoders) {
  for (bool intra : {false, true})
    for (int32_t cbp : {0x3F, 0x25, 0x01, 0x20}) {
      BitWriter w;
      for (int b = 0; b < 6; ++b) {
        if (!(cbp & (1 << (5 - b)))) continue;
        if (intra) w.code(b < 4 ? "101" : "110").bits(uint32_t((5 + b) & 7), 3);  // dc size 3
        w.code(intra ? "11 0" : "1 0").code("0000 0000 0111 11 1");
        WriteEscape(w, false, 3 + b, 100 * (b + 1));
        w.code("10");
      }
      w.bits(0xA55A, 16).bits(0, 32).bits(0, 32);
      const std::vector<uint8_t> tail = w.data();
      for (size_t back = 0; back < tail.size(); back += 3) {
        SCOPED_TRACE(testing::Message() << "intra " << intra << " cbp " << cbp << " back " << back);
        std::vector<std::vector<int16_t>> results[2];
        int32_t preds[2][3];
        uint32_t after[2];
        for (int way = 0; way < 2; ++way) {
          SetUp();
          m2v_state.block_count = 6;
          const size_t lead = PS_BLOCK_SIZE - tail.size() + back;
          std::vector<uint8_t> data(lead, 0x5A);
          data.insert(data.end(), tail.begin(), tail.end());
          input_ = data;
          ps_set_memory_input(input_.data(), input_.size());
          ps_init_reader();
          for (size_t i = 0; i < lead; ++i) m2v_get_bits(8);
          int32_t* pred = preds[way];
          pred[0] = pred[1] = pred[2] = 3;
          if (way == 0) {
            m2v_coded_blocks(cbp, intra, pred);
          } else {
            for (int b = 0; b < 6; ++b)
              if (cbp & (1 << (5 - b))) {
                if (intra) m2v_intra_block_mpeg2(b, pred);
                else m2v_inter_block_mpeg2(b);
              }
          }
          ASSERT_EQ(dec_status, 0);
          after[way] = m2v_get_bits(16);
          for (int b = 0; b < 6; ++b) results[way].emplace_back(m2v_state.block[b], m2v_state.block[b] + 64);
        }
        EXPECT_EQ(after[0], 0xA55Au);
        EXPECT_EQ(after[1], 0xA55Au);
        EXPECT_EQ(results[0], results[1]);
        EXPECT_EQ(std::vector<int32_t>(preds[0], preds[0] + 3), std::vector<int32_t>(preds[1], preds[1] + 3));
      }
    }
}

// What the block decoders record of each block (written or not, a bound on
// the rows up to the last non-zero one, coefficient 0 alone) must agree with
// the stored coefficients, whatever the weights: random macroblocks one after the
// other (blocks of the one before are cleared), small quantiser scales and
// weights of 0 and 1 that turn coefficients into zeros, intra DC values of
// zero, and damaged blocks. The decoder may leave a shape to be read from
// the coefficients only for a damaged block.
TEST_F(FastBlockTest, RecordedBlockShapesMatchTheCoefficients) {
  std::mt19937 rng(18);
  auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
  int unknown = 0, exact = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    SetUp();
    _M2V_STATE& s = m2v_state;
    const BlockKind kind = BlockKind(pick(4));
    const bool mpeg1 = IsMpeg1(kind), intra = IsIntra(kind);
    s.mpeg2 = mpeg1 ? 0 : 1;
    s.block_count = 6;
    s.alternate_scan = mpeg1 ? 0 : pick(2);
    const int32_t* matrix = intra ? s.intra_quantiser_matrix : s.non_intra_quantiser_matrix;
    for (int i = 0; i < 64; ++i) {
      const int32_t w = pick(4) == 0 ? pick(3) : 1 + pick(255);
      s.intra_quantiser_matrix[i] = s.chroma_intra_quantiser_matrix[i] = w;
      s.non_intra_quantiser_matrix[i] = s.chroma_non_intra_quantiser_matrix[i] = w;
    }
    const uint8_t* scan = m2v_scan[s.alternate_scan];
    const int macroblocks = 4;
    struct Expected {
      std::vector<int16_t> block;
      int top = -1;  // highest raster index stored to
      bool damaged = false;
    };
    std::vector<std::vector<Expected>> expected(macroblocks);
    std::vector<int32_t> cbps(macroblocks), scales(macroblocks);
    BitWriter w;
    int32_t preds[3] = {int32_t(pick(3)), int32_t(pick(2)), 5};
    bool stream_damaged = false;
    for (int mb = 0; mb < macroblocks && !stream_damaged; ++mb) {
      scales[mb] = 1 + pick(pick(2) ? 4 : 112);
      cbps[mb] = intra ? 0x3F : 1 + pick(63);
      expected[mb].resize(6);
      for (int b = 0; b < 6 && !stream_damaged; ++b) {
        if (!(cbps[mb] & (1 << (5 - b)))) continue;
        Expected& e = expected[mb][size_t(b)];
        e.block.assign(64, 0);
        int i = -1;
        if (intra) {
          w.code(b < 4 ? "100" : "00");  // dc size 0: the predictor stands
          const int32_t dc = preds[b < 4 ? 0 : 1 + ((b - 4) & 1)] * 8;
          e.block[0] = int16_t(dc);
          e.top = 0;
          i = 0;
        }
        const int count = pick(3) == 0 ? 0 : pick(12);
        for (int k = 0; k < count; ++k) {
          const int room = 63 - i;
          if (room <= 0) break;
          const int run = pick(std::min(room, pick(2) ? 3 : 64));
          int level = 1 + pick(mpeg1 ? 255 : 2047);
          if (pick(2)) level = -level;
          if (!intra && i < 0 && pick(2)) {
            w.code(level < 0 ? "11" : "10");  // first coefficient "1s": run 0, level 1
            level = level < 0 ? -1 : 1;
            i = 0;
          } else {
            WriteEscape(w, mpeg1, run, level);
            i += run + 1;
          }
          const int pos = scan[i];
          e.block[size_t(pos)] = Reference(kind, level, scales[mb], matrix[pos]);
          e.top = std::max(e.top, pos);
        }
        if (!intra && i < 0) {  // a coded non-intra block holds a coefficient
          w.code("10");
          i = 0;
          e.block[size_t(scan[0])] = Reference(kind, 1, scales[mb], matrix[scan[0]]);
          e.top = scan[0];
        }
        if (pick(40) == 0) {
          w.code("0000 0000 0000 0000");  // no such code
          e.damaged = stream_damaged = true;
        } else {
          w.code("10");
        }
      }
    }
    open_padded(w);
    int32_t pred[3] = {preds[0], preds[1], preds[2]};
    for (int mb = 0; mb < macroblocks && dec_status == 0; ++mb) {
      SCOPED_TRACE(mb);
      if (expected[mb].empty()) break;
      s.quantiser_scale = scales[mb];
      m2v_clear_written_blocks();
      m2v_coded_blocks(cbps[mb], intra, pred);
      ASSERT_EQ(s.block_shapes_known, 1);
      for (int b = 0; b < 6; ++b) {
        SCOPED_TRACE(b);
        const Expected& e = expected[mb][size_t(b)];
        const std::vector<int16_t> got(s.block[b], s.block[b] + 64);
        int rows = 0;
        bool dc_only = true;
        for (int k = 0; k < 64; ++k)
          if (got[size_t(k)] != 0) {
            rows = k / 8 + 1;
            if (k != 0) dc_only = false;
          }
        if (e.block.empty()) {
          // Not coded: zero, whatever the macroblock before wrote.
          EXPECT_EQ(got, std::vector<int16_t>(64, 0));
          EXPECT_FALSE(s.blocks_written & (1u << b));
          continue;
        }
        ASSERT_TRUE(s.blocks_written & (1u << b));
        if (!e.damaged) {
          EXPECT_EQ(got, e.block);
        }
        if (s.block_rows[b] == M2V_SHAPE_UNKNOWN) {
          ++unknown;
          EXPECT_TRUE(e.damaged);
        } else {
          // A recorded shape may overstate the rows (a bound the transform's
          // forms all give the same results under), but never below the
          // rows holding values, never past the block, and it takes the
          // short form (4 rows or fewer) exactly when the rows stored to do.
          ++exact;
          EXPECT_GE(s.block_rows[b], rows);
          EXPECT_LE(s.block_rows[b], 8);
          EXPECT_EQ(s.block_rows[b] <= 4, e.top < 32);
          if (s.block_dc[b]) {
            EXPECT_TRUE(dc_only);
            EXPECT_LE(s.block_rows[b], 1);
          }
          EXPECT_EQ(s.block_dc[b] != 0, e.top <= 0);
        }
      }
    }
  }
  // Both outcomes were met.
  EXPECT_GT(unknown, 0);
  EXPECT_GT(exact, 0);
}

// The weights the block decoders use must follow every change of the
// quantiser matrices (written directly, or loaded by a quant matrix
// extension read from the stream between macroblocks), of the scan and of
// the quantiser scale, from one macroblock to the next: random macroblocks of
// 4:2:0 and 4:2:2 (own chroma matrices), each block against the reference.
TEST_F(FastBlockTest, WeightsFollowMatrixScanAndScaleChanges) {
  std::mt19937 rng(1802);
  auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
  int changes[5] = {};
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    SetUp();
    _M2V_STATE& s = m2v_state;
    const BlockKind kind = BlockKind(pick(4));
    const bool mpeg1 = IsMpeg1(kind), intra = IsIntra(kind);
    s.mpeg2 = mpeg1 ? 0 : 1;
    s.chroma_format = mpeg1 ? 1 : 1 + pick(2);
    s.block_count = s.chroma_format == 1 ? 6 : 8;
    const int n = s.block_count;
    // The state each macroblock is decoded with, as the test expects it.
    struct Setting {
      int32_t matrices[4][64];  // intra, non-intra, chroma intra, chroma non-intra
      int32_t q;
      int alternate;
      int change;  // 0 none, 1 scale, 2 scan, 3 matrices written, 4 matrices loaded
    };
    Setting now{};
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 64; ++i) now.matrices[k][i] = 16;
    now.q = 2;
    const int macroblocks = 10;
    std::vector<Setting> settings;
    std::vector<int32_t> cbps;
    std::vector<std::vector<std::vector<int16_t>>> expected;
    BitWriter w;
    int32_t preds[3] = {3, 1, 2};
    for (int mb = 0; mb < macroblocks; ++mb) {
      now.change = mb == 0 ? 0 : pick(5);
      if (mpeg1 && (now.change == 2 || now.change == 4)) now.change = 3;
      if (now.change == 1) now.q = 1 + pick(112);
      if (now.change == 2) now.alternate ^= 1;
      if (now.change == 3) {
        for (int k = 0; k < 4; ++k)
          for (int i = 0; i < 64; ++i) now.matrices[k][i] = 1 + pick(255);
      }
      if (now.change == 4) {
        // load_intra, load_non_intra, load_chroma_intra, load_chroma_non_intra
        for (int k = 0; k < 4; ++k) {
          const bool load = pick(3) != 0;
          w.bits(load ? 1 : 0, 1);
          if (!load) continue;
          int32_t values[64];
          for (int i = 0; i < 64; ++i) {
            values[m2v_scan[0][i]] = 1 + pick(255);
            w.bits(uint32_t(values[m2v_scan[0][i]]), 8);
          }
          std::memcpy(now.matrices[k], values, sizeof values);
          if (k < 2) std::memcpy(now.matrices[k + 2], values, sizeof values);
        }
      }
      ++changes[now.change];
      settings.push_back(now);
      const int32_t cbp = intra ? (1 << n) - 1 : 1 + pick((1 << n) - 1);
      cbps.push_back(cbp);
      expected.emplace_back(size_t(n));
      for (int b = 0; b < n; ++b) {
        if (!(cbp & (1 << (n - 1 - b)))) continue;
        std::vector<int16_t>& e = expected.back()[size_t(b)];
        e.assign(64, 0);
        const bool chroma_matrix = !mpeg1 && b >= 4 && s.chroma_format != 1;
        const int32_t* matrix = now.matrices[(intra ? 0 : 1) + (chroma_matrix ? 2 : 0)];
        const uint8_t* scan = m2v_scan[now.alternate];
        int i = -1;
        if (intra) {
          w.code(b < 4 ? "100" : "00");  // dc size 0: the predictor stands
          e[0] = int16_t(preds[b < 4 ? 0 : 1 + ((b - 4) & 1)] * 8);
          i = 0;
        }
        const int count = intra ? pick(8) : 1 + pick(8);
        for (int k = 0; k < count && i < 63; ++k) {
          const int run = pick(std::min(63 - i, pick(2) ? 3 : 64));
          int level = 1 + pick(mpeg1 ? 255 : 2047);
          if (pick(2)) level = -level;
          WriteEscape(w, mpeg1, run, level);
          i += run + 1;
          e[size_t(scan[i])] = Reference(kind, level, now.q, matrix[scan[i]]);
        }
        w.code("10");
      }
    }
    open_padded(w);
    int32_t pred[3] = {preds[0], preds[1], preds[2]};
    for (int mb = 0; mb < macroblocks; ++mb) {
      SCOPED_TRACE(mb);
      const Setting& set = settings[size_t(mb)];
      s.quantiser_scale = set.q;
      s.alternate_scan = set.alternate;
      if (set.change == 3) {
        std::memcpy(s.intra_quantiser_matrix, set.matrices[0], sizeof s.intra_quantiser_matrix);
        std::memcpy(s.non_intra_quantiser_matrix, set.matrices[1], sizeof s.non_intra_quantiser_matrix);
        std::memcpy(s.chroma_intra_quantiser_matrix, set.matrices[2], sizeof s.chroma_intra_quantiser_matrix);
        std::memcpy(s.chroma_non_intra_quantiser_matrix, set.matrices[3], sizeof s.chroma_non_intra_quantiser_matrix);
      }
      if (set.change == 4) m2v_quant_matrix_extension();
      m2v_clear_written_blocks();
      m2v_coded_blocks(cbps[size_t(mb)], intra, pred);
      ASSERT_EQ(dec_status, 0);
      for (int b = 0; b < n; ++b) {
        SCOPED_TRACE(b);
        const std::vector<int16_t>& e = expected[size_t(mb)][size_t(b)];
        const std::vector<int16_t> got(s.block[b], s.block[b] + 64);
        EXPECT_EQ(got, e.empty() ? std::vector<int16_t>(64, 0) : e);
      }
    }
  }
  for (int c = 0; c < 5; ++c) EXPECT_GT(changes[c], 0) << c;
}

// --- Macroblock-layer code readers ----------------------------------------------

TEST_F(BlockTest, AddressIncrement) {
  expect_codes(m2v_address_increment, {
                                          {"1", 1, 0},
                                          {"0000 0001 000 0000 0001 000 1", 67, 0},   // two escapes and "1"
                                          {"0000 0001 111 0000 0001 111 010", 3, 0},  // stuffing passed over
                                          {"0000 0011 000", 33, 0},
                                          {"0000 0100 011", 22, 0},
                                          {"0000 0010 1111", 1, DEC_DAMAGE_MB_ADDRESS},  // not a code
                                          {"0000 0000 1111", 1, DEC_DAMAGE_MB_ADDRESS},
                                      });
}

TEST_F(BlockTest, MacroblockTypeAndPattern) {
  // Picture coding type of each case below.
  const int32_t picture_types[] = {1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
  expect_codes(m2v_macroblock_type,
               {
                   {"1", M2V_MB_INTRA, 0},
                   {"01", M2V_MB_INTRA | M2V_MB_QUANT, 0},
                   {"00", 0, DEC_DAMAGE_MB_TYPE},
                   {"1", M2V_MB_FORWARD | M2V_MB_PATTERN, 0},
                   {"001", M2V_MB_FORWARD, 0},
                   {"0000 01", M2V_MB_INTRA | M2V_MB_QUANT, 0},
                   {"0000 00", 0, DEC_DAMAGE_MB_TYPE},
                   {"10", M2V_MB_FORWARD | M2V_MB_BACKWARD, 0},
                   {"010", M2V_MB_BACKWARD, 0},
                   {"0001 0", M2V_MB_QUANT | M2V_MB_FORWARD | M2V_MB_BACKWARD | M2V_MB_PATTERN, 0},
                   {"0000 10", M2V_MB_QUANT | M2V_MB_BACKWARD | M2V_MB_PATTERN, 0},
               },
               [&](size_t i) { m2v_state.picture_coding_type = picture_types[i]; });
  expect_codes(m2v_coded_block_pattern, {
                                            {"111", 60, 0},
                                            {"0101 1", 1, 0},
                                            {"0011 00", 63, 0},
                                            {"0000 0000 1", 0, 0},
                                            {"0001 1010", 49, 0},
                                            {"0000 0010 0", 59, 0},
                                            {"0000 0000 0", 0, DEC_DAMAGE_CBP},
                                        });
}

TEST_F(BlockTest, MotionCodesAndVectorWrap) {
  expect_codes(m2v_motion_code, {
                                    {"1", 0, 0},
                                    {"010", 1, 0},
                                    {"011", -1, 0},
                                    {"0000 0011 001", -16, 0},
                                    {"0000 0100 010", 11, 0},
                                    {"0000 0101 10", 8, 0},
                                    {"0000 0010 00", 0, DEC_DAMAGE_MOTION_CODE},
                                    {"0000 0001 11", 0, DEC_DAMAGE_MOTION_CODE},
                                });
  // Vector reconstruction (clause 7.6.3.1): r_size 1 (f_code 2), lim 32.
  struct Vector {
    int32_t pred, r_size, code, residual, full_pel, expected;
  } vectors[] = {
      {0, 1, 3, 1, 0, 6},                                                 // (3 - 1) << 1 + 1 + 1
      {30, 1, 2, 0, 0, -31},                                              // 33 wraps to 33 - 64
      {-30, 1, -2, 1, 0, 30},                                             // -34 wraps
      {10, 0, -1, 0, 0, 9},   {10, 2, 0, 0, 0, 10}, {8, 0, 1, 0, 1, 10},  // full pel: predictor halved, result doubled
  };
  for (const Vector& v : vectors) {
    int32_t pred = v.pred;
    m2v_decode_motion_vector(&pred, v.r_size, v.code, v.residual, v.full_pel);
    EXPECT_EQ(pred, v.expected) << v.pred << " " << v.code;
  }
  BitWriter w;
  w.code("0 10 11");
  open(w);
  EXPECT_EQ(m2v_dmvector(), 0);
  EXPECT_EQ(m2v_dmvector(), 1);
  EXPECT_EQ(m2v_dmvector(), -1);
  expect_consumed_exactly();
}

}  // namespace
