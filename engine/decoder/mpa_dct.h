// The 32-point DCT-II of the MPEG audio synthesis filter bank, written once
// for any lane type: float for one vector, or four vectors side by side.
// Every lane type runs the same float operations in the same order, so all
// of them give the same results.
//
// Lane type L: copyable, L + L, L - L, and L * float (the factor in every
// lane).
#pragma once
#include <cmath>

namespace mpa_dct {

// 0.5 / cos((2k+1) pi / (2N)) for the butterflies of each DCT size N.
struct Factors {
  float f32[16], f16[8], f8[4], f4[2], f2[1];
  Factors() {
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

inline const Factors& factors() {
  static const Factors f;
  return f;
}

// DCT-II of size N by the even/odd split: the even outputs are the DCT of
// the folded sums, the odd outputs the pairwise sums of the DCT of the
// scaled differences.
template <int N, typename L>
inline void dct(const L* in, L* out, const Factors& factor_table) {
  if constexpr (N == 1) {
    out[0] = in[0];
  } else {
    constexpr int H = N / 2;
    const float* f = factor_table.get(N);
    L sum[H], diff[H], even[H], odd[H];
    for (int k = 0; k < H; ++k) {
      sum[k] = in[k] + in[N - 1 - k];
      diff[k] = (in[k] - in[N - 1 - k]) * f[k];
    }
    dct<H>(sum, even, factor_table);
    dct<H>(diff, odd, factor_table);
    // The last odd output has no neighbour: adding zero would only turn a
    // negative zero positive, which no later sum can tell apart.
    for (int r = 0; r + 1 < H; ++r) {
      out[2 * r] = even[r];
      out[2 * r + 1] = odd[r] + odd[r + 1];
    }
    out[N - 2] = even[H - 1];
    out[N - 1] = odd[H - 1];
  }
}

}  // namespace mpa_dct
