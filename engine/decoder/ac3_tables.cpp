// Constant tables of ATSC A/52 (AC-3): frame sizes, bit-allocation tables,
// quantiser levels. Values are the standard's; some are generated here from
// the standard's construction rules to avoid transcription slips.
#include <array>

#include "engine/decoder/ac3.h"

namespace {

constexpr uint16_t BIT_RATES[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                    192, 224, 256, 320, 384, 448, 512, 576, 640};

// A/52 Table 5.18: words per frame are bit rate x 2 at 48 kHz, x 3 at 32 kHz,
// and at 44.1 kHz the rate's exact word count rounded down, plus one word in
// the odd code of each pair.
constexpr std::array<std::array<uint16_t, 4>, 64> MakeFrameSizes() {
  std::array<std::array<uint16_t, 4>, 64> t{};
  for (int code = 0; code < 38; ++code) {
    uint16_t rate = BIT_RATES[code / 2];
    t[code][0] = uint16_t(rate * 2);
    t[code][1] = uint16_t(rate * 320 / 147 + (code & 1));
    t[code][2] = uint16_t(rate * 3);
    t[code][3] = rate;
  }
  return t;
}
constexpr auto FRAME_SIZES = MakeFrameSizes();

constexpr std::array<uint8_t, 256> MakeMaskTab() {
  // The band edges, as given by A/52 Table 7.13 (bndtab/bndsz).
  constexpr uint8_t edges[51] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  11,  12,  13,  14,  15,  16,
                                 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,  27,  28,  31,  34,  37,  40,  43,
                                 46, 49, 55, 61, 67, 73, 79, 85, 97, 109, 121, 133, 157, 181, 205, 229, 253};
  std::array<uint8_t, 256> m{};
  for (int band = 0; band < 50; ++band)
    for (int bin = edges[band]; bin < edges[band + 1]; ++bin) m[bin] = uint8_t(band);
  for (int bin = 253; bin < 256; ++bin) m[bin] = 49;
  return m;
}
constexpr auto MASK_TAB = MakeMaskTab();

}  // namespace

const uint16_t ac3_frame_size_table[64][4] = {
#define ROW(i) \
  { FRAME_SIZES[i][0], FRAME_SIZES[i][1], FRAME_SIZES[i][2], FRAME_SIZES[i][3] }
    ROW(0),  ROW(1),  ROW(2),  ROW(3),  ROW(4),  ROW(5),  ROW(6),  ROW(7),  ROW(8),  ROW(9),  ROW(10), ROW(11), ROW(12),
    ROW(13), ROW(14), ROW(15), ROW(16), ROW(17), ROW(18), ROW(19), ROW(20), ROW(21), ROW(22), ROW(23), ROW(24), ROW(25),
    ROW(26), ROW(27), ROW(28), ROW(29), ROW(30), ROW(31), ROW(32), ROW(33), ROW(34), ROW(35), ROW(36), ROW(37),
#undef ROW
};

const uint16_t ac3_nfchans_table[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// A/52 Table 7.6 - 7.11: bit-allocation parameters.
const uint8_t ac3_slowdec[4] = {0x0f, 0x11, 0x13, 0x15};
const uint8_t ac3_fastdec[4] = {0x3f, 0x53, 0x67, 0x7b};
const uint16_t ac3_slowgain[4] = {0x540, 0x4d8, 0x478, 0x410};
const uint16_t ac3_dbpbtab[4] = {0x000, 0x700, 0x900, 0xb00};
const int16_t ac3_floortab[8] = {0x2f0, 0x2b0, 0x270, 0x230, 0x1f0, 0x170, 0x0f0, -2048};
const uint16_t ac3_fastgain[8] = {0x080, 0x100, 0x180, 0x200, 0x280, 0x300, 0x380, 0x400};

const uint8_t ac3_bndtab[51] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  11,  12,  13,  14,  15,  16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26,  27,  28,  31,  34,  37,  40,  43,
                                46, 49, 55, 61, 67, 73, 79, 85, 97, 109, 121, 133, 157, 181, 205, 229, 253};

const uint8_t ac3_masktab[256] = {
#define M8(i)                                                                                                        \
  MASK_TAB[i], MASK_TAB[i + 1], MASK_TAB[i + 2], MASK_TAB[i + 3], MASK_TAB[i + 4], MASK_TAB[i + 5], MASK_TAB[i + 6], \
      MASK_TAB[i + 7]
#define M32(i) M8(i), M8(i + 8), M8(i + 16), M8(i + 24)
    M32(0), M32(32), M32(64), M32(96), M32(128), M32(160), M32(192), M32(224),
#undef M32
#undef M8
};

// A/52 Table 7.14: log-addition table. Each entry is the power sum's excess
// over the larger term for a level difference of 2i units of 3/64 dB, in the
// same units, rounded down: floor(10 log10(1 + 10^(-0.009375 i)) / 0.046875).
const uint8_t ac3_latab[260] = {
    0x40, 0x3f, 0x3e, 0x3d, 0x3c, 0x3b, 0x3a, 0x39, 0x38, 0x37, 0x36, 0x35, 0x34, 0x34, 0x33, 0x32, 0x31, 0x30,
    0x2f, 0x2f, 0x2e, 0x2d, 0x2c, 0x2c, 0x2b, 0x2a, 0x29, 0x29, 0x28, 0x27, 0x26, 0x26, 0x25, 0x24, 0x24, 0x23,
    0x23, 0x22, 0x21, 0x21, 0x20, 0x20, 0x1f, 0x1e, 0x1e, 0x1d, 0x1d, 0x1c, 0x1c, 0x1b, 0x1b, 0x1a, 0x1a, 0x19,
    0x19, 0x18, 0x18, 0x17, 0x17, 0x16, 0x16, 0x15, 0x15, 0x15, 0x14, 0x14, 0x13, 0x13, 0x13, 0x12, 0x12, 0x12,
    0x11, 0x11, 0x11, 0x10, 0x10, 0x10, 0x0f, 0x0f, 0x0f, 0x0e, 0x0e, 0x0e, 0x0d, 0x0d, 0x0d, 0x0d, 0x0c, 0x0c,
    0x0c, 0x0c, 0x0b, 0x0b, 0x0b, 0x0b, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x09, 0x09, 0x09, 0x09, 0x09, 0x08, 0x08,
    0x08, 0x08, 0x08, 0x08, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06,
    0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04,
    0x04, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x02, 0x02, 0x02,
    0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    // the remaining entries (210-259) are zero
};

// A/52 Table 7.15: hearing threshold by fscod and band.
const uint16_t ac3_hth[3][50] = {
    {0x04d0, 0x04d0, 0x0440, 0x0400, 0x03e0, 0x03c0, 0x03b0, 0x03b0, 0x03a0, 0x03a0, 0x03a0, 0x03a0, 0x03a0,
     0x0390, 0x0390, 0x0390, 0x0380, 0x0380, 0x0370, 0x0370, 0x0360, 0x0360, 0x0350, 0x0350, 0x0340, 0x0340,
     0x0330, 0x0320, 0x0310, 0x0300, 0x02f0, 0x02f0, 0x02f0, 0x02f0, 0x0300, 0x0310, 0x0340, 0x0390, 0x03e0,
     0x0420, 0x0460, 0x0490, 0x04a0, 0x0460, 0x0440, 0x0440, 0x0520, 0x0800, 0x0840, 0x0840},
    {0x04f0, 0x04f0, 0x0460, 0x0410, 0x03e0, 0x03d0, 0x03c0, 0x03b0, 0x03b0, 0x03a0, 0x03a0, 0x03a0, 0x03a0,
     0x03a0, 0x0390, 0x0390, 0x0390, 0x0380, 0x0380, 0x0380, 0x0370, 0x0370, 0x0360, 0x0360, 0x0350, 0x0350,
     0x0340, 0x0340, 0x0320, 0x0310, 0x0300, 0x02f0, 0x02f0, 0x02f0, 0x02f0, 0x0300, 0x0320, 0x0350, 0x0390,
     0x03e0, 0x0420, 0x0450, 0x04a0, 0x0490, 0x0460, 0x0440, 0x0480, 0x0630, 0x0840, 0x0840},
    {0x0580, 0x0580, 0x04b0, 0x0450, 0x0420, 0x03f0, 0x03e0, 0x03d0, 0x03c0, 0x03b0, 0x03b0, 0x03b0, 0x03a0,
     0x03a0, 0x03a0, 0x03a0, 0x03a0, 0x03a0, 0x03a0, 0x03a0, 0x0390, 0x0390, 0x0390, 0x0390, 0x0380, 0x0380,
     0x0380, 0x0370, 0x0360, 0x0350, 0x0340, 0x0330, 0x0320, 0x0310, 0x0300, 0x02f0, 0x02f0, 0x02f0, 0x0300,
     0x0310, 0x0330, 0x0350, 0x03c0, 0x0410, 0x0470, 0x04a0, 0x0460, 0x0440, 0x0450, 0x04e0},
};

// A/52 Table 7.16: bit-allocation pointer by masked level.
const uint8_t ac3_baptab[64] = {0,  1,  1,  1,  1,  1,  2,  2,  3,  3,  3,  4,  4,  5,  5,  6,  6,  6,  6,  7,  7,  7,
                                7,  8,  8,  8,  8,  9,  9,  9,  9,  10, 10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 12, 13,
                                13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15, 15, 15};

// Bits of a plain (ungrouped) mantissa for bap 3 and 5..15 (A/52 Table 7.17).
const uint8_t ac3_mant_bits[16] = {0, 0, 0, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};

// Symmetric quantiser levels (2i - (L - 1)) / L in Q15 (A/52 Tables 7.19-7.23).
const int16_t ac3_q3[3] = {-21845, 0, 21845};
const int16_t ac3_q5[5] = {-26214, -13107, 0, 13107, 26214};
const int16_t ac3_q7[7] = {-28087, -18725, -9362, 0, 9362, 18725, 28087};
const int16_t ac3_q11[11] = {-29789, -23831, -17873, -11916, -5958, 0, 5958, 11916, 17873, 23831, 29789};
const int16_t ac3_q15[15] = {-30583, -26214, -21845, -17476, -13107, -8738, -4369, 0,
                             4369,   8738,   13107,  17476,  21845,  26214, 30583};

const float ac3_exp_scale[25] = {
    1.0f / (1 << 15),       1.0f / (1 << 16),      1.0f / (1 << 17),       1.0f / (1 << 18),
    1.0f / (1 << 19),       1.0f / (1 << 20),      1.0f / (1 << 21),       1.0f / (1 << 22),
    1.0f / (1 << 23),       1.0f / (1 << 24),      1.0f / (1 << 25),       1.0f / (1 << 26),
    1.0f / (1 << 27),       1.0f / (1 << 28),      1.0f / (1 << 29),       1.0f / (1 << 30),
    1.0f / (1u << 31),      1.0f / 4294967296.0f,  1.0f / 8589934592.0f,   1.0f / 17179869184.0f,
    1.0f / 34359738368.0f,  1.0f / 68719476736.0f, 1.0f / 137438953472.0f, 1.0f / 274877906944.0f,
    1.0f / 549755813888.0f,
};
