// AC-3 synthesis: the fixed downmix of every channel configuration to stereo
// (optionally matrix-surround encoded), made on the coefficients, then the
// inverse transform (A/52 section 7.9: FFT-based IMDCT of 512- and
// 256-sample blocks, windowing) and overlap-add of the mixed channels only.
//
// Transform, window and overlap-add are linear, so mixing the coefficients
// and transforming the mix gives the mix of the transformed channels. Channels
// of one block may differ in block size: the long and the short channels of a
// mix are summed and transformed separately and their windowed outputs added.
// The overlap is kept per mixed channel, which is the mix of the channels'
// overlaps, so no block-size sequence needs the single channels again.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/decoder/ac3.h"
#include "engine/decoder/x86/cpu.h"

namespace {

// Kaiser-Bessel derived window of A/52 section 7.9.4: w[n] is the square root
// of the normalised running sum of a Kaiser kernel (alpha 5) of 257 points.
void BuildWindow(double* window) {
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

int BitReverse(int v, int bits) {
  int r = 0;
  for (int b = 0; b < bits; ++b) r |= ((v >> b) & 1) << (bits - 1 - b);
  return r;
}

_AC3_IMDCT_TABLES BuildTables() {
  _AC3_IMDCT_TABLES t{};
  for (int k = 0; k < 128; ++k) {
    t.pre_cos_long[k] = float(-std::cos(2.0 * M_PI * (8 * k + 1) / 4096.0));
    t.pre_sin_long[k] = float(-std::sin(2.0 * M_PI * (8 * k + 1) / 4096.0));
    t.bitrev_long[k] = uint8_t(BitReverse(k, 7));
  }
  for (int k = 0; k < 64; ++k) {
    t.pre_cos_short[k] = float(-std::cos(2.0 * M_PI * (8 * k + 1) / 2048.0));
    t.pre_sin_short[k] = float(-std::sin(2.0 * M_PI * (8 * k + 1) / 2048.0));
    t.bitrev_short[k] = uint8_t(BitReverse(k, 6));
  }
  // Stage m (2..6) of the inverse FFT: exp(+j pi r / 2^m) for r < 2^m,
  // stored from offset 2^m - 4 so that the stages follow one another.
  for (int m = 2; m < 7; ++m) {
    for (int r = 0; r < (1 << m); ++r) {
      t.root_re[(1 << m) - 4 + r] = float(std::cos(M_PI * r / double(1 << m)));
      t.root_im[(1 << m) - 4 + r] = float(std::sin(M_PI * r / double(1 << m)));
    }
  }
  double w[256];
  BuildWindow(w);
  // The window with the signs of the output reordering folded in:
  // output n of the 512 windowed samples is sign[n] * w(n) * (y value).
  for (int n = 0; n < 64; ++n) {
    t.window[2 * n] = float(-w[2 * n]);
    t.window[2 * n + 1] = float(w[2 * n + 1]);
    t.window[128 + 2 * n] = float(-w[128 + 2 * n]);
    t.window[128 + 2 * n + 1] = float(w[128 + 2 * n + 1]);
    t.window[256 + 2 * n] = float(-w[255 - 2 * n]);
    t.window[256 + 2 * n + 1] = float(w[254 - 2 * n]);
    t.window[384 + 2 * n] = float(w[127 - 2 * n]);
    t.window[384 + 2 * n + 1] = float(-w[126 - 2 * n]);
  }
  return t;
}

// First two stages of the inverse FFT (twiddles 1 and j) as one radix-4 pass.
void Radix4Pass(float* re, float* im, int n) {
  for (int b = 0; b < n; b += 4) {
    const float r0 = re[b] + re[b + 1], i0 = im[b] + im[b + 1];
    const float r1 = re[b] - re[b + 1], i1 = im[b] - im[b + 1];
    const float r2 = re[b + 2] + re[b + 3], i2 = im[b + 2] + im[b + 3];
    const float r3 = re[b + 2] - re[b + 3], i3 = im[b + 2] - im[b + 3];
    // Odd half times j: (r3, i3) -> (-i3, r3).
    re[b] = r0 + r2;
    im[b] = i0 + i2;
    re[b + 2] = r0 - r2;
    im[b + 2] = i0 - i2;
    re[b + 1] = r1 - i3;
    im[b + 1] = i1 + r3;
    re[b + 3] = r1 + i3;
    im[b + 3] = i1 - r3;
  }
}

// Radix-2 stages 2..stages-1 of the inverse FFT, in the portable form.
void Radix2StagesPortable(float* re, float* im, int stages) {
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
      for (int r = 0; r < half; ++r) {
        const float tr = br[r] * wr[r] - bi[r] * wi[r];
        const float ti = br[r] * wi[r] + bi[r] * wr[r];
        br[r] = ar[r] - tr;
        bi[r] = ai[r] - ti;
        ar[r] = ar[r] + tr;
        ai[r] = ai[r] + ti;
      }
    }
  }
}

// Post-twiddle and windowed reordering of a 128-point (long) transform.
void PostLongPortable(const float* zr, const float* zi, float* x) {
  const _AC3_IMDCT_TABLES& t = ac3_imdct_tables;
  float yr[128], yi[128];
  for (int n = 0; n < 128; ++n) {
    yr[n] = zr[n] * t.pre_cos_long[n] - zi[n] * t.pre_sin_long[n];
    yi[n] = zi[n] * t.pre_cos_long[n] + zr[n] * t.pre_sin_long[n];
  }
  const float* w = t.window;
  for (int n = 0; n < 64; ++n) {
    x[2 * n] = yi[64 + n] * w[2 * n];
    x[2 * n + 1] = yr[63 - n] * w[2 * n + 1];
    x[128 + 2 * n] = yr[n] * w[128 + 2 * n];
    x[128 + 2 * n + 1] = yi[127 - n] * w[128 + 2 * n + 1];
    x[256 + 2 * n] = yr[64 + n] * w[256 + 2 * n];
    x[256 + 2 * n + 1] = yi[63 - n] * w[256 + 2 * n + 1];
    x[384 + 2 * n] = yi[n] * w[384 + 2 * n];
    x[384 + 2 * n + 1] = yr[127 - n] * w[384 + 2 * n + 1];
  }
}

void PostShortPortable(const float (*zr)[64], const float (*zi)[64], float* x) {
  const _AC3_IMDCT_TABLES& t = ac3_imdct_tables;
  float yr[2][64], yi[2][64];
  for (int s = 0; s < 2; ++s) {
    for (int n = 0; n < 64; ++n) {
      yr[s][n] = zr[s][n] * t.pre_cos_short[n] - zi[s][n] * t.pre_sin_short[n];
      yi[s][n] = zi[s][n] * t.pre_cos_short[n] + zr[s][n] * t.pre_sin_short[n];
    }
  }
  const float* w = t.window;
  for (int n = 0; n < 64; ++n) {
    x[2 * n] = yi[0][n] * w[2 * n];
    x[2 * n + 1] = yr[0][63 - n] * w[2 * n + 1];
    x[128 + 2 * n] = yr[0][n] * w[128 + 2 * n];
    x[128 + 2 * n + 1] = yi[0][63 - n] * w[128 + 2 * n + 1];
    x[256 + 2 * n] = yr[1][n] * w[256 + 2 * n];
    x[256 + 2 * n + 1] = yi[1][63 - n] * w[256 + 2 * n + 1];
    x[384 + 2 * n] = yi[1][n] * w[384 + 2 * n];
    x[384 + 2 * n + 1] = yr[1][63 - n] * w[384 + 2 * n + 1];
  }
}

void ImdctLongPortable(const float* coeffs, float* x) {
  alignas(16) float zr[128], zi[128];
  ac3_imdct_pre_long(coeffs, zr, zi);
  Radix4Pass(zr, zi, 128);
  Radix2StagesPortable(zr, zi, 7);
  PostLongPortable(zr, zi, x);
}

void ImdctShortPortable(const float* coeffs, float* x) {
  alignas(16) float zr[2][64], zi[2][64];
  ac3_imdct_pre_short(coeffs, zr, zi);
  for (int s = 0; s < 2; ++s) {
    Radix4Pass(zr[s], zi[s], 64);
    Radix2StagesPortable(zr[s], zi[s], 6);
  }
  PostShortPortable(zr, zi, x);
}

// Windowed output plus overlap of the left and right mixed channels, rounded
// half to even and saturated to 16 bits, as interleaved stereo; the second
// halves become the overlaps. Left and right may be the same channel.
void StoreStereoPortable(const float* xl, float* dl, const float* xr, float* dr, int16_t* out) {
  for (int n = 0; n < 256; ++n) {
    float v[2] = {xl[n] + dl[n], xr[n] + dr[n]};
    for (int s = 0; s < 2; ++s) {
      float c = v[s] < -32768.0f ? -32768.0f : v[s] > 32767.0f ? 32767.0f : v[s];
      // Adding and taking away 1.5 x 2^23 rounds to an integer, half to even.
      c = (c + 12582912.0f) - 12582912.0f;
      out[2 * n + s] = int16_t(c);
    }
  }
  for (int n = 0; n < 256; ++n) {
    dl[n] = xl[256 + n];
    dr[n] = xr[256 + n];
  }
}

const _AC3_IMDCT_KERNELS PORTABLE_KERNELS = {ImdctLongPortable, ImdctShortPortable, StoreStereoPortable};

const _AC3_IMDCT_KERNELS* ChooseKernels() { return &choose_kernels(ac3_imdct_kernels_sse2(), PORTABLE_KERNELS); }

const _AC3_IMDCT_KERNELS& Kernels() {
  static const _AC3_IMDCT_KERNELS* const k = ChooseKernels();
  return *k;
}

}  // namespace

const _AC3_IMDCT_TABLES ac3_imdct_tables = BuildTables();

void ac3_imdct_pre_long(const float* coeffs, float* zr, float* zi) {
  const _AC3_IMDCT_TABLES& t = ac3_imdct_tables;
  for (int k = 0; k < 128; ++k) {
    const float a = coeffs[255 - 2 * k], b = coeffs[2 * k];
    const int p = t.bitrev_long[k];
    zr[p] = a * t.pre_cos_long[k] - b * t.pre_sin_long[k];
    zi[p] = b * t.pre_cos_long[k] + a * t.pre_sin_long[k];
  }
}

void ac3_imdct_pre_short(const float* coeffs, float (*zr)[64], float (*zi)[64]) {
  const _AC3_IMDCT_TABLES& t = ac3_imdct_tables;
  // Even coefficients form the first short transform, odd the second.
  for (int s = 0; s < 2; ++s) {
    for (int k = 0; k < 64; ++k) {
      const float a = coeffs[2 * (127 - 2 * k) + s], b = coeffs[2 * (2 * k) + s];
      const int p = t.bitrev_short[k];
      zr[s][p] = a * t.pre_cos_short[k] - b * t.pre_sin_short[k];
      zi[s][p] = b * t.pre_cos_short[k] + a * t.pre_sin_short[k];
    }
  }
}

void ac3_imdct_radix4(float* re, float* im, int32_t n) { Radix4Pass(re, im, n); }

const _AC3_IMDCT_KERNELS& ac3_imdct_kernels_portable() { return PORTABLE_KERNELS; }
const _AC3_IMDCT_KERNELS& ac3_imdct_kernels() { return Kernels(); }

void ac3_imdct_clear_overlap() { std::memset(ac3_state.overlap, 0, sizeof ac3_state.overlap); }

int16_t ac3_clamp16(double v) {
  double r = std::nearbyint(v);
  if (r > 32767.0) return 32767;
  if (r < -32768.0) return -32768;
  return int16_t(r);
}

namespace {

// Centre and surround levels by cmixlev / surmixlev: A/52's levels x 0.4142.
const float CENTRE_LEVEL[4] = {0.2928f, 0.2468f, 0.2071f, 0.2468f};
const float SURROUND_LEVEL[4] = {0.2928f, 0.2071f, 0.0f, 0.2071f};

enum { LEFT = 0, RIGHT = 1, SURROUND = 2 };

// Mixed channels of a configuration: weight[o][ch] of input channel ch
// (A/52 order, 5 = LFE) in mixed channel o, and the weight of the low-passed
// surround channel in the left (negative) and right (positive) output.
struct Mix {
  int outputs;  // 1: mono on both sides; 2: left and right; 3: plus surround
  float weight[3][6];
  double surround_weight;
};

// Second-order Butterworth low-pass of the matrix surround, 7 kHz corner at
// 48 kHz, unity DC gain: y[n] = B (x[n] + 2 x[n-1] + x[n-2]) + A1 y[n-1] + A2 y[n-2].
constexpr double SURROUND_B = 0.12531781, SURROUND_A1 = 0.77997062, SURROUND_A2 = -0.28124186;

// The largest output the low-pass gives for an input that never leaves
// -1..1: the sum of its impulse response's magnitudes (about 1.132; a
// full-scale surround pair can swing the filtered sum above full scale).
double SurroundPeakGain() {
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0, sum = 0.0;
  // The poles lie at radius 0.53: after 200 samples the tail is far below
  // double precision.
  for (int n = 0; n < 200; ++n) {
    const double x = n == 0 ? 1.0 : 0.0;
    const double y = SURROUND_B * (x + 2.0 * x1 + x2) + SURROUND_A1 * y1 + SURROUND_A2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    sum += std::fabs(y);
  }
  return sum;
}

// The largest output sample, in full-scale units, that the mix can reach
// while every channel it takes stays within full scale.
double MixPeak(const _AC3_BSI* bsi, const Mix& m) {
  static const double surround_peak = SurroundPeakGain();
  double into_surround = 0.0;
  for (int ch = 0; ch < 6; ++ch) into_surround += std::fabs(double(m.weight[SURROUND][ch]));
  double peak = 0.0;
  for (int o = 0; o < (m.outputs == 1 ? 1 : 2); ++o) {
    double sum = 0.0;
    for (int ch = 0; ch < 6; ++ch) {
      if ((ch < 5 && ch >= bsi->nfchans) || (ch == 5 && !bsi->lfeon)) continue;
      sum += std::fabs(double(m.weight[o][ch]));
    }
    peak = std::max(peak, sum + m.surround_weight * surround_peak * into_surround);
  }
  return peak;
}

// The configuration's mix at its matrix weights.
Mix MatrixMix(const _AC3_BSI* bsi, bool surround) {
  Mix m{};
  const float clev = CENTRE_LEVEL[bsi->cmixlev & 3];
  const float slev = SURROUND_LEVEL[bsi->surmixlev & 3];
  float(*w)[6] = m.weight;
  m.outputs = 2;
  switch (bsi->acmod) {
    case 0:  // 1+1: only the first programme is heard
    case 1:
      // The one channel at its own level on both sides.
      m.outputs = 1;
      w[LEFT][0] = 1.0f;
      break;
    case 2:
      w[LEFT][0] = 1.0f;
      w[RIGHT][1] = 1.0f;
      break;
    case 3:
      w[LEFT][0] = w[RIGHT][2] = 0.4143f;
      w[LEFT][1] = w[RIGHT][1] = clev;
      break;
    case 4:
      if (surround) {
        m.outputs = 3;
        w[LEFT][0] = w[RIGHT][1] = 0.5857f;
        w[SURROUND][2] = 1.0f;
        m.surround_weight = 0.4143;
      } else {
        w[LEFT][0] = w[RIGHT][1] = 0.4143f;
        w[LEFT][2] = w[RIGHT][2] = slev;
      }
      break;
    case 5:
      w[LEFT][0] = w[RIGHT][2] = 0.4143f;
      if (surround) {
        m.outputs = 3;
        w[LEFT][1] = w[RIGHT][1] = 0.2928f;
        w[SURROUND][3] = 1.0f;
        m.surround_weight = 0.2928;
      } else {
        w[LEFT][1] = w[RIGHT][1] = clev;
        w[LEFT][3] = w[RIGHT][3] = slev;
      }
      break;
    case 6:
      w[LEFT][0] = w[RIGHT][1] = 0.4143f;
      if (surround) {
        m.outputs = 3;
        w[SURROUND][2] = w[SURROUND][3] = 1.0f;
        m.surround_weight = 0.2928;
      } else {
        w[LEFT][2] = slev;
        w[RIGHT][3] = slev;
      }
      break;
    default:
      if (surround) {
        m.outputs = 3;
        w[LEFT][0] = w[RIGHT][2] = 0.3204f;
        w[LEFT][1] = w[RIGHT][1] = 0.2265f;
        if (bsi->lfeon) w[LEFT][5] = w[RIGHT][5] = 0.2265f;
        w[SURROUND][3] = w[SURROUND][4] = 1.0f;
        m.surround_weight = 0.2265;
      } else {
        w[LEFT][0] = w[RIGHT][2] = 0.4143f;
        w[LEFT][1] = w[RIGHT][1] = clev;
        if (bsi->lfeon) w[LEFT][5] = w[RIGHT][5] = clev;
        w[LEFT][3] = slev;
        w[RIGHT][4] = slev;
      }
      break;
  }
  return m;
}

// The configuration's mix with every weight times scale / peak (MixPeak):
// channels that all stay within full scale then give at most full scale and
// no less, whatever the configuration and its mix levels; mono and stereo,
// whose peak is 1, keep the source's level.
Mix MakeMix(const _AC3_BSI* bsi, bool surround, float scale) {
  Mix m = MatrixMix(bsi, surround);
  const float factor = float(double(scale) / MixPeak(bsi, m));
  for (auto& row : m.weight)
    for (float& v : row) v *= factor;
  return m;
}

// Adds weight x coefficients of the channel into acc (the first channel of a
// sum stores instead).
void Accumulate(float* acc, const float* c, float weight, int bins, bool first) {
  if (first) {
    for (int k = 0; k < bins; ++k) acc[k] = weight * c[k];
    for (int k = bins; k < 256; ++k) acc[k] = 0.0f;
  } else {
    for (int k = 0; k < bins; ++k) acc[k] += weight * c[k];
  }
}

// Second-order Butterworth low-pass, 7 kHz corner at 48 kHz, unity DC gain.
inline double SurroundFilter(double x) {
  _AC3_STATE& s = ac3_state;
  double y = SURROUND_B * (x + 2.0 * s.sx1 + s.sx2) + SURROUND_A1 * s.sy1 + SURROUND_A2 * s.sy2;
  s.sx2 = s.sx1;
  s.sx1 = x;
  s.sy2 = s.sy1;
  s.sy1 = y;
  return y;
}

// Rounds half to even and saturates to 16 bits (as ac3_clamp16).
inline int16_t Round16(double v) {
  v = v < -32768.0 ? -32768.0 : v > 32767.0 ? 32767.0 : v;
  // Adding and taking away 1.5 x 2^52 rounds to an integer, half to even.
  return int16_t((v + 6755399441055744.0) - 6755399441055744.0);
}

}  // namespace

double ac3_mix_level(const _AC3_BSI* bsi, bool surround) { return 1.0 / MixPeak(bsi, MatrixMix(bsi, surround)); }

void ac3_mix_transform(const _AC3_BSI* bsi, const _AC3_AUDBLK* blk, float coeffs[6][256], float time[3][512]) {
  const _AC3_IMDCT_KERNELS& kern = Kernels();
  // Time samples come out in 16-bit units; the transform's factor 2 and the
  // session gain (the source's level at DEC_AUDIO_GAIN_UNITY) are part of the
  // weights.
  const double gain = dec_audio_gain / DEC_AUDIO_GAIN_UNITY;
  const Mix mix = MakeMix(bsi, dec_surround_downmix != 0, float(2.0 * gain * 32767.0));
  const int nch = bsi->nfchans;
  alignas(16) float acc[2][256];
  alignas(16) float part[512];
  for (int o = 0; o < mix.outputs; ++o) {
    // [0] long-block channels, [1] short-block channels.
    bool used[2] = {false, false};
    for (int ch = 0; ch < 6; ++ch) {
      const float w = mix.weight[o][ch];
      if (w == 0.0f || (ch < 5 && ch >= nch) || (ch == 5 && !bsi->lfeon)) continue;
      const int g = ch < 5 && blk->blksw[ch] ? 1 : 0;
      Accumulate(acc[g], coeffs[ch], w, ch == 5 ? 7 : 256, !used[g]);
      used[g] = true;
    }
    float* x = time[o];
    if (used[0]) kern.imdct_long(acc[0], x);
    if (used[1]) {
      if (used[0]) {
        kern.imdct_short(acc[1], part);
        for (int n = 0; n < 512; ++n) x[n] += part[n];
      } else {
        kern.imdct_short(acc[1], x);
      }
    }
    if (!used[0] && !used[1]) std::memset(x, 0, 512 * sizeof(float));
  }
}

void ac3_synthesize(const _AC3_BSI* bsi, const _AC3_AUDBLK* blk, float coeffs[6][256], int16_t* out) {
  const _AC3_IMDCT_KERNELS& kern = Kernels();
  alignas(16) float time[3][512];
  ac3_mix_transform(bsi, blk, coeffs, time);
  float(*overlap)[256] = ac3_state.overlap;
  const bool surround = dec_surround_downmix != 0 && bsi->acmod >= 4;
  if (!surround) {
    if (bsi->acmod <= 1) {
      kern.store_stereo(time[0], overlap[0], time[0], overlap[0], out);
      // Both sides carry the mono tail, should stereo follow.
      std::memcpy(overlap[1], overlap[0], sizeof overlap[1]);
    } else {
      kern.store_stereo(time[0], overlap[0], time[1], overlap[1], out);
    }
    std::memset(overlap[2], 0, sizeof overlap[2]);
    return;
  }
  const double k = MatrixMix(bsi, true).surround_weight;
  for (int n = 0; n < 256; ++n) {
    const double y = k * SurroundFilter(double(time[2][n] + overlap[2][n]));
    out[2 * n] = Round16(double(time[0][n] + overlap[0][n]) - y);
    out[2 * n + 1] = Round16(double(time[1][n] + overlap[1][n]) + y);
  }
  for (int o = 0; o < 3; ++o) std::memcpy(overlap[o], time[o] + 256, sizeof overlap[o]);
}
