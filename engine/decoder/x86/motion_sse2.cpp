// SSE2 twins of the motion-compensation kernels and the block writer: a whole
// line of 8 or 16 samples per step. The rounding-up set uses the byte average
// (pavgb); the exact set gives the standard's averages, with byte averages
// and a one-bit correction for the four-term sum.
#include "engine/decoder/m2v_motion.h"
#include "engine/decoder/x86/cpu.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

template <int Width>
inline __m128i load(const uint8_t* p) {
  if constexpr (Width == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  else return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

template <int Width>
inline void store(uint8_t* p, __m128i v) {
  if constexpr (Width == 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  else _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

template <int Width, int Case>
void predict_round_up(uint8_t* d, const uint8_t* s, int32_t lx, int32_t lx2, int32_t h) {
  constexpr bool hx = (Case & 2) != 0, vy = (Case & 1) != 0, avg = (Case & 4) != 0;
  for (int32_t line = 0; line < h; ++line, d += lx2, s += lx2) {
    __m128i p = load<Width>(s);
    if constexpr (hx && vy)
      p = _mm_avg_epu8(_mm_avg_epu8(p, load<Width>(s + 1)), _mm_avg_epu8(load<Width>(s + lx), load<Width>(s + lx + 1)));
    else if constexpr (hx) p = _mm_avg_epu8(p, load<Width>(s + 1));
    else if constexpr (vy) p = _mm_avg_epu8(p, load<Width>(s + lx));
    if constexpr (avg) p = _mm_avg_epu8(load<Width>(d), p);
    store<Width>(d, p);
  }
}

// (a + b + c + e + 2) >> 2 in byte lanes: with x = pavgb(a, b) and
// y = pavgb(c, e), pavgb(x, y) is one too high exactly where x + y is odd
// and a + b or c + e was odd (one of the two averages rounded up). The
// horizontal pair of the upper line comes in as its average and its xor.
inline __m128i four_term(__m128i upper_avg, __m128i upper_xor, __m128i lower_avg, __m128i lower_xor) {
  const __m128i up = _mm_and_si128(_mm_xor_si128(upper_avg, lower_avg), _mm_or_si128(upper_xor, lower_xor));
  return _mm_sub_epi8(_mm_avg_epu8(upper_avg, lower_avg), _mm_and_si128(up, _mm_set1_epi8(1)));
}

// The exact set through byte averages wherever they give the same values:
// a two-term average (a + b + 1) >> 1 is pavgb; the average of the
// destination with a two-term prediction, (2d + a + b + 3) >> 2, equals
// pavgb(d, pavgb(a, b)); (4d + a + b + c + e + 6) >> 3 equals
// pavgb(d, (a + b + c + e + 2) >> 2), and the four-term sum is exact in
// byte lanes with the correction of four_term. Where the vertical neighbour
// line is the next predicted line (lx == lx2) its horizontal pair is read
// once for both.
template <int Width, int Case>
void predict_exact(uint8_t* d, const uint8_t* s, int32_t lx, int32_t lx2, int32_t h) {
  constexpr bool hx = (Case & 2) != 0, vy = (Case & 1) != 0, avg = (Case & 4) != 0;
  if constexpr (!(hx && vy)) {
    predict_round_up<Width, Case>(d, s, lx, lx2, h);
  } else {
    const auto finish = [&](__m128i p) {
      if constexpr (avg) p = _mm_avg_epu8(load<Width>(d), p);
      store<Width>(d, p);
    };
    if (lx == lx2) {
      __m128i a = load<Width>(s), b = load<Width>(s + 1);
      __m128i upper_avg = _mm_avg_epu8(a, b), upper_xor = _mm_xor_si128(a, b);
      for (int32_t line = 0; line < h; ++line, d += lx2, s += lx2) {
        a = load<Width>(s + lx);
        b = load<Width>(s + lx + 1);
        const __m128i lower_avg = _mm_avg_epu8(a, b), lower_xor = _mm_xor_si128(a, b);
        finish(four_term(upper_avg, upper_xor, lower_avg, lower_xor));
        upper_avg = lower_avg;
        upper_xor = lower_xor;
      }
    } else {
      for (int32_t line = 0; line < h; ++line, d += lx2, s += lx2) {
        const __m128i a = load<Width>(s), b = load<Width>(s + 1);
        const __m128i c = load<Width>(s + lx), e = load<Width>(s + lx + 1);
        finish(four_term(_mm_avg_epu8(a, b), _mm_xor_si128(a, b), _mm_avg_epu8(c, e), _mm_xor_si128(c, e)));
      }
    }
  }
}

void add_block_sse2(uint8_t* d, int32_t stride, const int16_t* block) {
  const __m128i zero = _mm_setzero_si128();
  for (int line = 0; line < 8; ++line, d += stride, block += 8) {
    const __m128i pred = _mm_unpacklo_epi8(load<8>(d), zero);
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    store<8>(d, _mm_packus_epi16(_mm_adds_epi16(pred, c), zero));
  }
}

void put_block_sse2(uint8_t* d, int32_t stride, const int16_t* block) {
  const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(128);
  for (int line = 0; line < 8; ++line, d += stride, block += 8) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    store<8>(d, _mm_packus_epi16(_mm_adds_epi16(bias, c), zero));
  }
}

template <int Width>
constexpr void fill_round_up(M2vPredictKernel* row) {
  row[0] = predict_round_up<Width, 0>;
  row[1] = predict_round_up<Width, 1>;
  row[2] = predict_round_up<Width, 2>;
  row[3] = predict_round_up<Width, 3>;
  row[4] = predict_round_up<Width, 4>;
  row[5] = predict_round_up<Width, 5>;
  row[6] = predict_round_up<Width, 6>;
  row[7] = predict_round_up<Width, 7>;
}

template <int Width>
constexpr void fill_exact(M2vPredictKernel* row) {
  row[0] = predict_exact<Width, 0>;
  row[1] = predict_exact<Width, 1>;
  row[2] = predict_exact<Width, 2>;
  row[3] = predict_exact<Width, 3>;
  row[4] = predict_exact<Width, 4>;
  row[5] = predict_exact<Width, 5>;
  row[6] = predict_exact<Width, 6>;
  row[7] = predict_exact<Width, 7>;
}

constexpr M2vMotionKernels build() {
  M2vMotionKernels k{};
  fill_round_up<16>(k.round_up[0]);
  fill_round_up<8>(k.round_up[1]);
  fill_exact<16>(k.exact[0]);
  fill_exact<8>(k.exact[1]);
  k.add_block = add_block_sse2;
  k.put_block = put_block_sse2;
  return k;
}

constexpr M2vMotionKernels kSse2 = build();

}  // namespace

const M2vMotionKernels* m2v_motion_kernels_sse2() { return x86_has_sse2() ? &kSse2 : nullptr; }

#else

const M2vMotionKernels* m2v_motion_kernels_sse2() { return nullptr; }

#endif
