// SSE2 twin of the resampler's filter kernel: one register holds the left
// and right sums of an output frame, and RS_BATCH output frames are summed
// side by side so that their additions overlap. Each sum still adds its products
// one after the other in tap order, so the doubles equal the portable ones.
//
// Frame i and frame i + 147 of a call share their row and taps (the filter
// hands both rounds of the phases in one call): such partners are summed in
// the same batch, each coefficient loaded and spread once for both frames,
// which halves the reads of the coefficient table (larger than the first
// level cache) and the spreading work.
#include "engine/decoder/resample.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

inline __m128d tap(__m128d sum, const double (*x)[2], __m128d h, int32_t t) {
  return _mm_add_pd(sum, _mm_mul_pd(_mm_load_pd(x[t]), h));
}

void dot_one(const double (*x)[2], const double* h, int32_t taps, double out[2]) {
  __m128d sum = _mm_setzero_pd();
  for (int32_t t = 0; t < taps; ++t) sum = tap(sum, x, _mm_load1_pd(h + t), t);
  _mm_storeu_pd(out, sum);
}

// The output frames idx[0..C-1] side by side; the rows differ in length by
// at most one tap, so each sum finishes on its own after the common part.
template <int C>
void dot_batch(const double (*ring)[2], const int32_t* pos, const double* const* row, const int32_t* taps,
               const int32_t* idx, double (*out)[2]) {
  const double(*x[C])[2];
  const double* h[C];
  __m128d sum[C];
  int32_t common = taps[idx[0]];
  for (int i = 0; i < C; ++i) {
    x[i] = ring + pos[idx[i]];
    h[i] = row[idx[i]];
    sum[i] = _mm_setzero_pd();
    common = taps[idx[i]] < common ? taps[idx[i]] : common;
  }
  for (int32_t t = 0; t < common; ++t) {
#pragma GCC unroll 8
    for (int i = 0; i < C; ++i) sum[i] = tap(sum[i], x[i], _mm_load1_pd(h[i] + t), t);
  }
  for (int i = 0; i < C; ++i) {
    for (int32_t t = common; t < taps[idx[i]]; ++t) sum[i] = tap(sum[i], x[i], _mm_load1_pd(h[i] + t), t);
    _mm_storeu_pd(out[idx[i]], sum[i]);
  }
}

// P frames j = first .. first + P - 1 and their partners j + 147, which use
// the same row and taps: one spread coefficient serves both sums.
template <int P>
void dot_partners(const double (*ring)[2], const int32_t* pos, const double* const* row, const int32_t* taps,
                  int32_t first, double (*out)[2]) {
  const double(*x[P])[2];
  const double(*y[P])[2];
  const double* h[P];
  __m128d sum_x[P], sum_y[P];
  int32_t common = taps[first];
  for (int i = 0; i < P; ++i) {
    const int32_t j = first + i;
    x[i] = ring + pos[j];
    y[i] = ring + pos[j + RS_PHASES];
    h[i] = row[j];
    sum_x[i] = sum_y[i] = _mm_setzero_pd();
    common = taps[j] < common ? taps[j] : common;
  }
  for (int32_t t = 0; t < common; ++t) {
#pragma GCC unroll 4
    for (int i = 0; i < P; ++i) {
      const __m128d c = _mm_load1_pd(h[i] + t);
      sum_x[i] = tap(sum_x[i], x[i], c, t);
      sum_y[i] = tap(sum_y[i], y[i], c, t);
    }
  }
  for (int i = 0; i < P; ++i) {
    const int32_t j = first + i;
    for (int32_t t = common; t < taps[j]; ++t) {
      const __m128d c = _mm_load1_pd(h[i] + t);
      sum_x[i] = tap(sum_x[i], x[i], c, t);
      sum_y[i] = tap(sum_y[i], y[i], c, t);
    }
    _mm_storeu_pd(out[j], sum_x[i]);
    _mm_storeu_pd(out[j + RS_PHASES], sum_y[i]);
  }
}

// Frame j and frame j + 147 share their row and their taps.
inline bool partners(const double* const* row, const int32_t* taps, int32_t j) {
  return row[j] == row[j + RS_PHASES] && taps[j] == taps[j + RS_PHASES];
}

constexpr int32_t PARTNER_BATCH = RS_BATCH / 2;

void dot_sse2(const double (*ring)[2], const int32_t* pos, const double* const* row, const int32_t* taps, int32_t count,
              double (*out)[2]) {
  // Frames below `paired` have a partner 147 on; the others are summed
  // RS_BATCH at a time (a frame with a partner that does not share its row
  // joins them, as does its partner).
  const int32_t paired = count > RS_PHASES ? count - RS_PHASES : 0;
  int32_t idx[RS_GROUP];
  int32_t alone = 0;
  int32_t j = 0;
  for (; j + PARTNER_BATCH <= paired; j += PARTNER_BATCH) {
    bool all = true;
    for (int32_t i = 0; i < PARTNER_BATCH; ++i) all = all && partners(row, taps, j + i);
    if (all) {
      dot_partners<PARTNER_BATCH>(ring, pos, row, taps, j, out);
      continue;
    }
    for (int32_t i = 0; i < PARTNER_BATCH; ++i) {
      idx[alone++] = j + i;
      idx[alone++] = j + i + RS_PHASES;
    }
  }
  for (; j < paired; ++j) {
    idx[alone++] = j;
    idx[alone++] = j + RS_PHASES;
  }
  const int32_t first_round = count < RS_PHASES ? count : RS_PHASES;
  for (; j < first_round; ++j) idx[alone++] = j;
  int32_t i = 0;
  for (; i + RS_BATCH <= alone; i += RS_BATCH) dot_batch<RS_BATCH>(ring, pos, row, taps, idx + i, out);
  for (; i < alone; ++i) dot_one(ring + pos[idx[i]], row[idx[i]], taps[idx[i]], out[idx[i]]);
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
