#include "support/ac3_frame_writer.h"

#include <algorithm>
#include <cstring>

#include "engine/decoder/ac3.h"

namespace sylvo_test {

namespace {

constexpr int kFrameCode = 30;    // 448 kbit/s
constexpr int kFrameWords = 896;  // at 48 kHz
constexpr int kFrameBytes = kFrameWords * 2;

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (pos_ < int(out_.size()) * 8) {
        int byte = pos_ >> 3, bit = 7 - (pos_ & 7);
        if ((value >> i) & 1) out_[size_t(byte)] |= uint8_t(1 << bit);
        else out_[size_t(byte)] &= uint8_t(~(1 << bit));
      }
      ++pos_;
    }
  }
  void PutAt(int pos, uint32_t value, int n) {
    int keep = pos_;
    pos_ = pos;
    Put(value, n);
    pos_ = keep;
  }
  int pos() const { return pos_; }

 private:
  std::vector<uint8_t>& out_;
  int pos_ = 0;
};

struct Rng {
  uint32_t s;
  uint32_t Next() {
    s = s * 1103515245u + 12345u;
    return s >> 8;
  }
  int Below(int n) { return int(Next() % uint32_t(n)); }
};

// Grouped mantissas waiting for their group to fill: the bit position of the
// group's code, the values so far.
struct PendingGroup {
  int pos = -1;
  int values[3] = {0, 0, 0};
  int count = 0;
};

void FlushGroup(BitWriter& w, PendingGroup& g, int levels, int size, int bits) {
  if (g.pos < 0) return;
  int code = 0;
  for (int i = 0; i < size; ++i) code = code * levels + (i < g.count ? g.values[i] : 0);
  w.PutAt(g.pos, uint32_t(code), bits);
  g = PendingGroup{};
}

void PutGrouped(BitWriter& w, PendingGroup& g, int levels, int size, int bits, int value) {
  if (g.pos < 0) {
    g.pos = w.pos();
    w.Put(0, bits);
  }
  g.values[g.count++] = value;
  if (g.count == size) FlushGroup(w, g, levels, size, bits);
}

// CRC-16 (0x8005) remainder of a byte range.
uint16_t Crc(const std::vector<uint8_t>& f, int from, int to) { return ac3_crc16(f.data() + from, to - from); }

}  // namespace

void ac3_fix_crcs(std::vector<uint8_t>& f) {
  const int words58 = (kFrameWords >> 1) + (kFrameWords >> 3);
  const int end1 = words58 * 2;
  // crc1 sits at the start of the range it protects; the remainder is linear
  // in it, so solve for the value that makes the range's remainder zero.
  f[2] = f[3] = 0;
  const uint16_t base = Crc(f, 2, end1);
  uint16_t column[16];
  for (int b = 0; b < 16; ++b) {
    f[2] = uint8_t((1 << b) >> 8);
    f[3] = uint8_t((1 << b) & 0xFF);
    column[b] = uint16_t(Crc(f, 2, end1) ^ base);
  }
  // Gaussian elimination over GF(2): find x with sum(x_b * column[b]) = base.
  uint32_t rows[16];  // row r: bit b = bit r of column[b]; bit 16 = bit r of base
  for (int r = 0; r < 16; ++r) {
    rows[r] = uint32_t((base >> r) & 1) << 16;
    for (int b = 0; b < 16; ++b) rows[r] |= uint32_t((column[b] >> r) & 1) << b;
  }
  int where[16];
  for (int b = 0, r = 0; b < 16; ++b) {
    where[b] = -1;
    int pivot = -1;
    for (int k = r; k < 16; ++k)
      if ((rows[k] >> b) & 1) pivot = k;
    if (pivot < 0) continue;
    std::swap(rows[r], rows[pivot]);
    for (int k = 0; k < 16; ++k)
      if (k != r && ((rows[k] >> b) & 1)) rows[k] ^= rows[r];
    where[b] = r++;
  }
  uint16_t x = 0;
  for (int b = 0; b < 16; ++b)
    if (where[b] >= 0 && ((rows[where[b]] >> 16) & 1)) x = uint16_t(x | (1 << b));
  f[2] = uint8_t(x >> 8);
  f[3] = uint8_t(x & 0xFF);
  // crc2 ends the frame: the plain remainder of the rest.
  const uint16_t c2 = Crc(f, end1, kFrameBytes - 2);
  f[size_t(kFrameBytes - 2)] = uint8_t(c2 >> 8);
  f[size_t(kFrameBytes - 1)] = uint8_t(c2 & 0xFF);
}

std::vector<uint8_t> ac3_craft_frame(const Ac3CraftFrame& recipe) {
  std::vector<uint8_t> f(kFrameBytes, 0);
  BitWriter w(f);
  Rng rng{recipe.seed * 2654435761u + 7};
  w.Put(0x0B77, 16);
  w.Put(0, 16);  // crc1, fixed at the end
  w.Put(0, 2);   // 48 kHz
  w.Put(kFrameCode, 6);
  // bsi: bsid 8, bsmod 0, no LFE, dialnorm 27, nothing optional.
  const int nch = recipe.acmod == 0 ? 2 : 1;
  w.Put(8, 5);
  w.Put(0, 3);
  w.Put(uint32_t(recipe.acmod), 3);
  w.Put(0, 1);
  w.Put(27, 5);
  w.Put(0, 3);  // compre langcode audprodie
  if (recipe.acmod == 0) {
    w.Put(27, 5);  // dialnorm2
    w.Put(0, 3);   // compr2e langcod2e audprodi2e
  }
  w.Put(0, 5);  // copyrightb origbs timecod1e timecod2e addbsie

  _AC3_BSI bsi{};
  bsi.acmod = uint16_t(recipe.acmod);
  bsi.nfchans = uint16_t(nch);
  static _AC3_AUDBLK blk;
  std::memset(&blk, 0, sizeof blk);
  const int endmant = 3 * recipe.chbwcod + 73;
  const int ngrps = (endmant - 1) / 3;

  for (int b = 0; b < 6; ++b) {
    const bool faulty = b == 1;
    for (int ch = 0; ch < nch; ++ch) w.Put((recipe.blksw_mask >> b) & 1, 1);  // blksw
    for (int ch = 0; ch < nch; ++ch) w.Put(0, 1);                             // dithflag: deterministic output
    w.Put(0, 1);                                                              // dynrnge
    if (recipe.acmod == 0) w.Put(0, 1);                                       // dynrng2e
    if (b == 0) {
      w.Put(1, 1);  // cplstre
      w.Put(0, 1);  // cplinu
    } else if (faulty && recipe.fault == Ac3Fault::kCouplingRange) {
      w.Put(1, 1);
      w.Put(1, 1);                                   // cplinu
      for (int ch = 0; ch < nch; ++ch) w.Put(1, 1);  // chincpl
      w.Put(15, 4);                                  // cplbegf
      w.Put(0, 4);                                   // cplendf
    } else {
      w.Put(0, 1);
    }
    for (int ch = 0; ch < nch; ++ch) w.Put(1, 2);  // chexpstr D15, new exponents in every block
    for (int ch = 0; ch < nch; ++ch)
      w.Put(faulty && ch == 0 && recipe.fault == Ac3Fault::kBandwidthCode ? 61 : recipe.chbwcod, 6);
    for (int ch = 0; ch < nch; ++ch) {
      const bool plant = faulty && ch == 0;
      // Exponents of 9 and above keep the output well inside full scale.
      int absexp = plant && recipe.fault == Ac3Fault::kExponentRange ? 0 : 10 + rng.Below(6);
      w.Put(uint32_t(absexp), 4);
      blk.exps[ch][0] = uint16_t(absexp);
      int e = absexp;
      for (int g = 0; g < ngrps; ++g) {
        int d[3];
        for (int k = 0; k < 3; ++k) {
          int lo = e - 2 < 9 ? std::min(0, 9 - e) : -2, hi = e + 2 > 24 ? 24 - e : 2;
          d[k] = lo + rng.Below(hi - lo + 1);
          e += d[k];
        }
        int code = (d[0] + 2) * 25 + (d[1] + 2) * 5 + (d[2] + 2);
        if (plant && g == 0 && recipe.fault == Ac3Fault::kExponentRange) code = 0;
        if (plant && g == 2 && recipe.fault == Ac3Fault::kExponentGroup) code = 125;
        w.Put(uint32_t(code), 7);
        blk.exps[ch][1 + g] = uint16_t(code);
      }
      w.Put(0, 2);  // gainrng
    }
    w.Put(b == 0, 1);  // baie
    if (b == 0) {
      w.Put(2, 2);  // sdcycod
      w.Put(1, 2);  // fdcycod
      w.Put(1, 2);  // sgaincod
      w.Put(2, 2);  // dbpbcod
      w.Put(4, 3);  // floorcod
    }
    w.Put(b == 0, 1);  // snroffste
    if (b == 0) {
      w.Put(uint32_t(recipe.csnroffst), 6);
      for (int ch = 0; ch < nch; ++ch) {
        w.Put(uint32_t(recipe.fsnroffst), 4);
        w.Put(3, 3);  // fgaincod
      }
    }
    if (faulty && recipe.fault == Ac3Fault::kDeltaBand) {
      w.Put(1, 1);                                                 // deltbaie
      for (int ch = 0; ch < nch; ++ch) w.Put(ch == 0 ? 1 : 2, 2);  // deltbae: new, none
      w.Put(1, 3);                                                 // two segments
      w.Put(31, 5);                                                // offset 31
      w.Put(5, 4);                                                 // length 5
      w.Put(5, 3);
      w.Put(10, 5);  // bands 46..55: past the last band
      w.Put(10, 4);
      w.Put(5, 3);
    } else if (faulty && recipe.far_delta) {
      w.Put(1, 1);  // deltbaie
      for (int ch = 0; ch < nch; ++ch) w.Put(ch == 0 ? 1 : 2, 2);
      w.Put(1, 3);   // two segments
      w.Put(31, 5);  // an empty one to reach past band 31
      w.Put(0, 4);
      w.Put(7, 3);
      w.Put(16, 5);  // bands 47..49: above a channel ending at band 46
      w.Put(3, 4);
      w.Put(7, 3);
    } else {
      w.Put(0, 1);
    }
    if (recipe.fault == Ac3Fault::kOverrun && b >= 1) {
      w.Put(1, 1);
      w.Put(511, 9);
      for (int i = 0; i < 511; ++i) w.Put(0, 8);
    } else {
      w.Put(0, 1);  // skiple
    }

    // The allocation the decoder will compute for these exponents.
    for (int ch = 0; ch < nch; ++ch) {
      blk.chexpstr[ch] = 1;
      blk.chbwcod[ch] = uint16_t(recipe.chbwcod);
      blk.endmant[ch] = uint16_t(endmant);
      blk.nchgrps[ch] = uint16_t(ngrps);
      blk.fsnroffst[ch] = uint16_t(recipe.fsnroffst);
      blk.fgaincod[ch] = 3;
    }
    blk.baie = blk.snroffste = 1;
    blk.sdcycod = 2, blk.fdcycod = 1, blk.sgaincod = 1, blk.dbpbcod = 2, blk.floorcod = 4;
    blk.csnroffst = uint16_t(recipe.csnroffst);
    int32_t saved_error = ac3_state.error;
    ac3_state.error = 0;
    ac3_unpack_exponents(&bsi, &blk);
    ac3_bit_allocate(&bsi, &blk, 0);
    ac3_state.error = saved_error;

    // Grouped mantissas may span channels within a block.
    PendingGroup g1, g2, g4;
    bool planted = false;
    for (int ch = 0; ch < nch; ++ch) {
      for (int bin = 0; bin < endmant; ++bin) {
        int bap = blk.bap[ch][bin];
        switch (bap) {
          case 0: break;
          case 1: PutGrouped(w, g1, 3, 3, 5, rng.Below(3)); break;
          case 2: PutGrouped(w, g2, 5, 3, 7, rng.Below(5)); break;
          case 4: PutGrouped(w, g4, 11, 2, 7, rng.Below(11)); break;
          case 3:
            if (faulty && !planted && recipe.fault == Ac3Fault::kMantissaCode) {
              w.Put(7, 3);
              planted = true;
            } else {
              w.Put(uint32_t(rng.Below(7)), 3);
            }
            break;
          case 5: w.Put(uint32_t(rng.Below(15)), 4); break;
          default: w.Put(rng.Next() & ((1u << ac3_mant_bits[bap]) - 1), ac3_mant_bits[bap]); break;
        }
      }
    }
    FlushGroup(w, g1, 3, 3, 5);
    FlushGroup(w, g2, 5, 3, 7);
    FlushGroup(w, g4, 11, 2, 7);
  }
  // Leave room for the auxiliary-data flag and crc2.
  if (recipe.fault != Ac3Fault::kOverrun && w.pos() > (kFrameBytes - 3) * 8) return {};
  ac3_fix_crcs(f);
  return f;
}

}  // namespace sylvo_test
