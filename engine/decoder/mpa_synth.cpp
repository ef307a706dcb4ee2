// Polyphase synthesis filter bank of ISO/IEC 11172-3 (clause 2.4.3.2.2 and
// Figure A.2): matrixing through a fast 32-point DCT, a 16-slot ring of
// matrixed vectors instead of shifting a 1024-value vector, and windowing
// with D[i] summed in single precision.
#include <cmath>

#include "engine/decoder/mpa.h"

float mpa_ring[2][16][64];
int32_t mpa_ring_pos;
static float mpa_window[512];

namespace {

bool window_ready = false;

// 1 / (2 cos((2k+1) pi / (2N))) for the butterflies of each DCT size N.
struct DctFactors {
  float f32[16], f16[8], f8[4], f4[2], f2[1];
  DctFactors() {
    fill(f32, 32);
    fill(f16, 16);
    fill(f8, 8);
    fill(f4, 4);
    fill(f2, 2);
  }
  static void fill(float* f, int n) {
    for (int k = 0; k < n / 2; ++k) f[k] = static_cast<float>(0.5 / std::cos((2 * k + 1) * M_PI / (2.0 * n)));
  }
  const float* get(int n) const {
    switch (n) {
      case 32: return f32;
      case 16: return f16;
      case 8: return f8;
      case 4: return f4;
      default: return f2;
    }
  }
};
const DctFactors dct_factors;

// DCT-II of size N by the even/odd split: the even outputs are the DCT of the
// folded sums, the odd outputs the pairwise sums of the DCT of the scaled
// differences.
template <int N>
void dct(const float* in, float* out) {
  if constexpr (N == 1) {
    out[0] = in[0];
  } else {
    constexpr int H = N / 2;
    const float* f = dct_factors.get(N);
    float sum[H], diff[H], even[H], odd[H];
    for (int k = 0; k < H; ++k) {
      sum[k] = in[k] + in[N - 1 - k];
      diff[k] = (in[k] - in[N - 1 - k]) * f[k];
    }
    dct<H>(sum, even);
    dct<H>(diff, odd);
    for (int r = 0; r < H; ++r) {
      out[2 * r] = even[r];
      out[2 * r + 1] = odd[r] + (r + 1 < H ? odd[r + 1] : 0.0f);
    }
  }
}

void complete_window() {
  for (int i = 0; i < 512; ++i) mpa_window[i] = static_cast<float>(mpa_window_d[i] / 65536.0);
  window_ready = true;
}

// The 64 matrixed values V[i] = sum S[k] cos((16+i)(2k+1) pi / 64) follow
// from the DCT X[m] by the symmetries of the cosine: V[i] = X[16+i] for
// i <= 16, -X[48-i] for 16 <= i <= 48, -X[i-48] above (X[32] = 0).
void matrix(const float* s, float* v) {
  float x[32];
  mpa_dct32(s, x);
  for (int i = 0; i < 16; ++i) v[i] = x[16 + i];
  v[16] = 0.0f;
  for (int i = 17; i <= 48; ++i) v[i] = -x[48 - i];
  for (int i = 49; i < 64; ++i) v[i] = -x[i - 48];
}

int16_t to_pcm(float sum) {
  const float r = std::nearbyint(sum);
  if (r >= 32767.0f) return 32767;
  if (r <= -32768.0f) return -32768;
  return static_cast<int16_t>(r);
}

}  // namespace

void mpa_dct32(const float* in, float* out) { dct<32>(in, out); }

// The standard's U vector takes, from the vector t steps old, elements 0-31
// when t is even and 32-63 when t is odd; so sample j sums
// V_2i[j] D[64i+j] + V_2i+1[32+j] D[64i+32+j] over i = 0..7.
void mpa_window_mono(int32_t channel, int16_t* out, int32_t step) {
  const float(*ring)[64] = mpa_ring[channel];
  for (int32_t j = 0; j < 32; ++j) {
    float sum = 0.0f;
    for (int32_t i = 0; i < 8; ++i) {
      const float* even = ring[(mpa_ring_pos + 2 * i) & 15];
      const float* odd = ring[(mpa_ring_pos + 2 * i + 1) & 15];
      sum += even[j] * mpa_window[64 * i + j];
      sum += odd[32 + j] * mpa_window[64 * i + 32 + j];
    }
    out[j * step] = to_pcm(sum);
  }
}

void mpa_window_stereo(int16_t* out) {
  mpa_window_mono(0, out, 2);
  mpa_window_mono(1, out + 1, 2);
}

void mpa_synthesis(const float* s0, const float* s1, int16_t* out) {
  if (!window_ready) complete_window();
  matrix(s0, mpa_ring[0][mpa_ring_pos]);
  if (s1) {
    matrix(s1, mpa_ring[1][mpa_ring_pos]);
    mpa_window_stereo(out);
  } else {
    mpa_window_mono(0, out, 1);
  }
  mpa_ring_pos = (mpa_ring_pos + 15) & 15;
}
