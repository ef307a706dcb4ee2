// Builds small AC-3 frames bit by bit for tests: a 1/0 or 1+1 48 kHz stream
// whose exponents, mantissas and block switching are chosen by the test, with
// valid CRCs, and optional faults planted at exact syntax elements. ffmpeg's
// encoder never switches to short blocks, so this is how short-block
// material reaches the decoder and ffmpeg's decoder for comparison.
#pragma once
#include <cstdint>
#include <vector>

namespace sylvo_test {

// Faults a crafted frame can carry (each planted in block 1).
enum class Ac3Fault {
  kNone,
  kBandwidthCode,  // chbwcod 61
  kExponentGroup,  // a 7-bit exponent group of 125
  kExponentRange,  // differences that walk the exponent below 0
  kDeltaBand,      // delta bit allocation reaching band 50
  kCouplingRange,  // coupling begin frequency above end + 2
  kOverrun,        // block data running past the frame's end
  kMantissaCode,   // a 3-bit mantissa code of 7
};

struct Ac3CraftFrame {
  uint32_t seed = 1;       // random exponents and mantissas
  int acmod = 1;           // 1 (1/0) or 0 (1+1, two independent channels)
  uint8_t blksw_mask = 0;  // bit b: block b uses two short transforms
  int chbwcod = 36;        // bandwidth code of every channel
  int csnroffst = 30;      // coarse SNR offset (0 with fine 0: no mantissas)
  int fsnroffst = 4;       // fine SNR offset of every channel
  bool far_delta = false;  // block 1: a delta segment above the channel's bands
  Ac3Fault fault = Ac3Fault::kNone;
};

// One frame of 1792 bytes (448 kbit/s at 48 kHz) starting with its sync word;
// empty when the chosen content does not fit.
std::vector<uint8_t> ac3_craft_frame(const Ac3CraftFrame& recipe);
// Fixes crc1 and crc2 of a frame (sync word included) after an edit.
void ac3_fix_crcs(std::vector<uint8_t>& frame);

}  // namespace sylvo_test
