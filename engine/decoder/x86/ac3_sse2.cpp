// SSE2 twin of the AC-3 transform kernels: the radix-2 FFT stages, the
// post-twiddle with the windowed reordering and the rounded stereo store run
// four values per register. Every value is formed by the same single-precision
// operations in the same order as in the portable kernels, so the results are
// identical bit for bit.
#include "engine/decoder/ac3.h"
#include "engine/decoder/x86/cpu.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

// Reverses the four lanes.
inline __m128 Reverse(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

void Radix2Stages(float* re, float* im, int stages) {
  const int n = 1 << stages;
  for (int m = 2; m < stages; ++m) {
    const int half = 1 << m;
    const float* wr = ac3_imdct_tables.root_re + half - 4;
    const float* wi = ac3_imdct_tables.root_im + half - 4;
    for (int base = 0; base < n; base += 2 * half) {
      float* ar = re + base;
      float* ai = im + base;
      float* br = ar + half;
      float* bi = ai + half;
      for (int r = 0; r < half; r += 4) {
        const __m128 xr = _mm_load_ps(br + r), xi = _mm_load_ps(bi + r);
        const __m128 cr = _mm_load_ps(wr + r), ci = _mm_load_ps(wi + r);
        const __m128 tr = _mm_sub_ps(_mm_mul_ps(xr, cr), _mm_mul_ps(xi, ci));
        const __m128 ti = _mm_add_ps(_mm_mul_ps(xr, ci), _mm_mul_ps(xi, cr));
        const __m128 yr = _mm_load_ps(ar + r), yi = _mm_load_ps(ai + r);
        _mm_store_ps(br + r, _mm_sub_ps(yr, tr));
        _mm_store_ps(bi + r, _mm_sub_ps(yi, ti));
        _mm_store_ps(ar + r, _mm_add_ps(yr, tr));
        _mm_store_ps(ai + r, _mm_add_ps(yi, ti));
      }
    }
  }
}

// y = z * (cos + j sin) over count values.
void PostTwiddle(const float* zr, const float* zi, const float* c, const float* s, float* yr, float* yi, int count) {
  for (int n = 0; n < count; n += 4) {
    const __m128 ar = _mm_load_ps(zr + n), ai = _mm_load_ps(zi + n);
    const __m128 vc = _mm_load_ps(c + n), vs = _mm_load_ps(s + n);
    _mm_store_ps(yr + n, _mm_sub_ps(_mm_mul_ps(ar, vc), _mm_mul_ps(ai, vs)));
    _mm_store_ps(yi + n, _mm_add_ps(_mm_mul_ps(ai, vc), _mm_mul_ps(ar, vs)));
  }
}

// out[2i] = even[i] * w[2i], out[2i + 1] = odd_reversed[i] * w[2i + 1] for
// 64 values i, where odd_reversed[i] = odd_end[-i] (odd_end points at the
// last odd value).
void Interleave(const float* even, const float* odd_last, const float* w, float* out) {
  for (int i = 0; i < 64; i += 4) {
    const __m128 e = _mm_load_ps(even + i);
    const __m128 o = Reverse(_mm_loadu_ps(odd_last - i - 3));
    _mm_storeu_ps(out + 2 * i, _mm_mul_ps(_mm_unpacklo_ps(e, o), _mm_load_ps(w + 2 * i)));
    _mm_storeu_ps(out + 2 * i + 4, _mm_mul_ps(_mm_unpackhi_ps(e, o), _mm_load_ps(w + 2 * i + 4)));
  }
}

void ImdctLong(const float* coeffs, float* x) {
  const _AC3_IMDCT_TABLES& t = ac3_imdct_tables;
  alignas(16) float zr[128], zi[128];
  ac3_imdct_pre_long(coeffs, zr, zi);
  ac3_imdct_radix4(zr, zi, 128);
  Radix2Stages(zr, zi, 7);
  alignas(16) float yr[128], yi[128];
  PostTwiddle(zr, zi, t.pre_cos_long, t.pre_sin_long, yr, yi, 128);
  const float* w = t.window;
  Interleave(yi + 64, yr + 63, w, x);
  Interleave(yr, yi + 127, w + 128, x + 128);
  Interleave(yr + 64, yi + 63, w + 256, x + 256);
  Interleave(yi, yr + 127, w + 384, x + 384);
}

void ImdctShort(const float* coeffs, float* x) {
  const _AC3_IMDCT_TABLES& t = ac3_imdct_tables;
  alignas(16) float zr[2][64], zi[2][64];
  ac3_imdct_pre_short(coeffs, zr, zi);
  alignas(16) float yr[2][64], yi[2][64];
  for (int s = 0; s < 2; ++s) {
    ac3_imdct_radix4(zr[s], zi[s], 64);
    Radix2Stages(zr[s], zi[s], 6);
    PostTwiddle(zr[s], zi[s], t.pre_cos_short, t.pre_sin_short, yr[s], yi[s], 64);
  }
  const float* w = t.window;
  Interleave(yi[0], yr[0] + 63, w, x);
  Interleave(yr[0], yi[0] + 63, w + 128, x + 128);
  Interleave(yr[1], yi[1] + 63, w + 256, x + 256);
  Interleave(yi[1], yr[1] + 63, w + 384, x + 384);
}

void StoreStereo(const float* xl, float* dl, const float* xr, float* dr, int16_t* out) {
  const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
  for (int n = 0; n < 256; n += 4) {
    // The default rounding mode of the conversion is to nearest, half to even.
    const __m128 l = _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_loadu_ps(xl + n), _mm_loadu_ps(dl + n)), lo), hi);
    const __m128 r = _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_loadu_ps(xr + n), _mm_loadu_ps(dr + n)), lo), hi);
    const __m128i l16 = _mm_packs_epi32(_mm_cvtps_epi32(l), _mm_setzero_si128());
    const __m128i r16 = _mm_packs_epi32(_mm_cvtps_epi32(r), _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * n), _mm_unpacklo_epi16(l16, r16));
  }
  for (int n = 0; n < 256; n += 4) {
    _mm_storeu_ps(dl + n, _mm_loadu_ps(xl + 256 + n));
    _mm_storeu_ps(dr + n, _mm_loadu_ps(xr + 256 + n));
  }
}

const _AC3_IMDCT_KERNELS SSE2_KERNELS = {ImdctLong, ImdctShort, StoreStereo};

}  // namespace

const _AC3_IMDCT_KERNELS* ac3_imdct_kernels_sse2() { return x86_has_sse2() ? &SSE2_KERNELS : nullptr; }

#else

const _AC3_IMDCT_KERNELS* ac3_imdct_kernels_sse2() { return nullptr; }

#endif
