// AC-3 coefficient reconstruction: exponent decoding (A/52 section 7.1),
// parametric bit allocation (7.2), mantissa dequantisation with dither (7.3),
// decoupling (7.4) and rematrixing (7.5).
#include <algorithm>
#include <cstring>

#include "engine/decoder/ac3.h"

namespace {

// 15-bit uniform pseudo-random values (a 32-bit LCG, top bits).
int32_t NextRandom() {
  uint32_t& state = ac3_state.dither;
  state = state * 1664525u + 1013904223u;
  return int32_t(state >> 17);
}

// Dither for a zero-bit mantissa: uniform in about +-0.707 of full scale.
int32_t Dither() { return NextRandom() * 46340 / 32767 - 23170; }

// Decodes grouped exponent differences into exps[first..]; false on a group
// code above 124 or an exponent outside 0..24.
bool DecodeGroups(const uint16_t* groups, int ngrps, int strategy, int absexp, uint16_t* exps, int first, int limit) {
  const int repeat = 1 << (strategy - 1);
  int prev = absexp;
  int bin = first;
  for (int grp = 0; grp < ngrps; ++grp) {
    int v = groups[grp];
    if (v > 124) return false;
    const int diffs[3] = {v / 25 - 2, (v % 25) / 5 - 2, v % 5 - 2};
    for (int d : diffs) {
      prev += d;
      if (prev < 0 || prev > 24) return false;
      for (int r = 0; r < repeat && bin < limit; ++r) exps[bin++] = uint16_t(prev);
    }
  }
  return true;
}

}  // namespace

void ac3_unpack_exponents(const _AC3_BSI* bsi, _AC3_AUDBLK* blk) {
  for (int ch = 0; ch < bsi->nfchans; ++ch) {
    if (blk->chexpstr[ch] == 0) continue;
    int absexp = blk->exps[ch][0];  // 4 bits: always within 0..24
    blk->dexps[ch][0] = uint16_t(absexp);
    if (!DecodeGroups(blk->exps[ch] + 1, blk->nchgrps[ch], blk->chexpstr[ch], absexp, blk->dexps[ch], 1, 253)) {
      ac3_state.error = 1;
      return;
    }
  }
  if (blk->cplinu && blk->cplexpstr != 0) {
    if (!DecodeGroups(blk->cplexps, blk->ncplgrps, blk->cplexpstr, blk->cplabsexp * 2, blk->cpldexps, blk->cplstrtmant,
                      blk->cplendmant)) {
      ac3_state.error = 1;
      return;
    }
  }
  if (bsi->lfeon && blk->lfeexpstr) {
    blk->lfedexps[0] = blk->lfeexps[0];
    if (!DecodeGroups(blk->lfeexps + 1, 2, 1, blk->lfeexps[0], blk->lfedexps, 1, 7)) {
      ac3_state.error = 1;
      return;
    }
  }
}

namespace {

struct AllocParams {
  int sdecay, fdecay, sgain, dbknee, floor;
};

int CalcLowcomp(int a, int b0, int b1, int bin) {
  if (bin < 7) {
    if (b0 + 256 == b1) a = 384;
    else if (b0 > b1) a = std::max(0, a - 64);
  } else if (bin < 20) {
    if (b0 + 256 == b1) a = 320;
    else if (b0 > b1) a = std::max(0, a - 64);
  } else {
    a = std::max(0, a - 128);
  }
  return a;
}

int LogAdd(int a, int b) {
  int c = a - b;
  int address = std::min(std::abs(c) >> 1, 255);
  return (c >= 0 ? a : b) + ac3_latab[address];
}

// Power spectral density per bin and integrated per band (A/52 7.2.2.2-3).
void IntegratePsd(const uint16_t* exps, int start, int end, int* psd, int* bndpsd) {
  for (int bin = start; bin < end; ++bin) psd[bin] = 3072 - (exps[bin] << 7);
  int j = start;
  int k = ac3_masktab[start];
  int lastbin;
  do {
    lastbin = std::min<int>(ac3_bndtab[k + 1], end);
    bndpsd[k] = psd[j++];
    for (; j < lastbin; ++j) bndpsd[k] = LogAdd(bndpsd[k], psd[j]);
    ++k;
  } while (end > lastbin);
}

// Excitation function (A/52 7.2.2.4). Bands from 0 get the low-frequency
// compensation, which the LFE channel (ending at band 7) skips at its last
// band; a coupling channel starts from its transmitted leaks.
void Excitation(const AllocParams& p, const int* bndpsd, int bndstrt, int bndend, int fgain, const int* leaks,
                int* excite) {
  int fastleak = 0, slowleak = 0, begin;
  if (bndstrt == 0) {
    const bool lfe_end = bndend == 7;
    int lowcomp = CalcLowcomp(0, bndpsd[0], bndpsd[1], 0);
    excite[0] = bndpsd[0] - fgain - lowcomp;
    lowcomp = CalcLowcomp(lowcomp, bndpsd[1], bndpsd[2], 1);
    excite[1] = bndpsd[1] - fgain - lowcomp;
    begin = 7;
    for (int bin = 2; bin < 7; ++bin) {
      if (!lfe_end || bin != 6) lowcomp = CalcLowcomp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
      fastleak = bndpsd[bin] - fgain;
      slowleak = bndpsd[bin] - p.sgain;
      excite[bin] = fastleak - lowcomp;
      if ((!lfe_end || bin != 6) && bndpsd[bin] <= bndpsd[bin + 1]) {
        begin = bin + 1;
        break;
      }
    }
    for (int bin = begin; bin < std::min(bndend, 22); ++bin) {
      if (!lfe_end || bin != 6) lowcomp = CalcLowcomp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
      fastleak = std::max(fastleak - p.fdecay, bndpsd[bin] - fgain);
      slowleak = std::max(slowleak - p.sdecay, bndpsd[bin] - p.sgain);
      excite[bin] = std::max(fastleak - lowcomp, slowleak);
    }
    begin = 22;
  } else {
    fastleak = leaks ? leaks[0] : 0;
    slowleak = leaks ? leaks[1] : 0;
    begin = bndstrt;
  }
  for (int bin = begin; bin < bndend; ++bin) {
    fastleak = std::max(fastleak - p.fdecay, bndpsd[bin] - fgain);
    slowleak = std::max(slowleak - p.sdecay, bndpsd[bin] - p.sgain);
    excite[bin] = std::max(fastleak, slowleak);
  }
}

// One channel's parametric bit allocation over bins start..end-1 (A/52 7.2.2).
// leaks: the coupling channel's starting leaks, else null.
void Allocate(const AllocParams& p, int fscod, const uint16_t* exps, int start, int end, int fgain, int snroffset,
              const int* leaks, int delta_segments, const uint16_t* deltoffst, const uint16_t* deltlen,
              const uint16_t* deltba, uint16_t* bap) {
  if (start >= end) return;
  int psd[256];
  int bndpsd[50];
  int excite[50];
  int mask[50];
  IntegratePsd(exps, start, end, psd, bndpsd);
  const int bndstrt = ac3_masktab[start];
  const int bndend = ac3_masktab[end - 1] + 1;
  Excitation(p, bndpsd, bndstrt, bndend, fgain, leaks, excite);

  // Masking curve against the hearing threshold (A/52 7.2.2.5).
  for (int bin = bndstrt; bin < bndend; ++bin) {
    if (bndpsd[bin] < p.dbknee) excite[bin] += (p.dbknee - bndpsd[bin]) >> 2;
    mask[bin] = std::max<int>(excite[bin], ac3_hth[fscod][bin]);
  }

  // Delta bit allocation (bands were checked below 50 while parsing); a
  // segment may name bands outside this channel's range, which have no mask.
  int band = 0;
  for (int seg = 0; seg < delta_segments; ++seg) {
    band += deltoffst[seg];
    int delta = deltba[seg] >= 4 ? (deltba[seg] - 3) << 7 : (deltba[seg] - 4) << 7;
    for (int k = 0; k < deltlen[seg]; ++k, ++band)
      if (band >= bndstrt && band < bndend) mask[band] += delta;
  }

  // Allocation pointers (A/52 7.2.2.7).
  int i = start;
  int j = bndstrt;
  int lastbin;
  do {
    lastbin = std::min<int>(ac3_bndtab[j + 1], end);
    int m = mask[j] - snroffset - p.floor;
    if (m < 0) m = 0;
    m = (m & 0x1fe0) + p.floor;
    for (; i < lastbin; ++i) {
      int address = (psd[i] - m) >> 5;
      address = std::min(63, std::max(0, address));
      bap[i] = ac3_baptab[address];
    }
    ++j;
  } while (end > lastbin);
}

}  // namespace

namespace {

// Allocate() for channel slot `slot` unless its pointers were computed from
// the same inputs and the channel's exponents are not new.
void AllocateChannel(_AC3_AUDBLK* blk, int slot, bool new_exps, const AllocParams& p, int fscod, const uint16_t* exps,
                     int start, int end, int fgain, int snroffset, const int* leaks, int delta_segments,
                     const uint16_t* deltoffst, const uint16_t* deltlen, const uint16_t* deltba, uint16_t* bap) {
  int32_t in[AC3_ALLOC_INPUTS] = {p.sdecay,
                                  p.fdecay,
                                  p.sgain,
                                  p.dbknee,
                                  p.floor,
                                  fscod,
                                  start,
                                  end,
                                  fgain,
                                  snroffset,
                                  leaks ? leaks[0] : -1,
                                  leaks ? leaks[1] : -1,
                                  delta_segments};
  for (int seg = 0; seg < delta_segments; ++seg) {
    in[13 + 3 * seg] = deltoffst[seg];
    in[14 + 3 * seg] = deltlen[seg];
    in[15 + 3 * seg] = deltba[seg];
  }
  if (!new_exps && blk->bap_valid[slot] && std::memcmp(in, blk->bap_inputs[slot], sizeof in) == 0) return;
  Allocate(p, fscod, exps, start, end, fgain, snroffset, leaks, delta_segments, deltoffst, deltlen, deltba, bap);
  std::memcpy(blk->bap_inputs[slot], in, sizeof in);
  blk->bap_valid[slot] = 1;
}

}  // namespace

void ac3_bit_allocate(const _AC3_BSI* bsi, _AC3_AUDBLK* blk, int32_t fscod) {
  const int nch = bsi->nfchans;
  bool changed = blk->baie || blk->snroffste || blk->deltbaie || blk->cplleake || blk->cplstre;
  for (int ch = 0; ch < nch; ++ch) changed = changed || blk->chexpstr[ch] != 0;
  if (blk->cplinu) changed = changed || blk->cplexpstr != 0;
  if (bsi->lfeon) changed = changed || blk->lfeexpstr != 0;
  if (!changed) return;

  bool all_zero = blk->csnroffst == 0 && blk->cplfsnroffst == 0 && blk->lfefsnroffst == 0;
  for (int ch = 0; ch < nch; ++ch) all_zero = all_zero && blk->fsnroffst[ch] == 0;
  if (all_zero) {
    std::memset(blk->bap, 0, sizeof blk->bap);
    std::memset(blk->cplbap, 0, sizeof blk->cplbap);
    std::memset(blk->lfebap, 0, sizeof blk->lfebap);
    std::memset(blk->bap_valid, 0, sizeof blk->bap_valid);
    return;
  }

  const AllocParams p{ac3_slowdec[blk->sdcycod], ac3_fastdec[blk->fdcycod], ac3_slowgain[blk->sgaincod],
                      ac3_dbpbtab[blk->dbpbcod], ac3_floortab[blk->floorcod]};
  const int fs = fscod < 3 ? fscod : 0;
  auto snr = [&](int fine) { return (((int(blk->csnroffst) - 15) << 4) + fine) << 2; };
  for (int ch = 0; ch < nch; ++ch) {
    AllocateChannel(blk, ch, blk->chexpstr[ch] != 0, p, fs, blk->dexps[ch], 0, blk->endmant[ch],
                    ac3_fastgain[blk->fgaincod[ch]], snr(blk->fsnroffst[ch]), nullptr, blk->delta_segments[ch],
                    blk->deltoffst[ch], blk->deltlen[ch], blk->deltba[ch], blk->bap[ch]);
  }
  if (blk->cplinu) {
    const int leaks[2] = {(blk->cplfleak << 8) + 768, (blk->cplsleak << 8) + 768};
    AllocateChannel(blk, 5, blk->cplexpstr != 0, p, fs, blk->cpldexps, blk->cplstrtmant, blk->cplendmant,
                    ac3_fastgain[blk->cplfgaincod], snr(blk->cplfsnroffst), leaks, blk->delta_segments[5],
                    blk->cpldeltoffst, blk->cpldeltlen, blk->cpldeltba, blk->cplbap);
  }
  if (bsi->lfeon) {
    AllocateChannel(blk, 6, blk->lfeexpstr != 0, p, fs, blk->lfedexps, 0, 7, ac3_fastgain[blk->lfefgaincod],
                    snr(blk->lfefsnroffst), nullptr, 0, nullptr, nullptr, nullptr, blk->lfebap);
  }
}

namespace {

// Mantissa reader of one block: a private copy of the bit reader (kept in
// registers across the block's bins, written back at the end) and the
// grouped-mantissa values still pending from the last group of each grouped
// quantiser.
struct Mantissas {
  const uint8_t* buf;
  int32_t pos, limit;
  bool error;
  // The levels of the last group read of each grouped quantiser (a row of
  // GROUPS) and how many of them are still to be taken.
  const int16_t *v1, *v2, *v4;
  int n1, n2, n4;

  // As ac3_bits.
  uint32_t Bits(int n) {
    if (pos + n > limit) {
      pos = limit;
      error = true;
      return 0;
    }
    const uint32_t v = ac3_peek_bits(buf, pos, n);
    pos += n;
    return v;
  }
};

// The levels of every grouped code, worked out once: a 5-bit code of the
// 3-level quantiser holds three levels (c / 9, (c % 9) / 3, c % 3), a 7-bit
// code of the 5-level quantiser three (c / 25, (c % 25) / 5, c % 5), a 7-bit
// code of the 11-level quantiser two (c / 11, c % 11).
struct GroupLevels {
  int16_t q3[27][3];
  int16_t q5[125][3];
  int16_t q11[121][2];
};

GroupLevels BuildGroupLevels() {
  GroupLevels g{};
  for (int c = 0; c < 27; ++c) {
    g.q3[c][0] = ac3_q3[c / 9];
    g.q3[c][1] = ac3_q3[(c % 9) / 3];
    g.q3[c][2] = ac3_q3[c % 3];
  }
  for (int c = 0; c < 125; ++c) {
    g.q5[c][0] = ac3_q5[c / 25];
    g.q5[c][1] = ac3_q5[(c % 25) / 5];
    g.q5[c][2] = ac3_q5[c % 5];
  }
  for (int c = 0; c < 121; ++c) {
    g.q11[c][0] = ac3_q11[c / 11];
    g.q11[c][1] = ac3_q11[c % 11];
  }
  return g;
}

const GroupLevels GROUPS = BuildGroupLevels();

// One mantissa in Q15 by its allocation pointer; bap 0 gives 0 (the caller
// adds dither). A code out of range sets g.error.
inline int32_t ReadMantissa(int bap, Mantissas& g) {
  if (bap >= 6) {
    // Plain two's-complement codes of 5..16 bits.
    const int bits = ac3_mant_bits[bap];
    return int16_t(uint16_t(g.Bits(bits) << (16 - bits)));
  }
  switch (bap) {
    case 0: return 0;
    case 1:
      if (g.n1 == 0) {
        uint32_t c = g.Bits(5);
        if (c >= 27) {
          g.error = true;
          return 0;
        }
        g.v1 = GROUPS.q3[c];
        g.n1 = 3;
      }
      return g.v1[3 - g.n1--];
    case 2:
      if (g.n2 == 0) {
        uint32_t c = g.Bits(7);
        if (c >= 125) {
          g.error = true;
          return 0;
        }
        g.v2 = GROUPS.q5[c];
        g.n2 = 3;
      }
      return g.v2[3 - g.n2--];
    case 3: {
      uint32_t c = g.Bits(3);
      if (c >= 7) {
        g.error = true;
        return 0;
      }
      return ac3_q7[c];
    }
    case 4:
      if (g.n4 == 0) {
        uint32_t c = g.Bits(7);
        if (c >= 121) {
          g.error = true;
          return 0;
        }
        g.v4 = GROUPS.q11[c];
        g.n4 = 2;
      }
      return g.v4[2 - g.n4--];
    default: {
      uint32_t c = g.Bits(4);
      if (c >= 15) {
        g.error = true;
        return 0;
      }
      return ac3_q15[c];
    }
  }
}

// Coupling coordinate of one band (A/52 7.4.3), including the factor 8 that
// undoes the encoder's scaling by 1/8.
// The value is exact in single precision (at most 5 significant bits).
float CouplingCoordinate(const _AC3_AUDBLK* blk, int ch, int bnd) {
  int e = blk->cplcoexp[ch][bnd];
  int m = blk->cplcomant[ch][bnd];
  float mant = e == 15 ? float(m) / 16.0f : float(m + 16) / 32.0f;
  int shift = e + 3 * blk->mstrcplco[ch];
  return mant * 8.0f / float(1u << shift);
}

void Uncouple(const _AC3_BSI* bsi, const _AC3_AUDBLK* blk, int ch, float* out) {
  int bin = blk->cplstrtmant;
  int bnd = -1;
  float co = 0.0f;
  for (int sb = 0; sb < blk->ncplsubnd; ++sb) {
    if (sb == 0 || !blk->cplbndstrc[sb]) {
      ++bnd;
      co = CouplingCoordinate(blk, ch, bnd);
      if (bsi->acmod == 2 && ch == 1 && blk->phsflginu && blk->phsflg[bnd]) co = -co;
    }
    for (int k = 0; k < 12; ++k, ++bin) {
      int32_t m = blk->cplmant[bin];
      if (blk->cplbap[bin] == 0 && blk->dithflag[ch]) m = Dither();
      out[bin] = float(m) * ac3_exp_scale[blk->cpldexps[bin]] * co;
    }
  }
}

}  // namespace

void ac3_unpack_mantissas(const _AC3_BSI* bsi, _AC3_AUDBLK* blk, float coeffs[6][256]) {
  Mantissas g{};
  g.buf = ac3_state.frame_buf;
  g.pos = ac3_state.bit_pos;
  g.limit = ac3_state.bit_limit;
  g.error = ac3_state.error != 0;
  bool cpl_done = false;
  for (int ch = 0; ch < bsi->nfchans && !g.error; ++ch) {
    const int end = blk->endmant[ch];
    const bool dither = blk->dithflag[ch] != 0;
    for (int bin = 0; bin < end; ++bin) {
      int bap = blk->bap[ch][bin];
      int32_t m = ReadMantissa(bap, g);
      if (bap == 0 && dither) m = Dither();
      coeffs[ch][bin] = float(m) * ac3_exp_scale[blk->dexps[ch][bin]];
    }
    if (blk->cplinu && blk->chincpl[ch] && !cpl_done) {
      cpl_done = true;
      for (int bin = blk->cplstrtmant; bin < blk->cplendmant; ++bin)
        blk->cplmant[bin] = int16_t(ReadMantissa(blk->cplbap[bin], g));
    }
  }
  if (!g.error) {
    if (blk->cplinu) {
      for (int ch = 0; ch < bsi->nfchans; ++ch)
        if (blk->chincpl[ch]) Uncouple(bsi, blk, ch, coeffs[ch]);
    }
    if (bsi->lfeon) {
      for (int bin = 0; bin < 7; ++bin) {
        int32_t m = ReadMantissa(blk->lfebap[bin], g);
        coeffs[5][bin] = float(m) * ac3_exp_scale[blk->lfedexps[bin]];
      }
    }
  }
  ac3_state.bit_pos = g.pos;
  if (g.error) ac3_state.error = 1;
}

void ac3_rematrix(const _AC3_BSI*, const _AC3_AUDBLK* blk, float coeffs[6][256]) {
  static const int starts[4] = {13, 25, 37, 61};
  static const int ends[4] = {24, 36, 60, 252};
  const int bands = blk->cplinu && blk->cplbegf <= 2 ? (blk->cplbegf == 0 ? 2 : 3) : 4;
  for (int rb = 0; rb < bands; ++rb) {
    if (!blk->rematflg[rb]) continue;
    int last = ends[rb];
    if (blk->cplinu && rb == bands - 1) last = std::min(last, 12 * blk->cplbegf + 36);
    for (int bin = starts[rb]; bin <= last; ++bin) {
      float l = coeffs[0][bin], r = coeffs[1][bin];
      coeffs[0][bin] = l + r;
      coeffs[1][bin] = l - r;
    }
  }
}

void ac3_sanity_check(const _AC3_BSI* bsi, const _AC3_AUDBLK* blk) {
  for (int bin = 253; bin < 256; ++bin) {
    for (int ch = 0; ch < 5; ++ch)
      if (blk->dexps[ch][bin] || blk->bap[ch][bin]) ac3_state.error = 1;
    if (blk->cpldexps[bin] || blk->cplbap[bin] || blk->cplmant[bin]) ac3_state.error = 1;
  }
  for (int ch = 0; ch < bsi->nfchans; ++ch)
    if (!(blk->cplinu && blk->chincpl[ch]) && blk->chbwcod[ch] > 60) ac3_state.error = 1;
}
