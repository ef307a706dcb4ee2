// SSE2 twin of the MPEG audio filter bank: the DCT of four steps in the four
// lanes of a register, and the window over four output samples at a time.
// Every lane runs the portable code's float operations in the same order
// (no reassociation, no fused multiply-add), so the samples are identical.
#include "engine/decoder/mpa.h"
#include "engine/decoder/mpa_dct.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

struct Lanes {
  __m128 v;
};
inline Lanes operator+(Lanes a, Lanes b) { return {_mm_add_ps(a.v, b.v)}; }
inline Lanes operator-(Lanes a, Lanes b) { return {_mm_sub_ps(a.v, b.v)}; }
inline Lanes operator*(Lanes a, float f) { return {_mm_mul_ps(a.v, _mm_set1_ps(f))}; }

void dct4_sse2(const float (*in)[4], float (*out)[4]) {
  Lanes x[32], y[32];
  for (int k = 0; k < 32; ++k) x[k].v = _mm_load_ps(in[k]);
  mpa_dct::dct<32>(x, y, mpa_dct::factors());
  for (int m = 0; m < 32; ++m) _mm_store_ps(out[m], y[m].v);
}

// Four window sums j..j+3 of one channel: the same sixteen products added
// one after the other as in the portable window.
inline __m128i window4(const float* v, const float* d, int32_t j) {
  __m128 sum = _mm_setzero_ps();
  for (int32_t i = 0; i < 8; ++i) {
    const float* even = v - 64 * (2 * i);
    const float* odd = v - 64 * (2 * i + 1);
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_load_ps(even + j), _mm_load_ps(d + 64 * i + j)));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_load_ps(odd + 32 + j), _mm_load_ps(d + 64 * i + 32 + j)));
  }
  // Clamping before rounding to the nearest (even) integer gives what
  // rounding and then clamping gives.
  sum = _mm_min_ps(_mm_max_ps(sum, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
  return _mm_cvtps_epi32(sum);
}

void window_sse2(const float* left, const float* right, int16_t* out) {
  const float* d = mpa_window_floats();
  for (int32_t j = 0; j < 32; j += 4) {
    const __m128i l = window4(left, d, j);
    const __m128i r = right ? window4(right, d, j) : l;
    const __m128i pairs = _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j), pairs);
  }
}

const MpaKernels SSE2_KERNELS = {dct4_sse2, window_sse2};

}  // namespace

const MpaKernels* mpa_kernels_sse2() { return &SSE2_KERNELS; }

#else

const MpaKernels* mpa_kernels_sse2() { return nullptr; }

#endif
