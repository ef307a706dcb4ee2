#include "engine/decoder/m2v_tables.h"

#include <cstddef>

#include "engine/decoder/m2v.h"

// --- Constant tables of the header layer --------------------------------------------

// Frame rates by frame_rate_code (ISO/IEC 13818-2 Table 6-4); reserved codes
// give 0 (forbidden code 0) or -1.
const double m2v_frame_rate_table[16] = {
    0.0,
    24000.0 / 1001.0,
    24.0,
    25.0,
    30000.0 / 1001.0,
    30.0,
    50.0,
    60000.0 / 1001.0,
    60.0,
    -1.0,
    -1.0,
    -1.0,
    -1.0,
    -1.0,
    -1.0,
    -1.0,
};

// Default intra quantiser matrix (clause 6.3.11), raster order.
const int32_t m2v_default_intra_matrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,  //
    16, 16, 22, 24, 27, 29, 34, 37,  //
    19, 22, 26, 27, 29, 34, 34, 38,  //
    22, 22, 26, 27, 29, 34, 37, 40,  //
    22, 26, 27, 29, 32, 35, 40, 48,  //
    26, 27, 29, 32, 35, 40, 48, 58,  //
    26, 27, 29, 34, 38, 46, 56, 69,  //
    27, 29, 35, 38, 46, 56, 69, 83,
};

// Scan patterns (clause 7.3, Figure 7-2 zigzag and Figure 7-3 alternate):
// raster index of each scan position.
const uint8_t m2v_scan[2][64] = {
    {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
     41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
     30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63},
    {0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
     4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
     52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63},
};

// quantiser_scale for q_scale_type 1 (Table 7-6), by quantiser_scale_code.
const uint8_t m2v_non_linear_quantiser_scale[32] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22,
    24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112,
};

namespace {

// --- Compile-time table builder -------------------------------------------------------
// Codes are written as in the standard ("0000 0101 11"); blanks are ignored.

struct Code {
  const char* bits;
  int value;
};

struct CoefCode {
  const char* bits;  // without the sign bit
  int run;
  int level;
};

constexpr int code_length(const char* s) {
  int n = 0;
  for (; *s; ++s) n += (*s == '0' || *s == '1');
  return n;
}

constexpr uint32_t code_value(const char* s) {
  uint32_t v = 0;
  for (; *s; ++s)
    if (*s == '0' || *s == '1') v = v * 2 + uint32_t(*s - '0');
  return v;
}

// Entry j describes the index_bits-bit window value base + j. Two codes
// matching one entry (a prefix conflict) stop the compilation.
template <size_t Size, size_t N>
constexpr std::array<M2vVlc, Size> make_vlc(const Code (&codes)[N], int index_bits, uint32_t base) {
  std::array<M2vVlc, Size> table{};
  for (size_t j = 0; j < Size; ++j) {
    uint32_t index = base + uint32_t(j);
    for (const Code& c : codes) {
      int len = code_length(c.bits);
      if (len > index_bits || (index >> (index_bits - len)) != code_value(c.bits)) continue;
      if (table[j].length != 0) throw "prefix conflict";
      table[j] = M2vVlc{int8_t(c.value), int8_t(len)};
    }
  }
  return table;
}

template <size_t Size, size_t N, size_t M>
constexpr std::array<M2vCoef, Size> make_coef(const CoefCode (&head)[N], const CoefCode (&tail)[M], int index_bits,
                                              uint32_t base) {
  std::array<M2vCoef, Size> table{};
  for (size_t j = 0; j < Size; ++j) {
    table[j] = M2vCoef{M2V_COEF_INVALID, 0, 0};
    uint32_t index = base + uint32_t(j);
    for (size_t k = 0; k < N + M; ++k) {
      const CoefCode& c = k < N ? head[k] : tail[k - N];
      int len = code_length(c.bits);
      if (len == 0 || len > index_bits) continue;
      if ((index >> (index_bits - len)) != code_value(c.bits)) continue;
      if (table[j].length != 0) throw "prefix conflict";
      table[j] = M2vCoef{int8_t(c.run), int8_t(c.level), int8_t(len)};
    }
  }
  return table;
}

// Kraft sums in units of 2^-20: a complete code sums to 1 << 20. A sign bit
// after a code doubles its code words and halves their weight, so it does
// not change the sum.
template <size_t N>
constexpr uint32_t kraft(const Code (&codes)[N]) {
  uint32_t sum = 0;
  for (const Code& c : codes) sum += 1u << (20 - code_length(c.bits));
  return sum;
}

template <size_t N>
constexpr uint32_t kraft_coef(const CoefCode (&codes)[N]) {
  uint32_t sum = 0;
  for (const CoefCode& c : codes) sum += 1u << (20 - code_length(c.bits));
  return sum;
}

// Table B.1 macroblock_address_increment.
constexpr Code kB1[] = {
    {"1", 1},
    {"011", 2},
    {"010", 3},
    {"0011", 4},
    {"0010", 5},
    {"0001 1", 6},
    {"0001 0", 7},
    {"0000 111", 8},
    {"0000 110", 9},
    {"0000 1011", 10},
    {"0000 1010", 11},
    {"0000 1001", 12},
    {"0000 1000", 13},
    {"0000 0111", 14},
    {"0000 0110", 15},
    {"0000 0101 11", 16},
    {"0000 0101 10", 17},
    {"0000 0101 01", 18},
    {"0000 0101 00", 19},
    {"0000 0100 11", 20},
    {"0000 0100 10", 21},
    {"0000 0100 011", 22},
    {"0000 0100 010", 23},
    {"0000 0100 001", 24},
    {"0000 0100 000", 25},
    {"0000 0011 111", 26},
    {"0000 0011 110", 27},
    {"0000 0011 101", 28},
    {"0000 0011 100", 29},
    {"0000 0011 011", 30},
    {"0000 0011 010", 31},
    {"0000 0011 001", 32},
    {"0000 0011 000", 33},
    {"0000 0001 111", M2V_MBA_STUFFING},
    {"0000 0001 000", M2V_MBA_ESCAPE},
};
// Everything but 0000 0000, 0000 0010 and six 0000 0001 xxx codes.
static_assert(kraft(kB1) == (2026u << 9));

// Tables B.2 to B.4 macroblock_type.
constexpr int Q = M2V_MB_QUANT, F = M2V_MB_FORWARD, B = M2V_MB_BACKWARD, P = M2V_MB_PATTERN, I = M2V_MB_INTRA;
constexpr Code kB2[] = {{"1", I}, {"01", Q | I}};
constexpr Code kB3[] = {
    {"1", F | P}, {"01", P}, {"001", F}, {"0001 1", I}, {"0001 0", Q | F | P}, {"0000 1", Q | P}, {"0000 01", Q | I},
};
constexpr Code kB4[] = {
    {"10", F | B},
    {"11", F | B | P},
    {"010", B},
    {"011", B | P},
    {"0010", F},
    {"0011", F | P},
    {"0001 1", I},
    {"0001 0", Q | F | B | P},
    {"0000 11", Q | F | P},
    {"0000 10", Q | B | P},
    {"0000 01", Q | I},
};
static_assert(kraft(kB2) == (3u << 18));
static_assert(kraft(kB3) == (1u << 20) - (1u << 14));
static_assert(kraft(kB4) == (1u << 20) - (1u << 14));

// Table B.9 coded_block_pattern.
constexpr Code kB9[] = {
    {"111", 60},         {"1101", 4},         {"1100", 8},         {"1011", 16},        {"1010", 32},
    {"1001 1", 12},      {"1001 0", 48},      {"1000 1", 20},      {"1000 0", 40},      {"0111 1", 28},
    {"0111 0", 44},      {"0110 1", 52},      {"0110 0", 56},      {"0101 1", 1},       {"0101 0", 61},
    {"0100 1", 2},       {"0100 0", 62},      {"0011 11", 24},     {"0011 10", 36},     {"0011 01", 3},
    {"0011 00", 63},     {"0010 111", 5},     {"0010 110", 9},     {"0010 101", 17},    {"0010 100", 33},
    {"0010 011", 6},     {"0010 010", 10},    {"0010 001", 18},    {"0010 000", 34},    {"0001 1111", 7},
    {"0001 1110", 11},   {"0001 1101", 19},   {"0001 1100", 35},   {"0001 1011", 13},   {"0001 1010", 49},
    {"0001 1001", 21},   {"0001 1000", 41},   {"0001 0111", 14},   {"0001 0110", 50},   {"0001 0101", 22},
    {"0001 0100", 42},   {"0001 0011", 15},   {"0001 0010", 51},   {"0001 0001", 23},   {"0001 0000", 43},
    {"0000 1111", 25},   {"0000 1110", 37},   {"0000 1101", 26},   {"0000 1100", 38},   {"0000 1011", 29},
    {"0000 1010", 45},   {"0000 1001", 53},   {"0000 1000", 57},   {"0000 0111", 30},   {"0000 0110", 46},
    {"0000 0101", 54},   {"0000 0100", 58},   {"0000 0011 1", 31}, {"0000 0011 0", 47}, {"0000 0010 1", 55},
    {"0000 0010 0", 59}, {"0000 0001 1", 27}, {"0000 0001 0", 39}, {"0000 0000 1", 0},
};
static_assert(kraft(kB9) == (1u << 20) - (1u << 11));

// Table B.10 motion_code magnitudes; the sign bit follows every code but "1".
constexpr Code kB10[] = {
    {"01", 1},
    {"001", 2},
    {"0001", 3},
    {"0000 11", 4},
    {"0000 101", 5},
    {"0000 100", 6},
    {"0000 011", 7},
    {"0000 0101 1", 8},
    {"0000 0101 0", 9},
    {"0000 0100 1", 10},
    {"0000 0100 01", 11},
    {"0000 0100 00", 12},
    {"0000 0011 11", 13},
    {"0000 0011 10", 14},
    {"0000 0011 01", 15},
    {"0000 0011 00", 16},
};
// With the sign bits and the code "1": everything but 0000 000 and 0000 0010.
static_assert(kraft(kB10) + (1u << 19) == (1u << 20) - (1u << 13) - (1u << 12));

// Tables B.12 and B.13 dct_dc_size.
constexpr Code kB12[] = {
    {"100", 0},    {"00", 1},      {"01", 2},       {"101", 3},       {"110", 4},          {"1110", 5},
    {"1111 0", 6}, {"1111 10", 7}, {"1111 110", 8}, {"1111 1110", 9}, {"1111 1111 0", 10}, {"1111 1111 1", 11},
};
constexpr Code kB13[] = {
    {"00", 0},      {"01", 1},       {"10", 2},        {"110", 3},         {"1110", 4},          {"1111 0", 5},
    {"1111 10", 6}, {"1111 110", 7}, {"1111 1110", 8}, {"1111 1111 0", 9}, {"1111 1111 10", 10}, {"1111 1111 11", 11},
};
static_assert(kraft(kB12) == (1u << 20));
static_assert(kraft(kB13) == (1u << 20));

constexpr int EOB = M2V_COEF_EOB, ESC = M2V_COEF_ESCAPE;

// Table B.14 (dct_coeff_first / dct_coeff_next of ISO/IEC 11172-2).
constexpr CoefCode kB14First[] = {{"1", 0, 1}};
constexpr CoefCode kB14Later[] = {{"10", EOB, 0}, {"11", 0, 1}};
constexpr CoefCode kB14[] = {
    {"011", 1, 1},
    {"0100", 0, 2},
    {"0101", 2, 1},
    {"0010 1", 0, 3},
    {"0011 1", 3, 1},
    {"0011 0", 4, 1},
    {"0001 10", 1, 2},
    {"0001 11", 5, 1},
    {"0001 01", 6, 1},
    {"0001 00", 7, 1},
    {"0000 110", 0, 4},
    {"0000 100", 2, 2},
    {"0000 111", 8, 1},
    {"0000 101", 9, 1},
    {"0000 01", ESC, 0},
    {"0010 0110", 0, 5},
    {"0010 0001", 0, 6},
    {"0010 0101", 1, 3},
    {"0010 0100", 3, 2},
    {"0010 0111", 10, 1},
    {"0010 0011", 11, 1},
    {"0010 0010", 12, 1},
    {"0010 0000", 13, 1},
    {"0000 0010 10", 0, 7},
    {"0000 0011 00", 1, 4},
    {"0000 0010 11", 2, 3},
    {"0000 0011 11", 4, 2},
    {"0000 0010 01", 5, 2},
    {"0000 0011 10", 14, 1},
    {"0000 0011 01", 15, 1},
    {"0000 0010 00", 16, 1},
    {"0000 0001 1101", 0, 8},
    {"0000 0001 1000", 0, 9},
    {"0000 0001 0011", 0, 10},
    {"0000 0001 0000", 0, 11},
    {"0000 0001 1011", 1, 5},
    {"0000 0001 0100", 2, 4},
    {"0000 0001 1100", 3, 3},
    {"0000 0001 0010", 4, 3},
    {"0000 0001 1110", 6, 2},
    {"0000 0001 0101", 7, 2},
    {"0000 0001 0001", 8, 2},
    {"0000 0001 1111", 17, 1},
    {"0000 0001 1010", 18, 1},
    {"0000 0001 1001", 19, 1},
    {"0000 0001 0111", 20, 1},
    {"0000 0001 0110", 21, 1},
    {"0000 0000 1101 0", 0, 12},
    {"0000 0000 1100 1", 0, 13},
    {"0000 0000 1100 0", 0, 14},
    {"0000 0000 1011 1", 0, 15},
    {"0000 0000 1011 0", 1, 6},
    {"0000 0000 1010 1", 1, 7},
    {"0000 0000 1010 0", 2, 5},
    {"0000 0000 1001 1", 3, 4},
    {"0000 0000 1001 0", 5, 3},
    {"0000 0000 1000 1", 9, 2},
    {"0000 0000 1000 0", 10, 2},
    {"0000 0000 1111 1", 22, 1},
    {"0000 0000 1111 0", 23, 1},
    {"0000 0000 1110 1", 24, 1},
    {"0000 0000 1110 0", 25, 1},
    {"0000 0000 1101 1", 26, 1},
    {"0000 0000 0111 11", 0, 16},
    {"0000 0000 0111 10", 0, 17},
    {"0000 0000 0111 01", 0, 18},
    {"0000 0000 0111 00", 0, 19},
    {"0000 0000 0110 11", 0, 20},
    {"0000 0000 0110 10", 0, 21},
    {"0000 0000 0110 01", 0, 22},
    {"0000 0000 0110 00", 0, 23},
    {"0000 0000 0101 11", 0, 24},
    {"0000 0000 0101 10", 0, 25},
    {"0000 0000 0101 01", 0, 26},
    {"0000 0000 0101 00", 0, 27},
    {"0000 0000 0100 11", 0, 28},
    {"0000 0000 0100 10", 0, 29},
    {"0000 0000 0100 01", 0, 30},
    {"0000 0000 0100 00", 0, 31},
    {"0000 0000 0011 000", 0, 32},
    {"0000 0000 0010 111", 0, 33},
    {"0000 0000 0010 110", 0, 34},
    {"0000 0000 0010 101", 0, 35},
    {"0000 0000 0010 100", 0, 36},
    {"0000 0000 0010 011", 0, 37},
    {"0000 0000 0010 010", 0, 38},
    {"0000 0000 0010 001", 0, 39},
    {"0000 0000 0010 000", 0, 40},
    {"0000 0000 0011 111", 1, 8},
    {"0000 0000 0011 110", 1, 9},
    {"0000 0000 0011 101", 1, 10},
    {"0000 0000 0011 100", 1, 11},
    {"0000 0000 0011 011", 1, 12},
    {"0000 0000 0011 010", 1, 13},
    {"0000 0000 0011 001", 1, 14},
    {"0000 0000 0001 0011", 1, 15},
    {"0000 0000 0001 0010", 1, 16},
    {"0000 0000 0001 0001", 1, 17},
    {"0000 0000 0001 0000", 1, 18},
    {"0000 0000 0001 0100", 6, 3},
    {"0000 0000 0001 1010", 11, 2},
    {"0000 0000 0001 1001", 12, 2},
    {"0000 0000 0001 1000", 13, 2},
    {"0000 0000 0001 0111", 14, 2},
    {"0000 0000 0001 0110", 15, 2},
    {"0000 0000 0001 0101", 16, 2},
    {"0000 0000 0001 1111", 27, 1},
    {"0000 0000 0001 1110", 28, 1},
    {"0000 0000 0001 1101", 29, 1},
    {"0000 0000 0001 1100", 30, 1},
    {"0000 0000 0001 1011", 31, 1},
};
// Complete but for twelve leading zeros, in both the first and later form.
static_assert(kraft_coef(kB14) + kraft_coef(kB14Later) == (1u << 20) - (1u << 8));
static_assert(kraft_coef(kB14) + kraft_coef(kB14First) == (1u << 20) - (1u << 8));

// Table B.15, the codes with at most six leading zeros (longer ones are
// those of Table B.14).
constexpr CoefCode kB15[] = {
    {"0110", EOB, 0},        {"10", 0, 1},          {"010", 1, 1},          {"110", 0, 2},
    {"0010 1", 2, 1},        {"0111", 0, 3},        {"0011 1", 3, 1},       {"0001 10", 4, 1},
    {"0011 0", 1, 2},        {"0001 11", 5, 1},     {"0000 110", 6, 1},     {"0000 100", 7, 1},
    {"1110 0", 0, 4},        {"0000 111", 2, 2},    {"0000 101", 8, 1},     {"1111 000", 9, 1},
    {"0000 01", ESC, 0},     {"1110 1", 0, 5},      {"0001 01", 0, 6},      {"1111 001", 1, 3},
    {"0010 0110", 3, 2},     {"1111 010", 10, 1},   {"0010 0001", 11, 1},   {"0010 0101", 12, 1},
    {"0010 0100", 13, 1},    {"0001 00", 0, 7},     {"0010 0111", 1, 4},    {"1111 1100", 2, 3},
    {"1111 1101", 4, 2},     {"0000 0010 0", 5, 2}, {"0000 0010 1", 14, 1}, {"0000 0011 1", 15, 1},
    {"0000 0011 01", 16, 1}, {"1111 011", 0, 8},    {"1111 100", 0, 9},     {"0010 0011", 0, 10},
    {"0010 0010", 0, 11},    {"0010 0000", 1, 5},   {"0000 0011 00", 2, 4}, {"1111 1010", 0, 12},
    {"1111 1011", 0, 13},    {"1111 1110", 0, 14},  {"1111 1111", 0, 15},
};
// Complete but for seven or more leading zeros.
static_assert(kraft_coef(kB15) == (1u << 20) - (1u << 13));

constexpr CoefCode kNone[] = {{"", 0, 0}};  // no codes: an empty code never matches

}  // namespace

constexpr std::array<M2vVlc, 32> m2v_mba_short = make_vlc<32>(kB1, 5, 0);
constexpr std::array<M2vVlc, 128> m2v_mba_long = make_vlc<128>(kB1, 11, 0);
constexpr std::array<M2vVlc, 4> m2v_mb_type_i = make_vlc<4>(kB2, 2, 0);
constexpr std::array<M2vVlc, 64> m2v_mb_type_p = make_vlc<64>(kB3, 6, 0);
constexpr std::array<M2vVlc, 64> m2v_mb_type_b = make_vlc<64>(kB4, 6, 0);
constexpr std::array<M2vVlc, 512> m2v_cbp = make_vlc<512>(kB9, 9, 0);
constexpr std::array<M2vVlc, 16> m2v_motion_short = make_vlc<16>(kB10, 4, 0);
constexpr std::array<M2vVlc, 128> m2v_motion_long = make_vlc<128>(kB10, 11, 0);
constexpr std::array<M2vVlc, 32> m2v_dc_luma_short = make_vlc<32>(kB12, 5, 0);
constexpr std::array<M2vVlc, 16> m2v_dc_luma_long = make_vlc<16>(kB12, 9, 0x1F0);
constexpr std::array<M2vVlc, 32> m2v_dc_chroma_short = make_vlc<32>(kB13, 5, 0);
constexpr std::array<M2vVlc, 32> m2v_dc_chroma_long = make_vlc<32>(kB13, 10, 0x3E0);

constexpr std::array<M2vCoef, 16> m2v_coef_first = make_coef<16>(kB14First, kB14, 4, 0);
constexpr std::array<M2vCoef, 16> m2v_coef_later = make_coef<16>(kB14Later, kB14, 4, 0);
constexpr std::array<M2vCoef, 64> m2v_coef_z2_5 = make_coef<64>(kB14Later, kB14, 8, 0);
constexpr std::array<M2vCoef, 16> m2v_coef_z6 = make_coef<16>(kB14Later, kB14, 10, 0);
constexpr std::array<M2vCoef, 32> m2v_coef_z7 = make_coef<32>(kB14Later, kB14, 12, 0);
constexpr std::array<M2vCoef, 32> m2v_coef_z8 = make_coef<32>(kB14Later, kB14, 13, 0);
constexpr std::array<M2vCoef, 32> m2v_coef_z9 = make_coef<32>(kB14Later, kB14, 14, 0);
constexpr std::array<M2vCoef, 32> m2v_coef_z10 = make_coef<32>(kB14Later, kB14, 15, 0);
constexpr std::array<M2vCoef, 32> m2v_coef_z11 = make_coef<32>(kB14Later, kB14, 16, 0);
constexpr std::array<M2vCoef, 256> m2v_coef_short = make_coef<256>(kB14Later, kB14, 8, 0);
constexpr std::array<M2vCoef, 192> m2v_coef1_z0_1 = make_coef<192>(kB15, kNone, 8, 64);
constexpr std::array<M2vCoef, 64> m2v_coef1_z2_5 = make_coef<64>(kB15, kNone, 8, 0);
constexpr std::array<M2vCoef, 16> m2v_coef1_z6 = make_coef<16>(kB15, kNone, 10, 0);

std::array<M2vCoef, 65536> m2v_coef_direct;
