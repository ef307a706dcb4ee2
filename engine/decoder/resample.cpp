// 48 to 44.1 kHz resampler: filter design, ring of input halves and the
// polyphase filter run.
#include "engine/decoder/resample.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/decoder/store.h"

const RsQuality rs_quality_table[6] = {
    {0, 0}, {4095, 19400}, {12287, 21200}, {24575, 21400}, {32767, 21600}, {0, 0},
};

int32_t rs_half_len;
static double rs_coef[RS_COEFS];     // h[k] for grid distance k = 0..N
static int16_t rs_ring[RS_RING][2];  // input frame j at position j mod 32,768
int32_t rs_fill;
int64_t rs_end;
int64_t rs_tap_first;
int32_t rs_tap_first_rem;
int64_t rs_tap_last;
int32_t rs_tap_last_rem;
static int16_t rs_out[RS_OUT_FRAMES * 2];  // output of the last filter run
int64_t rs_frames_in;
int64_t rs_frames_out;

namespace {
// Output frames a filter run may still produce (the drain stops at the
// input's end).
int64_t g_out_limit = INT64_MAX;
}  // namespace

namespace {

constexpr double kGrid = 7056000.0;  // 147 x 48,000 = 160 x 44,100

int16_t to_pcm(double sum) {
  const double r = std::nearbyint(sum);
  if (r >= 32767.0) return 32767;
  if (r <= -32768.0) return -32768;
  return static_cast<int16_t>(r);
}

// Copies frames into the ring at a position; the caller keeps it inside.
void ring_write(int32_t position, const int16_t* samples, int32_t frames) {
  std::memcpy(rs_ring[position], samples, sizeof(int16_t) * 2 * static_cast<size_t>(frames));
}

// One piece of at most one half: crosses at most one half's end.
void push_piece(const int16_t* samples, int32_t frames) {
  const int32_t half_end = rs_fill < RS_HALF ? RS_HALF : RS_RING;
  if (rs_fill + frames < half_end) {
    ring_write(rs_fill, samples, frames);
    rs_fill += frames;
    return;
  }
  const int32_t first = half_end - rs_fill;
  ring_write(rs_fill, samples, first);
  rs_filter();
  const int32_t next = half_end == RS_RING ? 0 : RS_HALF;
  ring_write(next, samples + 2 * first, frames - first);
  rs_fill = next + frames - first;
}

}  // namespace

double rs_bessel_i0(double x) {
  double sum = 1.0;
  double u = x / 2.0;
  int32_t m = 1;
  while (u > 1e-10) {
    sum += u * u;
    m += 1;
    u = u * x / (2.0 * m);
  }
  return sum;
}

void rs_init() {
  const int32_t mode = dec_audio_mode >= 0 && dec_audio_mode <= 5 ? dec_audio_mode : 0;
  const int32_t n = rs_quality_table[mode].half_len;
  const double fc = rs_quality_table[mode].cutoff;
  rs_half_len = n;

  const double i0_beta = rs_bessel_i0(10.0);
  const double h0 = 294.0 * fc / kGrid;
  rs_coef[0] = h0;
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t k2 = k * k, n2 = n * n;
    const double w = rs_bessel_i0(10.0 * std::sqrt(1.0 - static_cast<double>(k2) / static_cast<double>(n2))) / i0_beta;
    const double x = 6.283185307179586 * fc * k / kGrid;
    rs_coef[k] = h0 * w * std::sin(x) / x;
  }

  rs_tap_first = -(n / RS_GRID_IN);
  rs_tap_first_rem = -(n % RS_GRID_IN);
  rs_tap_last = n / RS_GRID_IN;
  rs_tap_last_rem = n % RS_GRID_IN;
  std::memset(rs_ring, 0, sizeof rs_ring);
  rs_fill = 0;
  rs_end = 0;
  rs_frames_in = 0;
  rs_frames_out = 0;
  g_out_limit = INT64_MAX;
}

void rs_push(int32_t byte_count, const int16_t* samples) {
  if (byte_count <= 0 || !samples) return;
  int32_t frames = byte_count / 4;
  rs_frames_in += frames;
  // Longer blocks than one half are fed a half at a time, so no piece can
  // run past the half after the one it completes.
  while (frames > 0) {
    const int32_t piece = frames < RS_HALF ? frames : RS_HALF;
    push_piece(samples, piece);
    samples += 2 * piece;
    frames -= piece;
  }
}

void rs_flush() {
  const int32_t half_end = rs_fill < RS_HALF ? RS_HALF : RS_RING;
  std::memset(rs_ring[rs_fill], 0, sizeof(int16_t) * 2 * static_cast<size_t>(half_end - rs_fill));
  rs_filter();
}

void rs_drain() {
  if (rs_frames_in <= 0) return;
  // Output frame n lies at 160 n on the grid, input frame j at 147 j: the
  // input covers the output frames with 160 n < 147 x input frames.
  const int64_t wanted = (rs_frames_in * RS_GRID_IN + RS_GRID_OUT - 1) / RS_GRID_OUT;
  g_out_limit = wanted;
  // Zero input past the end: the open half, then as many halves as the
  // filter's reach beyond the last frame needs (at most one).
  for (int run = 0; run < 3 && rs_frames_out < wanted; ++run) {
    const int32_t half_end = rs_fill < RS_HALF ? RS_HALF : RS_RING;
    std::memset(rs_ring[rs_fill], 0, sizeof(int16_t) * 2 * static_cast<size_t>(half_end - rs_fill));
    rs_fill = half_end == RS_RING ? 0 : RS_HALF;
    rs_filter();
  }
  g_out_limit = INT64_MAX;
}

void rs_filter() {
  rs_end += RS_HALF;
  const int32_t n = rs_half_len;
  int32_t count = 0;
  while (rs_tap_last < rs_end && count < RS_OUT_FRAMES && rs_frames_out + count < g_out_limit) {
    double left = 0.0, right = 0.0;
    int32_t d = -n - rs_tap_first_rem;  // grid distance 147 j - 160 n of the first tap
    for (int64_t j = rs_tap_first; j <= rs_tap_last; ++j) {
      const double h = rs_coef[std::abs(d)];
      const int16_t* frame = rs_ring[j & (RS_RING - 1)];
      left += frame[0] * h;
      right += frame[1] * h;
      d += RS_GRID_IN;
    }
    rs_out[2 * count] = to_pcm(left);
    rs_out[2 * count + 1] = to_pcm(right);
    ++count;

    // 160 / 147 = 1 + 13 / 147 input frames per output frame.
    rs_tap_first += 1;
    rs_tap_first_rem += 13;
    if (rs_tap_first_rem > 0) {
      rs_tap_first_rem -= RS_GRID_IN;
      rs_tap_first += 1;
    }
    rs_tap_last += 1;
    rs_tap_last_rem += 13;
    if (rs_tap_last_rem >= RS_GRID_IN) {
      rs_tap_last_rem -= RS_GRID_IN;
      rs_tap_last += 1;
    }
  }
  rs_frames_out += count;
  store_push_pcm(count * 4, rs_out);
}
