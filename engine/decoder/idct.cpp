#include "engine/decoder/idct.h"

#include <cmath>
#include <cstring>

#include "engine/decoder/x86/cpu.h"
#include "engine/decoder/x86/lanes.h"

// ---------------------------------------------------------------------------
// Fixed-point transform (modes 1 and 2), after Intel's application note AP-922.
// Weight of coefficient k for output j of a row in group g:
// round(16384 * sg * ck * cos((2j + 1) k pi / 16)), sg = sqrt(2) cos(g pi / 16)
// (g = 4, 1, 2, 3 for the four groups), ck = 1 for k = 0, sqrt(2) otherwise.
// The row scale sg is what lets the column pass work with tangents.
const int16_t m2v_idct_row_weights[4][8][8] = {
    {{16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384},
     {22725, 19266, 12873, 4520, -4520, -12873, -19266, -22725},
     {21407, 8867, -8867, -21407, -21407, -8867, 8867, 21407},
     {19266, -4520, -22725, -12873, 12873, 22725, 4520, -19266},
     {16384, -16384, -16384, 16384, 16384, -16384, -16384, 16384},
     {12873, -22725, 4520, 19266, -19266, -4520, 22725, -12873},
     {8867, -21407, 21407, -8867, -8867, 21407, -21407, 8867},
     {4520, -12873, 19266, -22725, 22725, -19266, 12873, -4520}},
    {{22725, 22725, 22725, 22725, 22725, 22725, 22725, 22725},
     {31521, 26722, 17855, 6270, -6270, -17855, -26722, -31521},
     {29692, 12299, -12299, -29692, -29692, -12299, 12299, 29692},
     {26722, -6270, -31521, -17855, 17855, 31521, 6270, -26722},
     {22725, -22725, -22725, 22725, 22725, -22725, -22725, 22725},
     {17855, -31521, 6270, 26722, -26722, -6270, 31521, -17855},
     {12299, -29692, 29692, -12299, -12299, 29692, -29692, 12299},
     {6270, -17855, 26722, -31521, 31521, -26722, 17855, -6270}},
    {{21407, 21407, 21407, 21407, 21407, 21407, 21407, 21407},
     {29692, 25172, 16819, 5906, -5906, -16819, -25172, -29692},
     {27969, 11585, -11585, -27969, -27969, -11585, 11585, 27969},
     {25172, -5906, -29692, -16819, 16819, 29692, 5906, -25172},
     {21407, -21407, -21407, 21407, 21407, -21407, -21407, 21407},
     {16819, -29692, 5906, 25172, -25172, -5906, 29692, -16819},
     {11585, -27969, 27969, -11585, -11585, 27969, -27969, 11585},
     {5906, -16819, 25172, -29692, 29692, -25172, 16819, -5906}},
    {{19266, 19266, 19266, 19266, 19266, 19266, 19266, 19266},
     {26722, 22654, 15137, 5315, -5315, -15137, -22654, -26722},
     {25172, 10426, -10426, -25172, -25172, -10426, 10426, 25172},
     {22654, -5315, -26722, -15137, 15137, 26722, 5315, -22654},
     {19266, -19266, -19266, 19266, 19266, -19266, -19266, 19266},
     {15137, -26722, 5315, 22654, -22654, -5315, 26722, -15137},
     {10426, -25172, 25172, -10426, -10426, 25172, -25172, 10426},
     {5315, -15137, 22654, -26722, 26722, -22654, 15137, -5315}},
};

const int32_t m2v_idct_row_round[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};
const int m2v_idct_row_group[8] = {0, 1, 2, 3, 0, 3, 2, 1};

namespace {

// Portable twin of the SSE2 kernel: the same lane arithmetic, one lane at a
// time. Rows from `rows` on are zero: the row pass leaves each of them its
// rounding term >> 11.
void idct_fixed_rows_portable(int16_t* block, int rows) {
  // Row pass: 32-bit multiply-add sums, rounding term, >> 11, 16-bit saturation.
  for (int r = 0; r < 8; ++r) {
    int16_t* x = block + 8 * r;
    if (r >= rows) {
      for (int j = 0; j < 8; ++j) x[j] = lane_sat16(m2v_idct_row_round[r] >> 11);
      continue;
    }
    const int16_t(*w)[8] = m2v_idct_row_weights[m2v_idct_row_group[r]];
    int16_t y[8];
    for (int j = 0; j < 8; ++j) {
      uint32_t acc = 0;
      for (int k = 0; k < 8; k += 2) acc += lane_madd(x[k], w[k][j], x[k + 1], w[k + 1][j]);
      acc += static_cast<uint32_t>(m2v_idct_row_round[r]);
      y[j] = lane_sat16(static_cast<int32_t>(acc) >> 11);
    }
    for (int j = 0; j < 8; ++j) x[j] = y[j];
  }
  // Column pass: every + and - saturates to 16 bits.
  for (int c = 0; c < 8; ++c) {
    int16_t x[8];
    for (int i = 0; i < 8; ++i) x[i] = block[8 * i + c];
    const int16_t a = lane_subs16(lane_adds16(lane_mulhi16(x[3], M2V_IDCT_T3), x[3]), x[5]);
    const int16_t b = lane_adds16(lane_adds16(lane_mulhi16(x[5], M2V_IDCT_T3), x[3]), x[5]);
    const int16_t cc = lane_adds16(lane_mulhi16(x[7], M2V_IDCT_T1), x[1]);
    const int16_t d = lane_subs16(lane_mulhi16(x[1], M2V_IDCT_T1), x[7]);
    const int16_t o0 = lane_adds16(cc, b);
    const int16_t o3 = lane_subs16(d, a);
    const int16_t u = lane_subs16(cc, b);
    const int16_t v = lane_adds16(d, a);
    int16_t o1 = lane_mulhi16(lane_adds16(u, v), M2V_IDCT_C4);
    o1 = lane_adds16(o1, o1);
    int16_t o2 = lane_mulhi16(lane_subs16(u, v), M2V_IDCT_C4);
    o2 = lane_adds16(o2, o2);
    const int16_t m = lane_subs16(lane_mulhi16(x[2], M2V_IDCT_T2), x[6]);
    const int16_t n = lane_adds16(lane_mulhi16(x[6], M2V_IDCT_T2), x[2]);
    const int16_t p = lane_adds16(x[0], x[4]);
    const int16_t q = lane_subs16(x[0], x[4]);
    const int16_t e0 = lane_adds16(p, n);
    const int16_t e3 = lane_subs16(p, n);
    const int16_t e1 = lane_adds16(q, m);
    const int16_t e2 = lane_subs16(q, m);
    const int16_t y[8] = {
        static_cast<int16_t>(lane_adds16(e0, o0) >> 6), static_cast<int16_t>(lane_adds16(e1, o1) >> 6),
        static_cast<int16_t>(lane_adds16(e2, o2) >> 6), static_cast<int16_t>(lane_adds16(e3, o3) >> 6),
        static_cast<int16_t>(lane_subs16(e3, o3) >> 6), static_cast<int16_t>(lane_subs16(e2, o2) >> 6),
        static_cast<int16_t>(lane_subs16(e1, o1) >> 6), static_cast<int16_t>(lane_subs16(e0, o0) >> 6)};
    for (int i = 0; i < 8; ++i) block[8 * i + c] = y[i];
  }
}

void idct_fixed_portable(int16_t* block) { idct_fixed_rows_portable(block, 8); }

// Write forms: the transform into a copy, then the block writer's lane
// arithmetic (the prediction plus the result with Add, else 128 plus it,
// saturated to 16 bits and then to a byte).
template <bool Add>
inline uint8_t written(uint8_t prediction, int16_t r) {
  return lane_packus(lane_adds16(Add ? static_cast<int16_t>(prediction) : int16_t{128}, r));
}

template <bool Add>
void write_rows_portable(const int16_t* block, int rows, uint8_t* d, int32_t stride) {
  int16_t r[64];
  std::memcpy(r, block, sizeof r);
  idct_fixed_rows_portable(r, rows);
  for (int line = 0; line < 8; ++line, d += stride)
    for (int i = 0; i < 8; ++i) d[i] = written<Add>(d[i], r[8 * line + i]);
}

template <bool Add>
void write_dc_portable(int16_t dc, uint8_t* d, int32_t stride) {
  int16_t r[8];
  m2v_idct_fixed_dc_rows(dc, r);
  for (int line = 0; line < 8; ++line, d += stride)
    for (int i = 0; i < 8; ++i) d[i] = written<Add>(d[i], r[line]);
}

const M2vIdctKernels kPortable = {idct_fixed_portable,        idct_fixed_rows_portable, write_rows_portable<false>,
                                  write_rows_portable<true>, write_dc_portable<false>, write_dc_portable<true>};

const M2vIdctKernels& select_kernels() { return choose_kernels(m2v_idct_kernels_sse2(), kPortable); }

// ---------------------------------------------------------------------------
// Floating-point transforms (modes 3 and 4).

double g_ref_c[8][8];  // c(k, n)

struct FastConstants {
  double row[9];       // W7, W1-W7, W1+W7, W3, W3-W5, W3+W5, W6, W2-W6, W2+W6
  double col[9];       // the same divided by 8
  double r2;           // sqrt(1/2)
  double eighth;       // 0.125
  int16_t clip[2048];  // max(-256, min(255, i)) for i = -1024..1023
};
FastConstants g_fast;

// An all-zero block, allowing a lone 1 in the last coefficient (what the
// mismatch control of ISO/IEC 13818-2 7.4.4 leaves in an otherwise empty block).
bool clear_if_empty(int16_t* block) {
  for (int i = 0; i < 63; ++i)
    if (block[i] != 0) return false;
  if (block[63] != 0 && block[63] != 1) return false;
  block[62] = 0;
  block[63] = 0;
  return true;
}

// One pass of the Chen-Wang flow graph over 8 values with the given constants.
void fast_flow(const double* k, double r2, double e0, double e1, const double* x, double* out) {
  const double a = k[0] * (x[7] + x[1]);
  const double p1 = k[1] * x[1] + a;
  const double p7 = a - k[2] * x[7];
  const double b = k[3] * (x[3] + x[5]);
  const double p5 = b - k[4] * x[5];
  const double p3 = b - k[5] * x[3];
  const double c = k[6] * (x[2] + x[6]);
  const double e2 = k[7] * x[2] + c;
  const double e3 = c - k[8] * x[6];
  const double s0 = e0 + e2, s3 = e0 - e2, s1 = e1 + e3, s2 = e1 - e3;
  const double q1 = p1 + p5, q2 = p1 - p5, q7 = p7 + p3, q4 = p7 - p3;
  const double r = r2 * (q2 + q4);
  const double t = r2 * (q2 - q4);
  out[0] = s0 + q1;
  out[7] = s0 - q1;
  out[1] = s1 + r;
  out[6] = s1 - r;
  out[2] = s2 + t;
  out[5] = s2 - t;
  out[3] = s3 + q7;
  out[4] = s3 - q7;
}

}  // namespace

const M2vIdctKernels& m2v_idct_kernels_portable() { return kPortable; }

const M2vIdctKernels& m2v_idct_kernels() {
  static const M2vIdctKernels& active = select_kernels();
  return active;
}

void m2v_idct_fixed_dc(int16_t* block) {
  int16_t rows[8];
  m2v_idct_fixed_dc_rows(block[0], rows);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) block[8 * i + j] = rows[i];
}

void m2v_idct_fixed_dc_rows(int16_t dc, int16_t rows[8]) {
  // Row pass: row 0 is dc * 16384 plus its rounding term, >> 11; the other
  // rows are their rounding terms >> 11 alone (1 for rows 1 and 2, else 0).
  const int16_t x0 = lane_sat16((int32_t{dc} * m2v_idct_row_weights[0][0][0] + m2v_idct_row_round[0]) >> 11);
  const int16_t x1 = static_cast<int16_t>(m2v_idct_row_round[1] >> 11);
  const int16_t x2 = static_cast<int16_t>(m2v_idct_row_round[2] >> 11);
  // Column pass with x3..x7 = 0 (the products of zeros drop out).
  const int16_t c = x1;                             // t1 * x7 + x1
  const int16_t d = lane_mulhi16(x1, M2V_IDCT_T1);  // t1 * x1 - x7
  const int16_t o0 = c, o3 = d;
  const int16_t u = c, v = d;
  int16_t o1 = lane_mulhi16(lane_adds16(u, v), M2V_IDCT_C4);
  o1 = lane_adds16(o1, o1);
  int16_t o2 = lane_mulhi16(lane_subs16(u, v), M2V_IDCT_C4);
  o2 = lane_adds16(o2, o2);
  const int16_t m = lane_mulhi16(x2, M2V_IDCT_T2);  // t2 * x2 - x6
  const int16_t n = x2;                             // t2 * x6 + x2
  const int16_t e0 = lane_adds16(x0, n), e3 = lane_subs16(x0, n);
  const int16_t e1 = lane_adds16(x0, m), e2 = lane_subs16(x0, m);
  rows[0] = static_cast<int16_t>(lane_adds16(e0, o0) >> 6);
  rows[1] = static_cast<int16_t>(lane_adds16(e1, o1) >> 6);
  rows[2] = static_cast<int16_t>(lane_adds16(e2, o2) >> 6);
  rows[3] = static_cast<int16_t>(lane_adds16(e3, o3) >> 6);
  rows[4] = static_cast<int16_t>(lane_subs16(e3, o3) >> 6);
  rows[5] = static_cast<int16_t>(lane_subs16(e2, o2) >> 6);
  rows[6] = static_cast<int16_t>(lane_subs16(e1, o1) >> 6);
  rows[7] = static_cast<int16_t>(lane_subs16(e0, o0) >> 6);
}

void m2v_idct_mmx(int16_t* block) { m2v_idct_kernels().fixed(block); }
void m2v_idct_fixed_rows(int16_t* block, int rows) { m2v_idct_kernels().fixed_rows(block, rows); }
void m2v_idct_sse(int16_t* block) { m2v_idct_kernels().fixed(block); }

void m2v_idct_reference_init() {
  for (int k = 0; k < 8; ++k)
    for (int n = 0; n < 8; ++n)
      g_ref_c[k][n] = (k == 0 ? std::sqrt(0.125) : 0.5) * std::cos(k * (n + 0.5) * M_PI / 8.0);
}

void m2v_idct_reference(int16_t* block) {
  if (clear_if_empty(block)) return;
  double rows[8][8];
  for (int i = 0; i < 8; ++i) {
    const int16_t* f = block + 8 * i;
    bool dc_only = true;
    for (int k = 1; k < 8; ++k) dc_only = dc_only && f[k] == 0;
    for (int j = 0; j < 8; ++j) {
      if (dc_only) {
        rows[i][j] = f[0] * g_ref_c[0][0];
        continue;
      }
      double sum = 0.0;
      for (int k = 0; k < 8; ++k) sum += f[k] * g_ref_c[k][j];
      rows[i][j] = sum;
    }
  }
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      double v = 0.5;
      for (int k = 0; k < 8; ++k) v += g_ref_c[k][i] * rows[k][j];
      v = std::floor(v);
      block[8 * i + j] = static_cast<int16_t>(v < -256.0 ? -256.0 : v > 255.0 ? 255.0 : v);
    }
}

void m2v_idct_fast_init() {
  double w[8];
  for (int k = 1; k < 8; ++k) w[k] = std::sqrt(2.0) * std::cos(k * M_PI / 16.0);
  const double row[9] = {w[7],        w[1] - w[7], w[1] + w[7], w[3],       w[3] - w[5],
                         w[3] + w[5], w[6],        w[2] - w[6], w[2] + w[6]};
  for (int i = 0; i < 9; ++i) {
    g_fast.row[i] = row[i];
    g_fast.col[i] = row[i] / 8.0;
  }
  g_fast.r2 = std::sqrt(0.5);
  g_fast.eighth = 0.125;
  for (int i = -1024; i < 1024; ++i) g_fast.clip[i + 1024] = static_cast<int16_t>(i < -256 ? -256 : i > 255 ? 255 : i);
}

void m2v_idct_fast(int16_t* block) {
  if (clear_if_empty(block)) return;
  double rows[8][8];
  for (int i = 0; i < 8; ++i) {
    const int16_t* f = block + 8 * i;
    double x[8];
    bool dc_only = true;
    for (int k = 0; k < 8; ++k) {
      x[k] = f[k];
      dc_only = dc_only && (k == 0 || f[k] == 0);
    }
    if (dc_only) {
      for (int j = 0; j < 8; ++j) rows[i][j] = x[0];
      continue;
    }
    fast_flow(g_fast.row, g_fast.r2, x[0] + x[4], x[0] - x[4], x, rows[i]);
  }
  for (int j = 0; j < 8; ++j) {
    double y[8], out[8];
    for (int i = 0; i < 8; ++i) y[i] = rows[i][j];
    fast_flow(g_fast.col, g_fast.r2, g_fast.eighth * y[0] + g_fast.eighth * y[4],
              g_fast.eighth * y[0] - g_fast.eighth * y[4], y, out);
    for (int i = 0; i < 8; ++i) {
      // Damaged coefficients can push a result far outside the table: bound
      // the index before looking it up.
      double v = std::nearbyint(out[i]);
      v = v < -1024.0 ? -1024.0 : v > 1023.0 ? 1023.0 : v;
      block[8 * i + j] = g_fast.clip[static_cast<int>(v) + 1024];
    }
  }
}
