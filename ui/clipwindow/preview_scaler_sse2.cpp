// SSE2 twin of the preview scaler's bilinear row kernel: eight output
// samples per step, the two source samples of each column gathered as one
// 16-bit word, both weightings done with pmaddwd on the same 15-bit weights
// and the same shifts as the portable kernel, so the bytes are equal.
#include "engine/decoder/x86/cpu.h"
#include "ui/clipwindow/preview_scaler.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>

namespace {

inline int32_t Pair(const uint8_t* row, int32_t column) {
  uint16_t pair;
  std::memcpy(&pair, row + column, sizeof pair);
  return pair;
}

// The sample pairs (row[c], row[c + 1]) of eight columns as sixteen bytes.
inline __m128i Gather(const uint8_t* row, const int32_t* c) {
  __m128i v = _mm_cvtsi32_si128(Pair(row, c[0]));
  v = _mm_insert_epi16(v, Pair(row, c[1]), 1);
  v = _mm_insert_epi16(v, Pair(row, c[2]), 2);
  v = _mm_insert_epi16(v, Pair(row, c[3]), 3);
  v = _mm_insert_epi16(v, Pair(row, c[4]), 4);
  v = _mm_insert_epi16(v, Pair(row, c[5]), 5);
  v = _mm_insert_epi16(v, Pair(row, c[6]), 6);
  return _mm_insert_epi16(v, Pair(row, c[7]), 7);
}

// (a0 x row[c] + a1 x row[c + 1]) >> 8 of eight columns as words (at most
// 32639, so the pack keeps them).
inline __m128i Across(__m128i pairs, __m128i weights_lo, __m128i weights_hi) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero), weights_lo), 8);
  const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero), weights_hi), 8);
  return _mm_packs_epi32(lo, hi);
}

void bilinear15_row_sse2(const uint8_t* row0, const uint8_t* row1, const int32_t* columns, const int16_t* weights,
                         int32_t count, int32_t fy, uint8_t* out) {
  const int32_t b0 = (65535 - fy) >> 1, b1 = fy >> 1;
  const __m128i down =
      _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(b1) << 16 | static_cast<uint32_t>(b0)));
  const __m128i round = _mm_set1_epi32(2097152);
  int32_t c = 0;
  for (; c + 8 <= count; c += 8) {
    const __m128i w_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 2 * c));
    const __m128i w_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 2 * c + 8));
    const __m128i h0 = Across(Gather(row0, columns + c), w_lo, w_hi);
    const __m128i h1 = Across(Gather(row1, columns + c), w_lo, w_hi);
    // b0 x h0 + b1 x h1 stays below 2^30 (both weight pairs sum to 32767).
    const __m128i s_lo = _mm_madd_epi16(_mm_unpacklo_epi16(h0, h1), down);
    const __m128i s_hi = _mm_madd_epi16(_mm_unpackhi_epi16(h0, h1), down);
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(s_lo, round), 22);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(s_hi, round), 22);
    const __m128i words = _mm_packs_epi32(lo, hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + c), _mm_packus_epi16(words, words));
  }
  if (c < count)
    preview_scaler_kernels_portable().bilinear15_row(row0, row1, columns + c, weights + 2 * c, count - c, fy, out + c);
}

const PreviewScalerKernels SSE2_KERNELS = {bilinear15_row_sse2};

}  // namespace

const PreviewScalerKernels* preview_scaler_kernels_sse2() { return x86_has_sse2() ? &SSE2_KERNELS : nullptr; }

#else

const PreviewScalerKernels* preview_scaler_kernels_sse2() { return nullptr; }

#endif
