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

void average_rows_sse2(uint8_t* destination, const uint8_t* above, const uint8_t* below, int32_t count) {
  const __m128i zero = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + i));
    const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)), 1);
    const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)), 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), _mm_packus_epi16(lo, hi));
  }
  if (i < count) store_kernels_portable().average_rows(destination + i, above + i, below + i, count - i);
}

const StoreKernels SSE2_KERNELS = {luma_sse2, average_rows_sse2};

}  // namespace

const StoreKernels* store_kernels_sse2() { return x86_has_sse2() ? &SSE2_KERNELS : nullptr; }

#else

const StoreKernels* store_kernels_sse2() { return nullptr; }

#endif
