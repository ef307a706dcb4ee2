// Coefficient blocks: intra DC differentials, run/level codes (ISO/IEC
// 13818-2 Tables B.14 and B.15), escapes, inverse scan and inverse
// quantisation (clause 7.2 to 7.4; ISO/IEC 11172-2 clause 2.4.4 for MPEG-1).
// A damaged code, a run past the block's end or a forbidden escape level sets
// dec_status 1 and ends the block; nothing is written outside the block.
#include <cstdlib>
#include <cstring>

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
  if (l == 0) l = int32_t(m2v_get_bits(8));
  else if (l == 128) l = int32_t(m2v_get_bits(8)) - 256;
  else if (l > 128) l -= 256;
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

// Careful run/level loop shared by the four decoders, with every refill
// checked: it runs where the input block or payload is about to end. i is the
// scan position of the last coefficient decoded (0 after an intra DC, -1
// before a non-intra block); `first` says the next code is the first
// coefficient of a non-intra block. The table lookups and the value formula
// are resolved at compile time. `top` is the bitwise OR of the raster
// indices stored to so far (-1 for none); returns it for the whole block, or
// 64 for a damaged block, which may have been stored to anywhere.
template <Kind kind>
int32_t coefficients(int16_t* block, int32_t i, const uint8_t* scan, const int32_t* matrix, bool b15_table, bool first,
                     int32_t top) {
  const int32_t q = m2v_state.quantiser_scale;
  LocalBits bits;
  for (;;) {
    uint32_t window = bits.buf;
    M2vCoef e;
    if (first) e = b14_first(window);
    else if (kind == Kind::Mpeg2Intra && b15_table) e = b15(window);
    else e = b14_later(window);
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
      return top;
    } else if (e.run == M2V_COEF_ESCAPE) {
      int32_t signed_level;
      bits.store();
      bool ok = (kind == Kind::Mpeg1Intra || kind == Kind::Mpeg1Inter) ? mpeg1_escape(&run, &signed_level)
                                                                       : mpeg2_escape(&run, &signed_level);
      bits.load();
      if (!ok) {
        damage();
        return 64;
      }
      negative = signed_level < 0;
      level = negative ? -signed_level : signed_level;
    } else {
      bits.store();
      damage();  // no such code
      return 64;
    }

    i += run + 1;
    if (i > 63) {
      bits.store();
      damage();
      return 64;
    }
    int pos = scan[i];
    top = top < 0 ? pos : top | pos;
    int32_t w = matrix[pos];
    switch (kind) {
      case Kind::Mpeg1Intra: block[pos] = mpeg1_value((level * q * w) >> 3, negative); break;
      case Kind::Mpeg1Inter: block[pos] = mpeg1_value(((2 * level + 1) * q * w) >> 4, negative); break;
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

// --- Fast path ---------------------------------------------------------------
// Where at least eight input bytes are certainly there, the coefficient loop
// keeps a 64-bit window in registers and refills it with one eight-byte load
// whenever fewer than 32 bits are left, so that every code, escapes
// included, is read without a bounds check. Close to the end of the input
// block or payload it hands over to the careful loop above, which goes on
// from the same bit; the bits read and the values stored are the same either
// way.

// Entries of the 11-bit tables (code and sign bit together):
//  bits 0-7 bits to consume (code and sign), bits 8-15 run + 1, bits 16-23
//  level magnitude, bits 24-31 0xFF for a negative level.
// Special entries have run + 1 = 0x80 (so that the scan position always
// overflows) and the kind in the level byte.
constexpr uint32_t FAST_BITS = 11;
constexpr uint32_t SPECIAL_SKIP = 0x80;
enum : uint32_t { SPECIAL_EOB = 0, SPECIAL_ESCAPE = 1, SPECIAL_LONG = 2, SPECIAL_INVALID = 3 };

uint32_t fast_b14[1u << FAST_BITS];  // Table B.14, every coefficient but the first of a non-intra block
uint32_t fast_b15[1u << FAST_BITS];  // Table B.15
// The codes of seven or more leading zeros (the same in both tables), at
// most 16 bits and the sign: indexed by the ten bits after the seven zeros.
// Codes of twelve zeros do not exist: their entries are SPECIAL_INVALID.
constexpr uint32_t LONG_BITS = 10;
uint32_t fast_long[1u << LONG_BITS];

constexpr uint32_t fast_entry(uint32_t length, uint32_t skip, uint32_t magnitude, bool negative) {
  return length | (skip << 8) | (magnitude << 16) | (negative ? 0xFF000000u : 0u);
}

// Builds one fast table from the lookup of the careful loop: entry j is the
// code the window base + (j << shift) begins with, when it ends within the
// index bits.
template <typename Lookup>
void build_fast(uint32_t* table, Lookup lookup, uint32_t index_bits, uint32_t shift, uint32_t base) {
  for (uint32_t j = 0; j < (1u << index_bits); ++j) {
    const uint32_t window = base + (j << shift);
    const M2vCoef e = lookup(window);
    uint32_t entry;
    if (e.run == M2V_COEF_INVALID) entry = fast_entry(0, SPECIAL_SKIP, SPECIAL_INVALID, false);
    else if (e.run < M2V_COEF_EOB && e.length + 1 <= int(32 - shift))
      entry =
          fast_entry(uint32_t(e.length + 1), uint32_t(e.run + 1), uint32_t(e.level), sign_after(window, e.length) != 0);
    else if (e.run == M2V_COEF_EOB) entry = fast_entry(uint32_t(e.length), SPECIAL_SKIP, SPECIAL_EOB, false);
    else if (e.run == M2V_COEF_ESCAPE) entry = fast_entry(0, SPECIAL_SKIP, SPECIAL_ESCAPE, false);
    else  // longer than the index: the table of long codes decides
      entry = fast_entry(0, SPECIAL_SKIP, SPECIAL_LONG, false);
    table[j] = entry;
  }
}

// Loads the eight bytes at cur below the `count` valid bits of a 64-bit
// window and takes the whole bytes it has room for: 56 to 63 valid bits
// after it. Eight bytes must be there. Taken by reference so that, inlined,
// the window stays in the caller's registers.
inline void load_window(uint64_t& buf, int32_t& count, uint8_t*& cur) {
  uint64_t v;
  std::memcpy(&v, cur, 8);
  buf |= __builtin_bswap64(v) >> count;
  const int32_t n = (63 - count) >> 3;
  cur += n;
  count += 8 * n;
}

// Tops up a 64-bit window of `count` valid bits to at least 32; false
// (nothing changed) when fewer than eight bytes are left to load from.
inline bool refill_window(uint64_t& buf, int32_t& count, uint8_t*& cur, const uint8_t* limit) {
  if (count >= 32) return true;
  if (limit - cur < 8) return false;
  load_window(buf, count, cur);
  return true;
}

// The 64-bit window of the fast path. Bits below `count` may already hold
// the bytes that follow (every refill writes the same bits there again).
struct FastBits {
  uint64_t buf;
  int32_t count;
  uint8_t* cur;
  const uint8_t* limit;

  FastBits() {
    buf = uint64_t(m2v_bitbuf) << 32;
    count = m2v_bitcount;
    cur = ps_cur;
    limit = ps_end;
    if (dec_program_stream && ps_video_end < limit) limit = ps_video_end;
  }
  bool refill() { return refill_window(buf, count, cur, limit); }
  void consume(int32_t n) {
    buf <<= n;
    count -= n;
  }
  // Hands the position back to the bit reader: the bytes loaded ahead are
  // given back so that the 32-bit window holds 25 to 32 bits, as if every
  // code had been read through it.
  void store() {
    while (count > 32) {
      --cur;
      count -= 8;
    }
    // Bits below the count are zero in the reader's window.
    m2v_bitbuf = count >= 32 ? uint32_t(buf >> 32) : uint32_t(buf >> 32) & ~(0xFFFFFFFFu >> count);
    m2v_bitcount = count;
    ps_cur = cur;
    m2v_refill();
  }
};

// Stores one dequantised coefficient (magnitude m, sign mask s: 0 or -1).
template <Kind kind>
inline void put(int16_t* block, int pos, int32_t m, int32_t s, int32_t qw) {
  int32_t v;
  if constexpr (kind == Kind::Mpeg2Inter) {
    v = ((2 * m + 1) * qw) >> 5;
    v = v < 32767 - s ? v : 32767 - s;
  } else if constexpr (kind == Kind::Mpeg2Intra) {
    v = (m * qw) >> 4;
    v = v < 32767 - s ? v : 32767 - s;
  } else {
    v = kind == Kind::Mpeg1Intra ? (m * qw) >> 3 : ((2 * m + 1) * qw) >> 4;
    const int32_t nz = v != 0;
    v = (v - nz) | nz;  // odd toward zero
    v = v < 2047 - s ? v : 2047 - s;
  }
  block[pos] = int16_t((v ^ s) - s);
}

// Fast run/level loop: the same arguments as the careful loop, which it
// calls when the input runs short. True when the block ended with its end
// code and the window is still in `bits`; false when the window was handed
// back to the bit reader (careful loop, damage). `top` goes in and out as
// the careful loop takes and returns it: the OR of the raster indices
// stored to rather than their maximum, one instruction per coefficient
// rather than three. Its row, (top >> 3), is the OR of the rows stored to:
// never below the last row holding a coefficient, and at most 3 exactly
// when that row is, so that the transform takes the same form. The
// window lives in locals for the loop (the block and scan pointers could
// otherwise alias it, and the compiler would keep it in memory) and goes
// back to `bits` at every exit.
template <Kind kind>
__attribute__((always_inline)) inline bool coefficients_fast(FastBits& bits, int16_t* block, int32_t i, const uint8_t* scan, const int32_t* matrix,
                       bool b15_table, bool first, int32_t& top) {
  constexpr bool mpeg1 = kind == Kind::Mpeg1Intra || kind == Kind::Mpeg1Inter;
  const int32_t q = m2v_state.quantiser_scale;
  const uint32_t* table = (kind == Kind::Mpeg2Intra && b15_table) ? fast_b15 : fast_b14;
  uint64_t buf = bits.buf;
  int32_t count = bits.count;
  uint8_t* cur = bits.cur;
  const uint8_t* const limit = bits.limit;
  auto refill = [&]() { return refill_window(buf, count, cur, limit); };
  auto consume = [&](int32_t n) {
    buf <<= n;
    count -= n;
  };
  int32_t highest;  // OR of the raster indices stored to, kept in a register
  auto put_back = [&]() {
    bits.buf = buf;
    bits.count = count;
    bits.cur = cur;
  };
  // Hands the window to the bit reader.
  auto hand_back = [&]() {
    put_back();
    bits.store();
  };
  if (first) {
    if (!refill()) {
      hand_back();
      top = coefficients<kind>(block, i, scan, matrix, b15_table, true, top);
      return false;
    }
    if (buf >> 63) {
      // "1s": run 0, level 1, the first coefficient of a non-intra block.
      const int32_t s = -int32_t((buf >> 62) & 1);
      consume(2);
      i = 0;
      put<kind>(block, scan[0], 1, s, q * matrix[scan[0]]);
      top = scan[0];
    }
  }
  // An inter block with nothing stored yet starts from 0: i < 0 tells it.
  highest = top < 0 ? 0 : top;
  // The window is topped up with eight bytes from `cur`, which leaves 56 to
  // 63 bits in it: room for three codes of up to 17 bits (sign included), so
  // it is topped up once per three codes and without a test of its count.
  // A code of seven or more leading zeros comes from the table of long codes
  // by a conditional move: such codes follow no pattern a branch predictor
  // could learn. An escape needs up to 32 bits: it tops the window up itself.
  for (;;) {
    if (limit - cur < 8) [[unlikely]] {
      hand_back();
      top = coefficients<kind>(block, i, scan, matrix, b15_table, false, i < 0 ? -1 : highest);
      return false;
    }
    load_window(buf, count, cur);
    for (int k = 0; k < 3; ++k) {
      const uint32_t e_short = table[buf >> (64 - FAST_BITS)];
      const uint32_t e_long = fast_long[(buf >> (64 - 7 - LONG_BITS)) & ((1u << LONG_BITS) - 1)];
      const uint32_t e = __builtin_expect_with_probability((buf >> 57) != 0, 1, 0.5) ? e_short : e_long;
      uint32_t skip = (e >> 8) & 0xFF;
      int32_t m = int32_t((e >> 16) & 0xFF);
      int32_t s = int32_t(e) >> 24;
      int32_t length = int32_t(e & 0xFF);
      i += int32_t(skip);
      if (i > 63) [[unlikely]] {
        i -= int32_t(skip);
        if (skip == SPECIAL_SKIP) {
          if (uint32_t(m) == SPECIAL_EOB) {
            consume(length);
            put_back();
            top = i < 0 ? -1 : highest;
            return true;
          }
          if (uint32_t(m) != SPECIAL_ESCAPE) {
            // No such code: every long code came from its table above, and
            // that table marks the codes of twelve leading zeros invalid.
            hand_back();
            damage();
            top = 64;
            return false;
          }
          if (!refill()) {
            hand_back();
            top = coefficients<kind>(block, i, scan, matrix, b15_table, false, i < 0 ? -1 : highest);
            return false;
          }
          // The window holds at least 32 bits again: the whole escape.
          const uint32_t word = uint32_t(buf >> 32);
          int32_t level;
          skip = ((word >> 20) & 63) + 1;
          if constexpr (mpeg1) {
            level = int32_t((word >> 12) & 0xFF);
            length = 20;
            if (level == 0) {
              level = int32_t((word >> 4) & 0xFF);
              length = 28;
            } else if (level == 128) {
              level = int32_t((word >> 4) & 0xFF) - 256;
              length = 28;
            } else if (level > 128) {
              level -= 256;
            }
            if (level == 0) {
              consume(length);
              hand_back();
              damage();
              top = 64;
              return false;
            }
          } else {
            level = int32_t((word >> 8) & 0xFFF);
            length = 24;
            if ((level & 0x7FF) == 0) {
              consume(length);
              hand_back();
              damage();
              top = 64;
              return false;
            }
            level = (level ^ 0x800) - 0x800;  // 12-bit two's complement
          }
          s = level >> 31;
          m = (level ^ s) - s;
        }
        i += int32_t(skip);
        if (i > 63) {
          consume(length);
          hand_back();
          damage();
          top = 64;
          return false;
        }
        consume(length);
        const int pos = scan[i];
        highest |= pos;
        put<kind>(block, pos, m, s, q * matrix[pos]);
        break;  // top the window up
      }
      consume(length);
      const int pos = scan[i];
      highest |= pos;
      put<kind>(block, pos, m, s, q * matrix[pos]);
    }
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

// Intra DC through the fast window: the same value and the same bits as
// intra_dc. False (nothing read) when the input is about to end.
__attribute__((always_inline)) inline bool intra_dc_fast(FastBits& bits, int16_t* block, int32_t b, int32_t dc_dct_pred[3], int32_t scale) {
  if (!bits.refill()) return false;
  const uint32_t window = uint32_t(bits.buf >> 32);
  const int c = component(b);
  M2vVlc e;
  if (c == 0) e = (window >> 27) != 31 ? m2v_dc_luma_short[window >> 27] : m2v_dc_luma_long[(window >> 23) - 0x1F0];
  else e = (window >> 27) != 31 ? m2v_dc_chroma_short[window >> 27] : m2v_dc_chroma_long[(window >> 22) - 0x3E0];
  // A code and its differential take at most 21 bits.
  // Without branches (the sizes come in no order a predictor could learn):
  // the `size` bits after the code, 0 for size 0, are the differential when
  // their top bit is set, and that less 2^size - 1 when it is not.
  const int32_t size = e.value;
  const int32_t raw = int32_t((uint64_t(window << e.length) << size) >> 32);
  const int32_t half = (1 << size) >> 1;
  const int32_t diff = raw >= half ? raw : raw + 1 - (1 << size);
  bits.consume(e.length + size);
  dc_dct_pred[c] += diff;
  const int64_t dc = int64_t(dc_dct_pred[c]) * scale;
  block[0] = int16_t(dc < -32768 ? -32768 : dc > 32767 ? 32767 : dc);
  return true;
}

}  // namespace

void m2v_init_coef_table() {
  for (uint32_t i = 0; i < 65536; ++i) {
    M2vCoef e{M2V_COEF_INVALID, 0, 0};
    if (i >= 0x4000) e = m2v_coef_later[i >> 12];
    else if (i >= 1024) e = m2v_coef_z2_5[i >> 8];
    else if (i >= 512) e = m2v_coef_z6[i >> 6];
    else if (i >= 256) e = m2v_coef_z7[i >> 4];
    else if (i >= 128) e = m2v_coef_z8[i >> 3];
    else if (i >= 64) e = m2v_coef_z9[i >> 2];
    else if (i >= 32) e = m2v_coef_z10[i >> 1];
    else if (i >= 16) e = m2v_coef_z11[i];
    m2v_coef_direct[i] = e;
  }
  build_fast(fast_b14, b14_later, FAST_BITS, 32 - FAST_BITS, 0);
  build_fast(fast_b15, b15, FAST_BITS, 32 - FAST_BITS, 0);
  // Windows below 0x02000000: seven leading zeros.
  build_fast(fast_long, b14_later, LONG_BITS, 32 - 7 - LONG_BITS, 0);
  // The direct 11-bit index of a long code's window is all zeros but for
  // codes of twelve leading zeros, which it cannot tell from long ones.
  for (uint32_t j = 0; j < 16; ++j) fast_b14[j] = fast_b15[j] = fast_entry(0, SPECIAL_SKIP, SPECIAL_LONG, false);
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

namespace {

// One coded block through the window `bits`, which may come live from the
// block before; false when the window went back to the bit reader. Records
// the block's shape in the block store's bookkeeping.
template <Kind kind>
__attribute__((always_inline)) inline bool decode_block(FastBits& bits, int32_t b, int32_t dc_dct_pred[3]) {
  _M2V_STATE& s = m2v_state;
  int16_t* block = s.block[b];
  constexpr bool intra = kind == Kind::Mpeg1Intra || kind == Kind::Mpeg2Intra;
  constexpr bool mpeg1 = kind == Kind::Mpeg1Intra || kind == Kind::Mpeg1Inter;
  // The chroma format first: 4:2:0 never takes the chroma matrices, and the
  // test of the block number would be a coin toss for the branch predictor.
  const bool chroma_matrix = !mpeg1 && s.chroma_format != 1 && b >= 4;
  const int32_t* matrix = intra ? (chroma_matrix ? s.chroma_intra_quantiser_matrix : s.intra_quantiser_matrix)
                                : (chroma_matrix ? s.chroma_non_intra_quantiser_matrix : s.non_intra_quantiser_matrix);
  const uint8_t* scan = m2v_scan[mpeg1 ? 0 : s.alternate_scan & 1];
  const bool b15_table = kind == Kind::Mpeg2Intra && s.intra_vlc_format != 0;
  s.blocks_written |= 1u << b;
  int32_t top = intra ? 0 : -1;
  bool live;
  if constexpr (intra) {
    const int32_t scale = mpeg1 ? 8 : 1 << (3 - (s.intra_dc_precision & 3));
    if (!intra_dc_fast(bits, block, b, dc_dct_pred, scale)) {
      bits.store();
      block[0] = intra_dc(b, dc_dct_pred, scale);
      top = coefficients<kind>(block, 0, scan, matrix, b15_table, false, top);
      live = false;
    } else {
      live = coefficients_fast<kind>(bits, block, 0, scan, matrix, b15_table, false, top);
    }
  } else {
    live = coefficients_fast<kind>(bits, block, -1, scan, matrix, false, true, top);
  }
  // The row of `top` is the OR of the rows stored to: a bound on the rows
  // holding values whatever they are (a coefficient can dequantise to zero),
  // under which the transform's forms give identical results. A damaged
  // block may have been stored to anywhere: its coefficients are read
  // (shape 9).
  if (top <= 0) {
    s.block_rows[b] = top == 0 && block[0] != 0;
    s.block_dc[b] = 1;
  } else if (top > 63) {
    s.block_rows[b] = M2V_SHAPE_UNKNOWN;
    s.block_dc[b] = 0;
  } else {
    s.block_rows[b] = uint8_t((top >> 3) + 1);
    s.block_dc[b] = 0;
  }
  return live;
}

template <Kind kind>
void decode_one(int32_t b, int32_t dc_dct_pred[3]) {
  FastBits bits;
  if (decode_block<kind>(bits, b, dc_dct_pred)) bits.store();
}

// Bit b of the result is bit 7 - b of v.
constexpr uint8_t reversed(uint32_t v) {
  uint32_t r = 0;
  for (int b = 0; b < 8; ++b) r |= ((v >> (7 - b)) & 1) << b;
  return uint8_t(r);
}
constexpr auto make_reversed() {
  struct Table {
    uint8_t v[256];
  } t{};
  for (uint32_t v = 0; v < 256; ++v) t.v[v] = reversed(v);
  return t;
}
constexpr auto kReversed = make_reversed();

template <Kind kind>
void decode_coded(int32_t cbp, int32_t dc_dct_pred[3]) {
  const int32_t n = m2v_state.block_count;
  if (n <= 0) return;
  // Bit b set for each coded block b among the first eight (block b is
  // coded when bit n - 1 - b of cbp is).
  uint32_t coded = kReversed.v[uint32_t(n <= 8 ? cbp << (8 - n) : cbp >> (n - 8)) & 0xFF];
  FastBits bits;
  bool live = true;
  while (coded) {
    const int32_t b = __builtin_ctz(coded);
    coded &= coded - 1;
    if (!live) bits = FastBits();
    live = decode_block<kind>(bits, b, dc_dct_pred);
    if (dec_status != 0) break;
  }
  if (live) bits.store();
}

}  // namespace

void m2v_intra_block_mpeg1(int32_t b, int32_t dc_dct_pred[3]) { decode_one<Kind::Mpeg1Intra>(b, dc_dct_pred); }
void m2v_inter_block_mpeg1(int32_t b) { decode_one<Kind::Mpeg1Inter>(b, nullptr); }
void m2v_intra_block_mpeg2(int32_t b, int32_t dc_dct_pred[3]) { decode_one<Kind::Mpeg2Intra>(b, dc_dct_pred); }
void m2v_inter_block_mpeg2(int32_t b) { decode_one<Kind::Mpeg2Inter>(b, nullptr); }

void m2v_clear_written_blocks() {
  _M2V_STATE& s = m2v_state;
  // Plain vector stores: a memset of one block compiles to a string
  // instruction whose start-up costs more than the stores.
  typedef int16_t Lanes __attribute__((vector_size(16), may_alias));
  constexpr int lanes_per_block = 64 * int(sizeof(int16_t)) / int(sizeof(Lanes));
  for (uint32_t w = s.blocks_written & ((1u << M2V_MAX_BLOCKS) - 1); w != 0; w &= w - 1) {
    Lanes* lanes = reinterpret_cast<Lanes*>(s.block[__builtin_ctz(w)]);
    for (int k = 0; k < lanes_per_block; ++k) lanes[k] = Lanes{};
  }
  s.blocks_written = 0;
  s.block_shapes_known = 1;
}

void m2v_coded_blocks(int32_t cbp, int32_t intra, int32_t dc_dct_pred[3]) {
  if (m2v_state.mpeg2) {
    if (intra) decode_coded<Kind::Mpeg2Intra>(cbp, dc_dct_pred);
    else decode_coded<Kind::Mpeg2Inter>(cbp, dc_dct_pred);
  } else {
    if (intra) decode_coded<Kind::Mpeg1Intra>(cbp, dc_dct_pred);
    else decode_coded<Kind::Mpeg1Inter>(cbp, dc_dct_pred);
  }
}
