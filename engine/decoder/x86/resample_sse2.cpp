// SSE2 twin of the resampler's filter kernel: one register holds the left
// and right sums of an output frame, and RS_BATCH output frames are summed
// side by side so that their additions overlap. Each sum still adds its products
// one after the other in tap order, so the doubles equal the portable ones.
#include "engine/decoder/resample.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

inline __m128d tap(__m128d sum, const double (*x)[2], const double* h, int32_t t) {
  return _mm_add_pd(sum, _mm_mul_pd(_mm_load_pd(x[t]), _mm_load1_pd(h + t)));
}

void dot_one(const double (*x)[2], const double* h, int32_t taps, double out[2]) {
  __m128d sum = _mm_setzero_pd();
  for (int32_t t = 0; t < taps; ++t) sum = tap(sum, x, h, t);
  _mm_storeu_pd(out, sum);
}

// C output frames side by side; the rows differ in length by at most one
// tap, so each sum finishes on its own after the common part.
template <int C>
void dot_batch(const double (*ring)[2], const int32_t* pos, const double* const* row, const int32_t* taps,
               double (*out)[2]) {
  const double(*x[C])[2];
  const double* h[C];
  __m128d sum[C];
  int32_t common = taps[0];
  for (int i = 0; i < C; ++i) {
    x[i] = ring + pos[i];
    h[i] = row[i];
    sum[i] = _mm_setzero_pd();
    common = taps[i] < common ? taps[i] : common;
  }
  for (int32_t t = 0; t < common; ++t) {
#pragma GCC unroll 8
    for (int i = 0; i < C; ++i) sum[i] = tap(sum[i], x[i], h[i], t);
  }
  for (int i = 0; i < C; ++i) {
    for (int32_t t = common; t < taps[i]; ++t) sum[i] = tap(sum[i], x[i], h[i], t);
    _mm_storeu_pd(out[i], sum[i]);
  }
}

void dot_sse2(const double (*ring)[2], const int32_t* pos, const double* const* row, const int32_t* taps, int32_t count,
              double (*out)[2]) {
  int32_t i = 0;
  for (; i + RS_BATCH <= count; i += RS_BATCH) dot_batch<RS_BATCH>(ring, pos + i, row + i, taps + i, out + i);
  for (; i < count; ++i) dot_one(ring + pos[i], row[i], taps[i], out[i]);
}

// Clamped, then converted with the rounding mode's nearest-even rounding,
// two frames per step; the pack would saturate anyway.
void pcm_sse2(const double (*sums)[2], int32_t count, int16_t* out) {
  const __m128d low = _mm_set1_pd(-32768.0), high = _mm_set1_pd(32767.0);
  const auto frame = [&](int32_t i) {
    return _mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(_mm_loadu_pd(sums[i]), low), high));
  };
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i a = _mm_unpacklo_epi64(frame(i), frame(i + 1));
    const __m128i b = _mm_unpacklo_epi64(frame(i + 2), frame(i + 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(a, b));
  }
  if (i < count) rs_kernels_portable().pcm(sums + i, count - i, out + 2 * i);
}

const RsKernels SSE2_KERNELS = {dot_sse2, pcm_sse2};

}  // namespace

const RsKernels* rs_kernels_sse2() { return &SSE2_KERNELS; }

#else

const RsKernels* rs_kernels_sse2() { return nullptr; }

#endif
