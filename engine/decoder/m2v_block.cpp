// Coefficient blocks: intra DC differentials, run/level codes (ISO/IEC
// 13818-2 Tables B.14 and B.15), escapes, inverse scan and inverse
// quantisation (clause 7.2 to 7.4; ISO/IEC 11172-2 clause 2.4.4 for MPEG-1).
// A damaged code, a run past the block's end or a forbidden escape level sets
// dec_status 1 and ends the block; nothing is written outside the block.
#include <cstdlib>

#include "engine/decoder/m2v.h"
#include "engine/decoder/m2v_tables.h"

namespace {

// Marks a damaged block without hiding a stop status (end of data reads as
// zeros, which are invalid codes).
inline void damage() {
  if (dec_status < DEC_STATUS_STOP) dec_status = DEC_DAMAGE_COEFFICIENT;
}

// The dequantised value is formed in 32 bits; the block stores 16.
inline int16_t clamp16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Component of block b: 0 luma, then Cb and Cr alternately.
inline int component(int32_t b) { return b < 4 ? 0 : 1 + ((b - 4) & 1); }

// The bit after a code of `length` bits (the sign bit; 1 = negative).
inline uint32_t sign_after(uint32_t window, int length) { return (window >> (31 - length)) & 1; }

// Table B.14 entry for any coefficient but the first of a non-intra block:
// the short codes from one small table, the rest from the direct table (the
// same entries as the leading-zero groups).
inline M2vCoef b14_later(uint32_t window) {
  return window >= 0x04000000 ? m2v_coef_short[window >> 24] : m2v_coef_direct[window >> 16];
}

// Table B.14 entry for the first coefficient of a non-intra block.
inline M2vCoef b14_first(uint32_t window) {
  return window >= 0x40000000 ? m2v_coef_first[window >> 28] : b14_later(window);
}

// Table B.15 entry; codes with seven or more leading zeros are those of B.14.
inline M2vCoef b15(uint32_t window) {
  if (window >= 0x40000000) return m2v_coef1_z0_1[(window >> 24) - 64];
  if (window >= 0x04000000) return m2v_coef1_z2_5[window >> 24];
  if (window >= 0x02000000) return m2v_coef1_z6[window >> 22];
  return m2v_coef_direct[window >> 16];
}

// The bit reader's window held in locals for the coefficient loop, so that
// it stays in registers: loaded from the reader at the start, stored back
// before anything else uses the reader. The refill takes bytes directly
// only while four are certainly there (in the block and, for program
// streams, in the payload); otherwise the reader's own checked path runs.
struct LocalBits {
  uint32_t buf;
  int32_t count;
  uint8_t* cur;
  const uint8_t* limit;

  LocalBits() { load(); }
  void load() {
    buf = m2v_bitbuf;
    count = m2v_bitcount;
    cur = ps_cur;
    limit = ps_end;
    if (dec_program_stream && ps_video_end < limit) limit = ps_video_end;
  }
  void store() const {
    m2v_bitbuf = buf;
    m2v_bitcount = count;
    ps_cur = cur;
  }
  // Drops n bits (n <= 24).
  void flush(int n) {
    buf <<= n;
    count -= n;
    if (count > 24) return;
    if (limit - cur >= 4) {
      do {
        buf |= uint32_t(*cur++) << (24 - count);
        count += 8;
      } while (count <= 24);
      return;
    }
    store();
    m2v_refill_slow();
    load();
  }
};

// Reads one MPEG-1 escape after its 6-bit code: run and signed level.
// False for a forbidden level.
bool mpeg1_escape(int32_t* run, int32_t* level) {
  m2v_flush_bits(6);
  *run = int32_t(m2v_get_bits(6));
  int32_t l = int32_t(m2v_get_bits(8));
  if (l == 0)
    l = int32_t(m2v_get_bits(8));
  else if (l == 128)
    l = int32_t(m2v_get_bits(8)) - 256;
  else if (l > 128)
    l -= 256;
  *level = l;
  return l != 0;
}

// Reads one MPEG-2 escape after its 6-bit code: run and the 12-bit two's
// complement level. False for a level whose low 11 bits are zero (0, -2048).
bool mpeg2_escape(int32_t* run, int32_t* level) {
  m2v_flush_bits(6);
  *run = int32_t(m2v_get_bits(6));
  int32_t l = int32_t(m2v_get_bits(12));
  if ((l & 0x7FF) == 0) return false;
  *level = l >= 2048 ? l - 4096 : l;
  return true;
}

// MPEG-1 reconstruction after the multiply: odd toward zero, then limited.
inline int16_t mpeg1_value(int32_t magnitude, bool negative) {
  if (magnitude != 0) magnitude = (magnitude - 1) | 1;
  if (negative) return int16_t(-(magnitude > 2048 ? 2048 : magnitude));
  return int16_t(magnitude > 2047 ? 2047 : magnitude);
}

enum class Kind { Mpeg1Intra, Mpeg1Inter, Mpeg2Intra, Mpeg2Inter };

// Run/level loop shared by the four decoders; i is the scan position of the
// last coefficient decoded (0 after an intra DC, -1 before a non-intra block).
// The table lookups and the value formula are resolved at compile time.
template <Kind kind>
void coefficients(int16_t* block, int32_t i, const uint8_t* scan, const int32_t* matrix,
                  bool b15_table) {
  const int32_t q = m2v_state.quantiser_scale;
  bool first = kind == Kind::Mpeg1Inter || kind == Kind::Mpeg2Inter;
  LocalBits bits;
  for (;;) {
    uint32_t window = bits.buf;
    M2vCoef e;
    if (first)
      e = b14_first(window);
    else if (kind == Kind::Mpeg2Intra && b15_table)
      e = b15(window);
    else
      e = b14_later(window);
    first = false;

    int32_t run, level;
    bool negative;
    if (e.run < M2V_COEF_EOB) {
      run = e.run;
      level = e.level;
      negative = sign_after(window, e.length) != 0;
      bits.flush(e.length + 1);
    } else if (e.run == M2V_COEF_EOB) {
      bits.flush(e.length);
      bits.store();
      return;
    } else if (e.run == M2V_COEF_ESCAPE) {
      int32_t signed_level;
      bits.store();
      bool ok = (kind == Kind::Mpeg1Intra || kind == Kind::Mpeg1Inter)
                    ? mpeg1_escape(&run, &signed_level)
                    : mpeg2_escape(&run, &signed_level);
      bits.load();
      if (!ok) {
        damage();
        return;
      }
      negative = signed_level < 0;
      level = negative ? -signed_level : signed_level;
    } else {
      bits.store();
      damage();  // no such code
      return;
    }

    i += run + 1;
    if (i > 63) {
      bits.store();
      damage();
      return;
    }
    int pos = scan[i];
    int32_t w = matrix[pos];
    switch (kind) {
      case Kind::Mpeg1Intra:
        block[pos] = mpeg1_value((level * q * w) >> 3, negative);
        break;
      case Kind::Mpeg1Inter:
        block[pos] = mpeg1_value(((2 * level + 1) * q * w) >> 4, negative);
        break;
      case Kind::Mpeg2Intra: {
        int32_t v = (level * q * w) >> 4;
        block[pos] = clamp16(negative ? -v : v);
        break;
      }
      case Kind::Mpeg2Inter: {
        int32_t v = ((2 * level + 1) * q * w) >> 5;
        block[pos] = clamp16(negative ? -v : v);
        break;
      }
    }
    // A stop status (end of data) leaves a window of zeros: an invalid code
    // ends the block at the next round.
  }
}

// Intra DC: the component's predictor plus the coded differential, times
// `scale`. The predictor stays within 32 bits for any picture the decoder
// accepts; the product is formed in 64 so that damaged data cannot overflow.
int16_t intra_dc(int32_t b, int32_t dc_dct_pred[3], int32_t scale) {
  int c = component(b);
  int32_t diff = c == 0 ? m2v_dc_size_luma() : m2v_dc_size_chroma();
  dc_dct_pred[c] += diff;
  int64_t dc = int64_t(dc_dct_pred[c]) * scale;
  return int16_t(dc < -32768 ? -32768 : dc > 32767 ? 32767 : dc);
}

}  // namespace

void m2v_init_coef_table() {
  for (uint32_t i = 0; i < 65536; ++i) {
    M2vCoef e{M2V_COEF_INVALID, 0, 0};
    if (i >= 0x4000)
      e = m2v_coef_later[i >> 12];
    else if (i >= 1024)
      e = m2v_coef_z2_5[i >> 8];
    else if (i >= 512)
      e = m2v_coef_z6[i >> 6];
    else if (i >= 256)
      e = m2v_coef_z7[i >> 4];
    else if (i >= 128)
      e = m2v_coef_z8[i >> 3];
    else if (i >= 64)
      e = m2v_coef_z9[i >> 2];
    else if (i >= 32)
      e = m2v_coef_z10[i >> 1];
    else if (i >= 16)
      e = m2v_coef_z11[i];
    m2v_coef_direct[i] = e;
  }
}

namespace {

// The dct_dc_differential of a given dct_dc_size (ISO/IEC 13818-2 7.2.1).
int32_t dc_differential(const M2vVlc& e) {
  m2v_flush_bits(e.length);
  const int32_t size = e.value;
  if (size == 0) return 0;
  int32_t v = int32_t(m2v_get_bits(size));
  if ((v >> (size - 1)) == 0) v = v - (1 << size) + 1;
  return v;
}

}  // namespace

int32_t m2v_dc_size_luma() {
  uint32_t window = m2v_bitbuf;
  return dc_differential((window >> 27) != 31 ? m2v_dc_luma_short[window >> 27]
                                              : m2v_dc_luma_long[(window >> 23) - 0x1F0]);
}

int32_t m2v_dc_size_chroma() {
  uint32_t window = m2v_bitbuf;
  return dc_differential((window >> 27) != 31 ? m2v_dc_chroma_short[window >> 27]
                                              : m2v_dc_chroma_long[(window >> 22) - 0x3E0]);
}

void m2v_intra_block_mpeg1(int32_t b, int32_t dc_dct_pred[3]) {
  int16_t* block = m2v_state.block[b];
  block[0] = intra_dc(b, dc_dct_pred, 8);
  coefficients<Kind::Mpeg1Intra>(block, 0, m2v_scan[0], m2v_state.intra_quantiser_matrix, false);
}

void m2v_inter_block_mpeg1(int32_t b) {
  coefficients<Kind::Mpeg1Inter>(m2v_state.block[b], -1, m2v_scan[0],
                                 m2v_state.non_intra_quantiser_matrix, false);
}

void m2v_intra_block_mpeg2(int32_t b, int32_t dc_dct_pred[3]) {
  const _M2V_STATE& s = m2v_state;
  int16_t* block = m2v_state.block[b];
  block[0] = intra_dc(b, dc_dct_pred, 1 << (3 - (s.intra_dc_precision & 3)));
  const int32_t* matrix =
      (b < 4 || s.chroma_format == 1) ? s.intra_quantiser_matrix : s.chroma_intra_quantiser_matrix;
  coefficients<Kind::Mpeg2Intra>(block, 0, m2v_scan[s.alternate_scan & 1], matrix,
                                 s.intra_vlc_format != 0);
}

void m2v_inter_block_mpeg2(int32_t b) {
  const _M2V_STATE& s = m2v_state;
  const int32_t* matrix = (b < 4 || s.chroma_format == 1) ? s.non_intra_quantiser_matrix
                                                          : s.chroma_non_intra_quantiser_matrix;
  coefficients<Kind::Mpeg2Inter>(m2v_state.block[b], -1, m2v_scan[s.alternate_scan & 1], matrix,
                                 false);
}
