// AVX twin of the resampler's filter kernel. Output frames i and i + 147 of
// a call share their phase: the same row of coefficients over the same
// number of taps, on input frames exactly 160 apart. One 256-bit register
// holds the left and right sums of both frames; it is fed by records of two
// input frames (frame m and frame m + 160, built once per call) times the
// coefficient in all four lanes, so one multiply and one add serve four
// sums. Four such pairs run side by side so that their additions overlap.
// Frames without a partner in the call are summed as the SSE2 kernel sums
// them, in 128-bit registers. Every sum still adds its products one after
// the other in tap order from 0.0, so the doubles equal the portable ones.
#include "engine/decoder/resample.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <climits>

#include "engine/decoder/x86/cpu.h"

#define SYLVO_AVX __attribute__((target("avx")))

namespace {

// Input frame m (left, right) and frame m + 160 (left, right).
struct alignas(32) Record {
  double v[4];
};

// Records one call may need: the first taps of 147 consecutive output
// frames spread over at most 160 input frames, plus the longest row.
constexpr int32_t MAX_RECORDS = RS_PHASE_SPAN + RS_ROW;
// Pairs summed side by side: enough independent additions to keep the
// adder busy through its latency.
constexpr int PAIRS = 4;

// Adds the products of taps from .. to - 1 of one pair to its sum.
SYLVO_AVX inline __m256d pair_taps(__m256d sum, const Record* x, const double* h, int32_t from, int32_t to) {
  for (int32_t t = from; t < to; ++t)
    sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_load_pd(x[t].v), _mm256_broadcast_sd(h + t)));
  return sum;
}

// C pairs side by side: pair k sums records from its first tap's with its
// row; the low half of its sum is frame first[k], the high half frame
// first[k] + 147.
template <int C>
SYLVO_AVX void sum_pairs(const Record* records, int32_t base, const int32_t* first, const int32_t* pos,
                         const double* const* row, const int32_t* taps, double (*out)[2]) {
  const Record* x[C];
  const double* h[C];
  int32_t common = taps[first[0]];
  for (int k = 0; k < C; ++k) {
    x[k] = records + (pos[first[k]] - base);
    h[k] = row[first[k]];
    common = taps[first[k]] < common ? taps[first[k]] : common;
  }
  __m256d sum[C];
  for (int k = 0; k < C; ++k) sum[k] = _mm256_setzero_pd();
  for (int32_t t = 0; t < common; ++t) {
#pragma GCC unroll 8
    for (int k = 0; k < C; ++k)
      sum[k] = _mm256_add_pd(sum[k], _mm256_mul_pd(_mm256_load_pd(x[k][t].v), _mm256_broadcast_sd(h[k] + t)));
  }
  // The sums move to a second array for the remaining taps: with one array
  // the compiler stores every sum back to memory on every common tap.
  __m256d done[C];
  for (int k = 0; k < C; ++k) done[k] = sum[k];
  for (int k = 0; k < C; ++k) {
    const __m256d s = pair_taps(done[k], x[k], h[k], common, taps[first[k]]);
    _mm_storeu_pd(out[first[k]], _mm256_castpd256_pd128(s));
    _mm_storeu_pd(out[first[k] + RS_PHASES], _mm256_extractf128_pd(s, 1));
  }
}

// C single frames side by side, one 128-bit sum (left, right) each.
template <int C>
SYLVO_AVX void sum_singles(const double (*ring)[2], const int32_t* frame, const int32_t* pos, const double* const* row,
                           const int32_t* taps, double (*out)[2]) {
  const double(*x[C])[2];
  const double* h[C];
  __m128d sum[C];
  int32_t common = taps[frame[0]];
  for (int k = 0; k < C; ++k) {
    x[k] = ring + pos[frame[k]];
    h[k] = row[frame[k]];
    sum[k] = _mm_setzero_pd();
    common = taps[frame[k]] < common ? taps[frame[k]] : common;
  }
  for (int32_t t = 0; t < common; ++t) {
#pragma GCC unroll 8
    for (int k = 0; k < C; ++k) sum[k] = _mm_add_pd(sum[k], _mm_mul_pd(_mm_load_pd(x[k][t]), _mm_set1_pd(h[k][t])));
  }
  for (int k = 0; k < C; ++k) {
    for (int32_t t = common; t < taps[frame[k]]; ++t)
      sum[k] = _mm_add_pd(sum[k], _mm_mul_pd(_mm_load_pd(x[k][t]), _mm_set1_pd(h[k][t])));
    _mm_storeu_pd(out[frame[k]], sum[k]);
  }
}

SYLVO_AVX void dot_avx(const double (*ring)[2], const int32_t* pos, const double* const* row, const int32_t* taps,
                       int32_t count, double (*out)[2]) {
  // Frame i (below count - 147) and frame i + 147 make a pair when the
  // filter gave them one phase; any other frame is summed alone.
  int32_t pairs[RS_PHASES], singles[RS_GROUP];
  int32_t pair_count = 0, single_count = 0;
  int32_t low = INT_MAX, high = INT_MIN;  // records the pairs read: frames low .. high - 1
  const int32_t partnered = count > RS_PHASES ? count - RS_PHASES : 0;
  for (int32_t i = 0; i < partnered; ++i) {
    const int32_t j = i + RS_PHASES;
    if (taps[i] > 0 && taps[j] == taps[i] && row[j] == row[i] && pos[j] == pos[i] + RS_PHASE_SPAN) {
      pairs[pair_count++] = i;
      low = pos[i] < low ? pos[i] : low;
      high = pos[i] + taps[i] > high ? pos[i] + taps[i] : high;
    } else {
      singles[single_count++] = i;
      singles[single_count++] = j;
    }
  }
  for (int32_t i = partnered; i < count && i < RS_PHASES; ++i) singles[single_count++] = i;
  if (pair_count > 0 && high - low > MAX_RECORDS) {
    // Counters set by hand can spread the frames wider: each frame alone.
    for (int32_t k = 0; k < pair_count; ++k) {
      singles[single_count++] = pairs[k];
      singles[single_count++] = pairs[k] + RS_PHASES;
    }
    pair_count = 0;
  }

  if (pair_count > 0) {
    Record records[MAX_RECORDS];
    for (int32_t m = low; m < high; ++m) {
      const __m256d both =
          _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(ring[m])), _mm_load_pd(ring[m + RS_PHASE_SPAN]), 1);
      _mm256_store_pd(records[m - low].v, both);
    }
    int32_t k = 0;
    for (; k + PAIRS <= pair_count; k += PAIRS) sum_pairs<PAIRS>(records, low, pairs + k, pos, row, taps, out);
    for (; k < pair_count; ++k) sum_pairs<1>(records, low, pairs + k, pos, row, taps, out);
  }
  int32_t k = 0;
  for (; k + RS_BATCH <= single_count; k += RS_BATCH) sum_singles<RS_BATCH>(ring, singles + k, pos, row, taps, out);
  for (; k < single_count; ++k) sum_singles<1>(ring, singles + k, pos, row, taps, out);
}

bool has_avx() {
  static const bool has = __builtin_cpu_supports("avx");
  return has;
}

// Clamped, then converted with the rounding mode's nearest-even rounding,
// two frames per conversion.
SYLVO_AVX void pcm_avx(const double (*sums)[2], int32_t count, int16_t* out) {
  const __m256d low = _mm256_set1_pd(-32768.0), high = _mm256_set1_pd(32767.0);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i a = _mm256_cvtpd_epi32(_mm256_min_pd(_mm256_max_pd(_mm256_loadu_pd(sums[i]), low), high));
    const __m128i b = _mm256_cvtpd_epi32(_mm256_min_pd(_mm256_max_pd(_mm256_loadu_pd(sums[i + 2]), low), high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(a, b));
  }
  if (i < count) rs_kernels_portable().pcm(sums + i, count - i, out + 2 * i);
}

const RsKernels AVX_KERNELS = {dot_avx, pcm_avx};

}  // namespace

const RsKernels* rs_kernels_avx() { return has_avx() ? &AVX_KERNELS : nullptr; }

#else

const RsKernels* rs_kernels_avx() { return nullptr; }

#endif
