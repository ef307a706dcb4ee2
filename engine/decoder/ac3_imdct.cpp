// AC-3 inverse transform (A/52 section 7.9: the FFT-based IMDCT for 512- and
// 256-sample blocks, windowing, overlap-add) and the fixed downmix of every
// channel configuration to 16-bit stereo, optionally matrix-surround encoded.
#include <cmath>
#include <cstring>

#include "engine/decoder/ac3.h"


namespace {

// Pre/post-twiddle pairs: -cos/-sin of 2pi(8k+1)/4096 (long) and /2048 (short).
double xcos1[128], xsin1[128], xcos2[64], xsin2[64];
// FFT roots for stages 0..6: stage m holds 2^m values exp(+j pi r / 2^m).
double root_re[7][64], root_im[7][64];
uint8_t bitrev128[128], bitrev64[64];
// The A/52 window (Kaiser-Bessel derived, alpha 5), first half.
double window[256];

uint8_t BitReverse(int v, int bits) {
  int r = 0;
  for (int b = 0; b < bits; ++b) r |= ((v >> b) & 1) << (bits - 1 - b);
  return uint8_t(r);
}

// Kaiser-Bessel derived window of A/52 section 7.9.4: w[n] is the square root
// of the normalised running sum of a Kaiser kernel (alpha 5) of 257 points.
void BuildWindow() {
  auto bessel_i0 = [](double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
      term *= (x / (2.0 * k)) * (x / (2.0 * k));
      sum += term;
    }
    return sum;
  };
  const double alpha = 5.0;
  double kernel[257];
  double total = 0.0;
  for (int n = 0; n <= 256; ++n) {
    double r = (2.0 * n / 256.0) - 1.0;
    kernel[n] = bessel_i0(M_PI * alpha * std::sqrt(1.0 - r * r));
    total += kernel[n];
  }
  double run = 0.0;
  for (int n = 0; n < 256; ++n) {
    run += kernel[n];
    window[n] = std::sqrt(run / total);
  }
}

// In-place complex inverse FFT (decimation in time) of 2^stages points whose
// input is already in bit-reversed order.
void InverseFft(double* re, double* im, int stages) {
  for (int m = 0; m < stages; ++m) {
    const int half = 1 << m;
    const int span = half << 1;
    const int n = 1 << stages;
    for (int base = 0; base < n; base += span) {
      for (int r = 0; r < half; ++r) {
        const int a = base + r, b = a + half;
        double tr = re[b] * root_re[m][r] - im[b] * root_im[m][r];
        double ti = re[b] * root_im[m][r] + im[b] * root_re[m][r];
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
}

void BuildTables() {
  for (int k = 0; k < 128; ++k) {
    xcos1[k] = -std::cos(2.0 * M_PI * (8 * k + 1) / 4096.0);
    xsin1[k] = -std::sin(2.0 * M_PI * (8 * k + 1) / 4096.0);
    bitrev128[k] = BitReverse(k, 7);
  }
  for (int k = 0; k < 64; ++k) {
    xcos2[k] = -std::cos(2.0 * M_PI * (8 * k + 1) / 2048.0);
    xsin2[k] = -std::sin(2.0 * M_PI * (8 * k + 1) / 2048.0);
    bitrev64[k] = BitReverse(k, 6);
  }
  for (int m = 0; m < 7; ++m) {
    for (int r = 0; r < (1 << m); ++r) {
      root_re[m][r] = std::cos(M_PI * r / double(1 << m));
      root_im[m][r] = std::sin(M_PI * r / double(1 << m));
    }
  }
  BuildWindow();
}

// The tables are constant once built: build them before main.
[[maybe_unused]] const bool kTablesBuilt = (BuildTables(), true);

}  // namespace

void ac3_imdct_clear_overlap() { std::memset(ac3_state.overlap, 0, sizeof ac3_state.overlap); }

void ac3_imdct_512(double* data, double* delay) {
  double zr[128], zi[128];
  for (int k = 0; k < 128; ++k) {
    const double a = data[255 - 2 * k], b = data[2 * k];
    const int p = bitrev128[k];
    zr[p] = a * xcos1[k] - b * xsin1[k];
    zi[p] = b * xcos1[k] + a * xsin1[k];
  }
  InverseFft(zr, zi, 7);
  double yr[128], yi[128];
  for (int n = 0; n < 128; ++n) {
    yr[n] = zr[n] * xcos1[n] - zi[n] * xsin1[n];
    yi[n] = zi[n] * xcos1[n] + zr[n] * xsin1[n];
  }
  double x[512];
  for (int n = 0; n < 64; ++n) {
    x[2 * n] = -yi[64 + n] * window[2 * n];
    x[2 * n + 1] = yr[63 - n] * window[2 * n + 1];
    x[128 + 2 * n] = -yr[n] * window[128 + 2 * n];
    x[128 + 2 * n + 1] = yi[127 - n] * window[128 + 2 * n + 1];
    x[256 + 2 * n] = -yr[64 + n] * window[255 - 2 * n];
    x[256 + 2 * n + 1] = yi[63 - n] * window[254 - 2 * n];
    x[384 + 2 * n] = yi[n] * window[127 - 2 * n];
    x[384 + 2 * n + 1] = -yr[127 - n] * window[126 - 2 * n];
  }
  for (int n = 0; n < 256; ++n) {
    data[n] = 2.0 * (x[n] + delay[n]);
    delay[n] = x[256 + n];
  }
}

void ac3_imdct_256(double* data, double* delay) {
  double zr[2][64], zi[2][64];
  for (int t = 0; t < 2; ++t) {
    // Even coefficients form the first short transform, odd the second.
    for (int k = 0; k < 64; ++k) {
      const double a = data[2 * (127 - 2 * k) + t], b = data[2 * (2 * k) + t];
      const int p = bitrev64[k];
      zr[t][p] = a * xcos2[k] - b * xsin2[k];
      zi[t][p] = b * xcos2[k] + a * xsin2[k];
    }
    InverseFft(zr[t], zi[t], 6);
  }
  double yr[2][64], yi[2][64];
  for (int t = 0; t < 2; ++t) {
    for (int n = 0; n < 64; ++n) {
      yr[t][n] = zr[t][n] * xcos2[n] - zi[t][n] * xsin2[n];
      yi[t][n] = zi[t][n] * xcos2[n] + zr[t][n] * xsin2[n];
    }
  }
  double x[512];
  for (int n = 0; n < 64; ++n) {
    x[2 * n] = -yi[0][n] * window[2 * n];
    x[2 * n + 1] = yr[0][63 - n] * window[2 * n + 1];
    x[128 + 2 * n] = -yr[0][n] * window[128 + 2 * n];
    x[128 + 2 * n + 1] = yi[0][63 - n] * window[128 + 2 * n + 1];
    x[256 + 2 * n] = -yr[1][n] * window[255 - 2 * n];
    x[256 + 2 * n + 1] = yi[1][63 - n] * window[254 - 2 * n];
    x[384 + 2 * n] = yi[1][n] * window[127 - 2 * n];
    x[384 + 2 * n + 1] = -yr[1][63 - n] * window[126 - 2 * n];
  }
  for (int n = 0; n < 256; ++n) {
    data[n] = 2.0 * (x[n] + delay[n]);
    delay[n] = x[256 + n];
  }
}

void ac3_imdct(const _AC3_BSI* bsi, const _AC3_AUDBLK* blk, double coeffs[6][256]) {
  for (int ch = 0; ch < bsi->nfchans; ++ch) {
    if (blk->blksw[ch]) ac3_imdct_256(coeffs[ch], ac3_state.overlap[ch]);
    else ac3_imdct_512(coeffs[ch], ac3_state.overlap[ch]);
  }
  if (bsi->lfeon) ac3_imdct_512(coeffs[5], ac3_state.overlap[5]);
}

int16_t ac3_clamp16(double v) {
  double r = std::nearbyint(v);
  if (r > 32767.0) return 32767;
  if (r < -32768.0) return -32768;
  return int16_t(r);
}

namespace {

// Centre and surround levels by cmixlev / surmixlev: A/52's levels x 0.4142.
const double kCentreLevel[4] = {0.2928, 0.2468, 0.2071, 0.2468};
const double kSurroundLevel[4] = {0.2928, 0.2071, 0.0, 0.2071};

// Second-order Butterworth low-pass, 7 kHz corner at 48 kHz, unity DC gain.
inline double SurroundFilter(double x) {
  _AC3_STATE& s = ac3_state;
  double y = 0.12531781 * (x + 2.0 * s.sx1 + s.sx2) + 0.77997062 * s.sy1 - 0.28124186 * s.sy2;
  s.sx2 = s.sx1;
  s.sx1 = x;
  s.sy2 = s.sy1;
  s.sy1 = y;
  return y;
}

inline void Put(int16_t* out, int n, double l, double r) {
  out[2 * n] = ac3_clamp16(l);
  out[2 * n + 1] = ac3_clamp16(r);
}

void ac3_mix_1_0(const double* c, double g, int16_t* out) {
  for (int n = 0; n < 256; ++n) {
    double v = g * 0.7071 * c[n];
    Put(out, n, v, v);
  }
}

void ac3_mix_2_0(const double* l, const double* r, double g, int16_t* out) {
  for (int n = 0; n < 256; ++n) Put(out, n, g * l[n], g * r[n]);
}

void ac3_mix_3_0(const double* l, const double* c, const double* r, double clev, double g,
                 int16_t* out) {
  for (int n = 0; n < 256; ++n)
    Put(out, n, g * (0.4143 * l[n] + clev * c[n]), g * (0.4143 * r[n] + clev * c[n]));
}

void ac3_mix_2_1(const double* l, const double* r, const double* s, double slev, double g,
                 int16_t* out) {
  for (int n = 0; n < 256; ++n)
    Put(out, n, g * (0.4143 * l[n] + slev * s[n]), g * (0.4143 * r[n] + slev * s[n]));
}

void ac3_mix_3_1(const double* l, const double* c, const double* r, const double* s, double clev,
                 double slev, double g, int16_t* out) {
  for (int n = 0; n < 256; ++n) {
    double common = clev * c[n] + slev * s[n];
    Put(out, n, g * (0.4143 * l[n] + common), g * (0.4143 * r[n] + common));
  }
}

void ac3_mix_2_2(const double* l, const double* r, const double* sl, const double* sr,
                 double slev, double g, int16_t* out) {
  for (int n = 0; n < 256; ++n)
    Put(out, n, g * (0.4143 * l[n] + slev * sl[n]), g * (0.4143 * r[n] + slev * sr[n]));
}

void ac3_mix_3_2(const double* l, const double* c, const double* r, const double* sl,
                 const double* sr, const double* lfe, double clev, double slev, double g,
                 int16_t* out) {
  for (int n = 0; n < 256; ++n) {
    double cc = lfe ? c[n] + lfe[n] : c[n];
    Put(out, n, g * (0.4143 * l[n] + clev * cc + slev * sl[n]),
        g * (0.4143 * r[n] + clev * cc + slev * sr[n]));
  }
}

void ac3_mix_2_1_surround(const double* l, const double* r, const double* s, double g,
                          int16_t* out) {
  for (int n = 0; n < 256; ++n) {
    double y = SurroundFilter(s[n]);
    Put(out, n, g * (0.5857 * l[n] - 0.4143 * y), g * (0.5857 * r[n] + 0.4143 * y));
  }
}

void ac3_mix_3_1_surround(const double* l, const double* c, const double* r, const double* s,
                          double g, int16_t* out) {
  for (int n = 0; n < 256; ++n) {
    double y = SurroundFilter(s[n]);
    Put(out, n, g * (0.4143 * l[n] + 0.2928 * (c[n] - y)),
        g * (0.4143 * r[n] + 0.2928 * (c[n] + y)));
  }
}

void ac3_mix_2_2_surround(const double* l, const double* r, const double* sl, const double* sr,
                          double g, int16_t* out) {
  for (int n = 0; n < 256; ++n) {
    double y = SurroundFilter(sl[n] + sr[n]);
    Put(out, n, g * (0.4143 * l[n] - 0.2928 * y), g * (0.4143 * r[n] + 0.2928 * y));
  }
}

void ac3_mix_3_2_surround(const double* l, const double* c, const double* r, const double* sl,
                          const double* sr, const double* lfe, double g, int16_t* out) {
  for (int n = 0; n < 256; ++n) {
    double cc = lfe ? c[n] + lfe[n] : c[n];
    double y = SurroundFilter(sl[n] + sr[n]);
    Put(out, n, g * (0.3204 * l[n] + 0.2265 * (cc - y)), g * (0.3204 * r[n] + 0.2265 * (cc + y)));
  }
}

}  // namespace

void ac3_downmix(const _AC3_BSI* bsi, double coeffs[6][256], int16_t* out) {
  const double g = dec_audio_gain * 32767.0;
  const double clev = kCentreLevel[bsi->cmixlev & 3];
  const double slev = kSurroundLevel[bsi->surmixlev & 3];
  const double* lfe = bsi->lfeon ? coeffs[5] : nullptr;
  const bool surround = dec_surround_downmix != 0;
  double(*c)[256] = coeffs;
  switch (bsi->acmod) {
    case 0:  // 1+1: only the first programme is heard
    case 1:
      ac3_mix_1_0(c[0], g, out);
      break;
    case 2:
      ac3_mix_2_0(c[0], c[1], g, out);
      break;
    case 3:
      ac3_mix_3_0(c[0], c[1], c[2], clev, g, out);
      break;
    case 4:
      if (surround) ac3_mix_2_1_surround(c[0], c[1], c[2], g, out);
      else ac3_mix_2_1(c[0], c[1], c[2], slev, g, out);
      break;
    case 5:
      if (surround) ac3_mix_3_1_surround(c[0], c[1], c[2], c[3], g, out);
      else ac3_mix_3_1(c[0], c[1], c[2], c[3], clev, slev, g, out);
      break;
    case 6:
      if (surround) ac3_mix_2_2_surround(c[0], c[1], c[2], c[3], g, out);
      else ac3_mix_2_2(c[0], c[1], c[2], c[3], slev, g, out);
      break;
    default:
      if (surround) ac3_mix_3_2_surround(c[0], c[1], c[2], c[3], c[4], lfe, g, out);
      else ac3_mix_3_2(c[0], c[1], c[2], c[3], c[4], lfe, clev, slev, g, out);
      break;
  }
}
