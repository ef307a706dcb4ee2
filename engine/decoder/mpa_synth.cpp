// Polyphase synthesis filter bank of ISO/IEC 11172-3 (clause 2.4.3.2.2 and
// Figure A.2): matrixing through a fast 32-point DCT (four steps at a time),
// a history of matrixed vectors instead of shifting a 1024-value vector, and
// windowing with D[i] summed in single precision.
#include <cmath>
#include <cstring>

#include "engine/decoder/mpa.h"
#include "engine/decoder/mpa_dct.h"
#include "engine/decoder/x86/cpu.h"

namespace {

struct WindowTable {
  alignas(16) float d[512];
  WindowTable() {
    for (int i = 0; i < 512; ++i) d[i] = static_cast<float>(mpa_window_d[i] / 65536.0);
  }
};

// Four floats as one lane value of the DCT.
struct Four {
  float v[4];
};
inline Four operator+(const Four& a, const Four& b) {
  return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}};
}
inline Four operator-(const Four& a, const Four& b) {
  return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}};
}
inline Four operator*(const Four& a, float f) { return {{a.v[0] * f, a.v[1] * f, a.v[2] * f, a.v[3] * f}}; }

void dct4_portable(const float (*in)[4], float (*out)[4]) {
  Four x[32], y[32];
  std::memcpy(x, in, sizeof x);
  mpa_dct::dct<32>(x, y, mpa_dct::factors());
  std::memcpy(out, y, sizeof y);
}

int16_t to_pcm(float sum) {
  const float r = std::nearbyint(sum);
  if (r >= 32767.0f) return 32767;
  if (r <= -32768.0f) return -32768;
  return static_cast<int16_t>(r);
}

// Sample j sums V_age2i[j] D[64i+j] + V_age2i+1[32+j] D[64i+32+j] over
// i = 0..7: the standard's U vector takes elements 0-31 of the vectors of
// even age and 32-63 of those of odd age.
void window_channel(const float* v, int16_t* out) {
  const float* d = mpa_window_floats();
  for (int32_t j = 0; j < 32; ++j) {
    float sum = 0.0f;
    for (int32_t i = 0; i < 8; ++i) {
      const float* even = v - 64 * (2 * i);
      const float* odd = v - 64 * (2 * i + 1);
      sum += even[j] * d[64 * i + j];
      sum += odd[32 + j] * d[64 * i + 32 + j];
    }
    out[2 * j] = to_pcm(sum);
  }
}

void window_portable(const float* left, const float* right, int16_t* out) {
  window_channel(left, out);
  if (right) {
    window_channel(right, out + 1);
  } else {
    for (int32_t j = 0; j < 32; ++j) out[2 * j + 1] = out[2 * j];
  }
}

const MpaKernels PORTABLE_KERNELS = {dct4_portable, window_portable};

const MpaKernels& kernels() {
  static const MpaKernels& chosen = choose_kernels(mpa_kernels_sse2(), PORTABLE_KERNELS);
  return chosen;
}

// The 64 matrixed values V[i] = sum S[k] cos((16+i)(2k+1) pi / 64) follow
// from the DCT X[m] by the symmetries of the cosine: V[i] = X[16+i] for
// i <= 16, -X[48-i] for 16 <= i <= 48, -X[i-48] above (X[32] = 0).
void matrix(const float (*x)[4], int32_t lane, float* v) {
  for (int i = 0; i < 16; ++i) v[i] = x[16 + i][lane];
  v[16] = 0.0f;
  for (int i = 17; i <= 48; ++i) v[i] = -x[48 - i][lane];
  for (int i = 49; i < 64; ++i) v[i] = -x[i - 48][lane];
}

}  // namespace

const float* mpa_window_floats() {
  static const WindowTable table;
  return table.d;
}

const MpaKernels& mpa_kernels_portable() { return PORTABLE_KERNELS; }

void mpa_synthesize_frame(int32_t channels, int32_t steps, int16_t* out) {
  _MPA_STATE& s = mpa_state;
  const MpaKernels& k = kernels();
  alignas(16) float x[32][4];
  for (int32_t ch = 0; ch < channels; ++ch)
    for (int32_t group = 0; group < steps / 4; ++group) {
      k.dct4(s.samples[ch][group], x);
      for (int32_t lane = 0; lane < 4; ++lane) matrix(x, lane, s.history[ch][MPA_HISTORY + 4 * group + lane]);
    }
  for (int32_t step = 0; step < steps; ++step) {
    const float* left = s.history[0][MPA_HISTORY + step];
    const float* right = channels == 2 ? s.history[1][MPA_HISTORY + step] : nullptr;
    k.window(left, right, out + 64 * step);
  }
  // Keep the newest 16 vectors of each channel used. The vectors of a
  // channel the frame did not use age with its steps as in a ring of 16:
  // age a now holds what age (a - steps) mod 16 held.
  for (int32_t ch = 0; ch < channels; ++ch)
    std::memmove(s.history[ch][0], s.history[ch][steps], sizeof s.history[ch][0] * MPA_HISTORY);
  if (channels == 1) {
    float old[MPA_HISTORY][64];
    std::memcpy(old, s.history[1], sizeof old);
    for (int32_t age = 0; age < MPA_HISTORY; ++age) {
      const int32_t from = ((age - steps) % MPA_HISTORY + MPA_HISTORY) % MPA_HISTORY;
      std::memcpy(s.history[1][MPA_HISTORY - 1 - age], old[MPA_HISTORY - 1 - from], sizeof old[0]);
    }
  }
}
