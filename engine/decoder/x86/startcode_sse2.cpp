// SSE2 twin of the start-code search: 16 candidate positions per step.
#include "engine/decoder/startcode.h"
#include "engine/decoder/x86/cpu.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

const uint8_t* find_sse2(const uint8_t* begin, const uint8_t* end) {
  const uint8_t* p = begin;
  if (end - p >= 18) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    // Position i is a start code when bytes i, i+1 are 0 and byte i+2 is 1.
    for (; end - p >= 18; p += 16) {
      const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
      const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
      const __m128i hit =
          _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(b0, zero), _mm_cmpeq_epi8(b1, zero)), _mm_cmpeq_epi8(b2, one));
      const int mask = _mm_movemask_epi8(hit);
      if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
  }
  return dec_find_start_code_portable(p, end);
}

}  // namespace

DecFindStartCodeFn dec_find_start_code_sse2() { return x86_has_sse2() ? find_sse2 : nullptr; }

#else

DecFindStartCodeFn dec_find_start_code_sse2() { return nullptr; }

#endif
