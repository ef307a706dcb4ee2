// SSE2 twin of the fixed-point inverse DCT: the row pass takes one row per
// register with four multiply-adds (even and odd halves), the column pass
// runs all eight columns in the lanes of one register per row.
#include "engine/decoder/idct.h"
#include "engine/decoder/x86/cpu.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

// Row weights rearranged for pmaddwd. The weights of output 7 - j are
// those of output j, negated for the odd coefficients, so a row is an even
// sum E (coefficients 0, 2, 4, 6 and the rounding term) and an odd sum O
// (1, 3, 5, 7) for the outputs 0..3: output j is E + O, output 7 - j is
// E - O. In 32-bit wrapping arithmetic the sums equal the direct eight-term
// sums exactly. [group][pair] holds (W(k, j), W(k + 2, j)) for j = 0..3:
// even pairs k = 0, 4; odd pairs k = 1, 5.
struct RowTables {
  alignas(16) int16_t even[4][2][8];
  alignas(16) int16_t odd[4][2][8];
  alignas(16) int32_t round[8][4];
  RowTables() {
    for (int g = 0; g < 4; ++g)
      for (int p = 0; p < 2; ++p)
        for (int j = 0; j < 4; ++j) {
          even[g][p][2 * j] = m2v_idct_row_weights[g][4 * p][j];
          even[g][p][2 * j + 1] = m2v_idct_row_weights[g][4 * p + 2][j];
          odd[g][p][2 * j] = m2v_idct_row_weights[g][4 * p + 1][j];
          odd[g][p][2 * j + 1] = m2v_idct_row_weights[g][4 * p + 3][j];
        }
    for (int r = 0; r < 8; ++r)
      for (int i = 0; i < 4; ++i) round[r][i] = m2v_idct_row_round[r];
  }
};
const RowTables kRow;

inline __m128i load(const void* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

// Row group of each row (as m2v_idct_row_group), known at compile time.
constexpr int kGroup[8] = {0, 1, 2, 3, 0, 3, 2, 1};

inline __attribute__((always_inline)) __m128i row_pass(__m128i x, int r) {
  const int g = kGroup[r];
  // x0 x2 x1 x3 x4 x6 x5 x7: 32-bit lanes (x0, x2), (x1, x3), (x4, x6), (x5, x7).
  const __m128i t = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xD8), 0xD8);
  const __m128i e = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi32(t, 0x00), load(kRow.even[g][0])),
                                                _mm_madd_epi16(_mm_shuffle_epi32(t, 0xAA), load(kRow.even[g][1]))),
                                  load(kRow.round[r]));
  const __m128i o = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi32(t, 0x55), load(kRow.odd[g][0])),
                                  _mm_madd_epi16(_mm_shuffle_epi32(t, 0xFF), load(kRow.odd[g][1])));
  const __m128i low = _mm_srai_epi32(_mm_add_epi32(e, o), 11);                            // outputs 0..3
  const __m128i high = _mm_shuffle_epi32(_mm_srai_epi32(_mm_sub_epi32(e, o), 11), 0x1B);  // 4..7
  return _mm_packs_epi32(low, high);
}

// The transform in registers: y[i] receives output row i. With Short the
// rows 4..7 of the block are zero. The row pass of a zero row is a constant
// (0 for rows 3..7), and adding or subtracting a zero row in the column
// pass is exact even in saturating lanes: the short form leaves out those
// rows' row pass and their terms in the column pass. Blocks with fewer
// leading rows take the short form too (the row pass of a zero row 1..3
// gives that constant anyway); splitting them further costs more in
// mispredicted branches than it saves.
template <bool Short>
inline __attribute__((always_inline)) void transform(const int16_t* block, __m128i y[8]) {
  const __m128i* b = reinterpret_cast<const __m128i*>(block);
  __m128i x[8];
  for (int r = 0; r < (Short ? 4 : 8); ++r) x[r] = row_pass(_mm_loadu_si128(b + r), r);

  const __m128i t1 = _mm_set1_epi16(M2V_IDCT_T1);
  const __m128i t2 = _mm_set1_epi16(M2V_IDCT_T2);
  const __m128i t3 = _mm_set1_epi16(M2V_IDCT_T3);
  const __m128i c4 = _mm_set1_epi16(M2V_IDCT_C4);
  __m128i a, bb, c, d, m, n, p, q;
  if constexpr (!Short) {
    a = _mm_subs_epi16(_mm_adds_epi16(_mm_mulhi_epi16(x[3], t3), x[3]), x[5]);
    bb = _mm_adds_epi16(_mm_adds_epi16(_mm_mulhi_epi16(x[5], t3), x[3]), x[5]);
    c = _mm_adds_epi16(_mm_mulhi_epi16(x[7], t1), x[1]);
    d = _mm_subs_epi16(_mm_mulhi_epi16(x[1], t1), x[7]);
    m = _mm_subs_epi16(_mm_mulhi_epi16(x[2], t2), x[6]);
    n = _mm_adds_epi16(_mm_mulhi_epi16(x[6], t2), x[2]);
    p = _mm_adds_epi16(x[0], x[4]);
    q = _mm_subs_epi16(x[0], x[4]);
  } else {
    a = _mm_adds_epi16(_mm_mulhi_epi16(x[3], t3), x[3]);
    bb = x[3];
    c = x[1];
    d = _mm_mulhi_epi16(x[1], t1);
    m = _mm_mulhi_epi16(x[2], t2);
    n = x[2];
    p = q = x[0];
  }
  const __m128i o0 = _mm_adds_epi16(c, bb);
  const __m128i o3 = _mm_subs_epi16(d, a);
  const __m128i u = _mm_subs_epi16(c, bb);
  const __m128i v = _mm_adds_epi16(d, a);
  __m128i o1 = _mm_mulhi_epi16(_mm_adds_epi16(u, v), c4);
  o1 = _mm_adds_epi16(o1, o1);
  __m128i o2 = _mm_mulhi_epi16(_mm_subs_epi16(u, v), c4);
  o2 = _mm_adds_epi16(o2, o2);
  const __m128i e0 = _mm_adds_epi16(p, n);
  const __m128i e3 = _mm_subs_epi16(p, n);
  const __m128i e1 = _mm_adds_epi16(q, m);
  const __m128i e2 = _mm_subs_epi16(q, m);
  y[0] = _mm_srai_epi16(_mm_adds_epi16(e0, o0), 6);
  y[1] = _mm_srai_epi16(_mm_adds_epi16(e1, o1), 6);
  y[2] = _mm_srai_epi16(_mm_adds_epi16(e2, o2), 6);
  y[3] = _mm_srai_epi16(_mm_adds_epi16(e3, o3), 6);
  y[4] = _mm_srai_epi16(_mm_subs_epi16(e3, o3), 6);
  y[5] = _mm_srai_epi16(_mm_subs_epi16(e2, o2), 6);
  y[6] = _mm_srai_epi16(_mm_subs_epi16(e1, o1), 6);
  y[7] = _mm_srai_epi16(_mm_subs_epi16(e0, o0), 6);
}

// Runs Body<true>::run(args...) for blocks whose rows from 4 on are zero,
// Body<false>::run(args...) for the others.
template <template <bool> class Body, typename... Args>
inline __attribute__((always_inline)) void by_rows(int rows, Args... args) {
  if (rows <= 4) Body<true>::run(args...);
  else Body<false>::run(args...);
}

template <bool Short>
struct InPlace {
  static void run(int16_t* block) {
    __m128i y[8];
    transform<Short>(block, y);
    __m128i* b = reinterpret_cast<__m128i*>(block);
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(b + i, y[i]);
  }
};

void idct_fixed_rows_sse2(int16_t* block, int rows) { by_rows<InPlace>(rows, block); }

void idct_fixed_sse2(int16_t* block) { InPlace<false>::run(block); }

// Two 8-sample lines: the low half of v to d, the high half to d + stride
// (stored straight from the high half, without moving it down first).
inline void store_lines(uint8_t* d, int32_t stride, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
  _mm_storeh_pi(reinterpret_cast<__m64*>(d + stride), _mm_castsi128_ps(v));
}

// The prediction lines at d and d + stride (loaded into the two halves of
// one register) widened to 16-bit lanes, with y0 and y1 added (saturating),
// packed to bytes (clip to 0..255) and stored.
inline void add_lines(uint8_t* d, int32_t stride, __m128i y0, __m128i y1) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i p = _mm_castps_si128(
      _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d))),
                   reinterpret_cast<const __m64*>(d + stride)));
  const __m128i p0 = _mm_unpacklo_epi8(p, zero);
  const __m128i p1 = _mm_unpackhi_epi8(p, zero);
  store_lines(d, stride, _mm_packus_epi16(_mm_adds_epi16(p0, y0), _mm_adds_epi16(p1, y1)));
}

// 128 plus y0 and y1 (saturating), packed to bytes and stored at d and
// d + stride. The transform's outputs lie within -512..511 (a 16-bit value
// shifted right by 6), so 128 + y never saturates in 16 bits and
// clip(128 + y, 0, 255) is clip(y, -128, 127) + 128: a signed pack and the
// flip of each byte's top bit, one instruction fewer than adding the bias.
inline void put_lines(uint8_t* d, int32_t stride, __m128i y0, __m128i y1) {
  const __m128i flip = _mm_set1_epi8(char(0x80));
  store_lines(d, stride, _mm_xor_si128(_mm_packs_epi16(y0, y1), flip));
}

template <bool Short>
struct Put {
  static void run(const int16_t* block, uint8_t* d, int32_t stride) {
    __m128i y[8];
    transform<Short>(block, y);
    for (int i = 0; i < 8; i += 2, d += 2 * stride) put_lines(d, stride, y[i], y[i + 1]);
  }
};

template <bool Short>
struct Add {
  static void run(const int16_t* block, uint8_t* d, int32_t stride) {
    __m128i y[8];
    transform<Short>(block, y);
    for (int i = 0; i < 8; i += 2, d += 2 * stride) add_lines(d, stride, y[i], y[i + 1]);
  }
};

void put_rows_sse2(const int16_t* block, int rows, uint8_t* d, int32_t stride) { by_rows<Put>(rows, block, d, stride); }

void add_rows_sse2(const int16_t* block, int rows, uint8_t* d, int32_t stride) { by_rows<Add>(rows, block, d, stride); }

void put_dc_sse2(int16_t dc, uint8_t* d, int32_t stride) {
  int16_t r[8];
  m2v_idct_fixed_dc_rows(dc, r);
  for (int i = 0; i < 8; i += 2, d += 2 * stride) put_lines(d, stride, _mm_set1_epi16(r[i]), _mm_set1_epi16(r[i + 1]));
}

void add_dc_sse2(int16_t dc, uint8_t* d, int32_t stride) {
  int16_t r[8];
  m2v_idct_fixed_dc_rows(dc, r);
  for (int i = 0; i < 8; i += 2, d += 2 * stride) add_lines(d, stride, _mm_set1_epi16(r[i]), _mm_set1_epi16(r[i + 1]));
}

const M2vIdctKernels kSse2 = {idct_fixed_sse2, idct_fixed_rows_sse2, put_rows_sse2,
                              add_rows_sse2,   put_dc_sse2,          add_dc_sse2};

}  // namespace

const M2vIdctKernels* m2v_idct_kernels_sse2() { return x86_has_sse2() ? &kSse2 : nullptr; }

#else

const M2vIdctKernels* m2v_idct_kernels_sse2() { return nullptr; }

#endif
