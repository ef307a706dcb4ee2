// SSE2 twins of the store's luma filter and field interpolation.
#include "engine/decoder/store.h"
#include "engine/decoder/x86/cpu.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

void luma_sse2(const uint8_t* source, uint8_t* destination, int32_t count, int16_t gain, int16_t offset) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i g = _mm_set1_epi16(gain), o = _mm_set1_epi16(offset), half = _mm_set1_epi16(64);
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
    __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), g), half), 7);
    __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), g), half), 7);
    lo = _mm_adds_epi16(lo, o);
    hi = _mm_adds_epi16(hi, o);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), _mm_packus_epi16(lo, hi));
  }
  if (i < count) store_kernels_portable().luma(source + i, destination + i, count - i, gain, offset);
}

// (a + b) >> 1 per byte: pavgb rounds halves up, so take back the half
// where a and b differ in their lowest bit.
inline __m128i truncating_average(__m128i a, __m128i b, __m128i one) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
}

// Rows that are no multiple of 16 samples (a chroma row of 360) end with
// one step over their last 16 samples, partly done again with the same
// result; the outputs are apart from the inputs.
void average_rows_sse2(uint8_t* destination, const uint8_t* above, const uint8_t* below, int32_t count) {
  if (count < 16) {
    store_kernels_portable().average_rows(destination, above, below, count);
    return;
  }
  const __m128i one = _mm_set1_epi8(1);
  const auto step = [&](int32_t i) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), truncating_average(a, b, one));
  };
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) step(i);
  if (i < count) step(count - 16);
}

void interpolate_rows_sse2(uint8_t* even, uint8_t* odd, const uint8_t* above, const uint8_t* below, int32_t count) {
  if (count < 16) {
    store_kernels_portable().interpolate_rows(even, odd, above, below, count);
    return;
  }
  const __m128i one = _mm_set1_epi8(1);
  const auto step = [&](int32_t i) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(even + i), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(odd + i), truncating_average(a, b, one));
  };
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) step(i);
  if (i < count) step(count - 16);
}

const StoreKernels SSE2_KERNELS = {luma_sse2, average_rows_sse2, interpolate_rows_sse2};

}  // namespace

const StoreKernels* store_kernels_sse2() { return x86_has_sse2() ? &SSE2_KERNELS : nullptr; }

#else

const StoreKernels* store_kernels_sse2() { return nullptr; }

#endif
