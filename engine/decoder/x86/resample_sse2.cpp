// SSE2 twin of the resampler's filter kernel: one register holds the left
// and right sums of an output frame, and four output frames are summed side
// by side so that their additions overlap. Each sum still adds its products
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

void dot_sse2(const double (*ring)[2], const int32_t* pos, const double* const* row, const int32_t* taps,
              int32_t count, double (*out)[2]) {
  if (count != 4) {
    for (int32_t i = 0; i < count; ++i) dot_one(ring + pos[i], row[i], taps[i], out[i]);
    return;
  }
  const double(*x0)[2] = ring + pos[0];
  const double(*x1)[2] = ring + pos[1];
  const double(*x2)[2] = ring + pos[2];
  const double(*x3)[2] = ring + pos[3];
  const double *h0 = row[0], *h1 = row[1], *h2 = row[2], *h3 = row[3];
  int32_t common = taps[0];
  for (int32_t i = 1; i < 4; ++i) common = taps[i] < common ? taps[i] : common;
  __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
  for (int32_t t = 0; t < common; ++t) {
    s0 = tap(s0, x0, h0, t);
    s1 = tap(s1, x1, h1, t);
    s2 = tap(s2, x2, h2, t);
    s3 = tap(s3, x3, h3, t);
  }
  // The rows differ in length by at most one tap.
  for (int32_t t = common; t < taps[0]; ++t) s0 = tap(s0, x0, h0, t);
  for (int32_t t = common; t < taps[1]; ++t) s1 = tap(s1, x1, h1, t);
  for (int32_t t = common; t < taps[2]; ++t) s2 = tap(s2, x2, h2, t);
  for (int32_t t = common; t < taps[3]; ++t) s3 = tap(s3, x3, h3, t);
  _mm_storeu_pd(out[0], s0);
  _mm_storeu_pd(out[1], s1);
  _mm_storeu_pd(out[2], s2);
  _mm_storeu_pd(out[3], s3);
}

const RsKernels kSse2 = {dot_sse2};

}  // namespace

const RsKernels* rs_kernels_sse2() { return &kSse2; }

#else

const RsKernels* rs_kernels_sse2() { return nullptr; }

#endif
