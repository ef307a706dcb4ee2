// SSE2 twins of the frame converters' row kernels: eight pixels per step
// with pmaddwd on (luma, chroma) pairs, the same sums as the portable code.
#include "engine/decoder/convert.h"
#include "engine/decoder/x86/cpu.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

// Blue, green, red of eight pixels as saturated bytes in the low halves.
struct Bgr8 {
  __m128i b, g, r;
};

inline __m128i Sums(__m128i pairs_lo, __m128i pairs_hi, __m128i coeff, __m128i add_lo, __m128i add_hi) {
  __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairs_lo, coeff), add_lo), 13);
  __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairs_hi, coeff), add_hi), 13);
  __m128i words = _mm_packs_epi32(lo, hi);
  return _mm_packus_epi16(words, words);
}

inline Bgr8 Convert8(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t luma_offset) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i yl = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y)), zero),
                                   _mm_set1_epi16(static_cast<int16_t>(luma_offset)));
  const __m128i u = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb)), zero),
                                  _mm_set1_epi16(128));
  const __m128i v = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr)), zero),
                                  _mm_set1_epi16(128));
  const __m128i yu_lo = _mm_unpacklo_epi16(yl, u), yu_hi = _mm_unpackhi_epi16(yl, u);
  const __m128i yv_lo = _mm_unpacklo_epi16(yl, v), yv_hi = _mm_unpackhi_epi16(yl, v);
  const __m128i one = _mm_set1_epi16(1);
  const __m128i v1_lo = _mm_unpacklo_epi16(v, one), v1_hi = _mm_unpackhi_epi16(v, one);
  const __m128i round = _mm_set1_epi32(4096);
  // Pairs of 16-bit coefficients, low word first.
  const __m128i c_blue = _mm_set1_epi32(static_cast<int32_t>((14516u << 16) | 8192u));
  const __m128i c_red = _mm_set1_epi32(static_cast<int32_t>((11485u << 16) | 8192u));
  const __m128i c_green_yu =
      _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(-2819)) << 16) | 8192u));
  const __m128i c_green_v = _mm_set1_epi32(static_cast<int32_t>((4096u << 16) | static_cast<uint16_t>(-5850)));
  Bgr8 out;
  out.b = Sums(yu_lo, yu_hi, c_blue, round, round);
  out.r = Sums(yv_lo, yv_hi, c_red, round, round);
  out.g = Sums(yu_lo, yu_hi, c_green_yu, _mm_madd_epi16(v1_lo, c_green_v), _mm_madd_epi16(v1_hi, c_green_v));
  return out;
}

// Eight pixels as blue, green, red, fourth (32 bytes).
inline void Store32(const Bgr8& p, uint8_t* out, __m128i fourth) {
  const __m128i bg = _mm_unpacklo_epi8(p.b, p.g);
  const __m128i r0 = _mm_unpacklo_epi8(p.r, fourth);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg, r0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(bg, r0));
}

void rgb32_row_sse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int32_t W,
                    int32_t luma_offset, uint8_t fourth) {
  const __m128i high = _mm_set1_epi8(static_cast<char>(fourth));
  int32_t i = 0;
  for (; i + 8 <= W; i += 8) Store32(Convert8(y + i, cb + i, cr + i, luma_offset), out + 4 * i, high);
  if (i < W) convert_kernels_portable().rgb32_row(y + i, cb + i, cr + i, out + 4 * i, W - i, luma_offset, fourth);
}

void rgb24_row_sse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int32_t W,
                    int32_t luma_offset) {
  alignas(16) uint8_t quad[32];
  int32_t i = 0;
  for (; i + 8 <= W; i += 8) {
    Store32(Convert8(y + i, cb + i, cr + i, luma_offset), quad, _mm_setzero_si128());
    uint8_t* o = out + 3 * i;
    for (int k = 0; k < 8; ++k) {
      o[3 * k] = quad[4 * k];
      o[3 * k + 1] = quad[4 * k + 1];
      o[3 * k + 2] = quad[4 * k + 2];
    }
  }
  if (i < W) convert_kernels_portable().rgb24_row(y + i, cb + i, cr + i, out + 3 * i, W - i, luma_offset);
}

void widen_row_sse2(const uint8_t* c, uint8_t* out, int32_t n) {
  // Eight chroma samples (sixteen outputs) per step, up to the last four.
  const int32_t tail = n > 4 ? n - 4 : 0;
  const __m128i zero = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 8 <= tail && i + 9 <= n; i += 8) {
    const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + i)), zero);
    const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + i + 1)), zero);
    const __m128i avg = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
    const __m128i pairs = _mm_or_si128(avg, _mm_slli_epi16(a, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), pairs);
  }
  for (; i < tail; ++i) {
    out[2 * i] = static_cast<uint8_t>((c[i] + c[i + 1]) >> 1);
    out[2 * i + 1] = c[i];
  }
  for (; i < n; ++i) {
    const int32_t earlier = i > tail ? i - 1 : i;
    out[2 * i] = static_cast<uint8_t>((c[earlier] + c[i]) >> 1);
    out[2 * i + 1] = c[i];
  }
}

const ConvertKernels SSE2_KERNELS = {rgb24_row_sse2, rgb32_row_sse2, widen_row_sse2};

}  // namespace

const ConvertKernels* convert_kernels_sse2() { return x86_has_sse2() ? &SSE2_KERNELS : nullptr; }

#else

const ConvertKernels* convert_kernels_sse2() { return nullptr; }

#endif
