// 48 to 44.1 kHz resampler: filter design, ring of input halves and the
// polyphase filter run.
#include "engine/decoder/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/decoder/store.h"
#include "engine/decoder/x86/cpu.h"

const RsQuality rs_quality_table[6] = {
    {0, 0}, {4095, 19400}, {12287, 21200}, {24575, 21400}, {32767, 21600}, {0, 0},
};

_RS_STATE rs_state;

namespace {

constexpr double GRID = 7056000.0;  // 147 x 48,000 = 160 x 44,100

// Rounds half to even and clamps to 16 bits: the same as clamping
// nearbyint(sum), without a call per sample. Adding and taking away
// 1.5 x 2^52 leaves the nearest integer, half to even, in the default
// rounding mode.
int16_t to_pcm(double sum) {
  const double c = std::min(std::max(sum, -32768.0), 32767.0);
  return static_cast<int16_t>((c + 6755399441055744.0) - 6755399441055744.0);
}

// Copies frames into the ring at a position; the caller keeps it inside.
void ring_write(int32_t position, const int16_t* samples, int32_t frames) {
  if (frames <= 0) return;
  std::memcpy(rs_state.ring[position], samples, sizeof rs_state.ring[0] * static_cast<size_t>(frames));
  rs_state.ring_written = true;
}

// Silence from a position to the end of its half (a clean ring is silent
// already).
void ring_clear_to_half_end(int32_t position) {
  if (!rs_state.ring_written) return;
  const int32_t half_end = position < RS_HALF ? RS_HALF : RS_RING;
  std::memset(rs_state.ring[position], 0, sizeof rs_state.ring[0] * static_cast<size_t>(half_end - position));
}

// Converts values (left and right alike) to doubles; a plain loop the
// compiler turns into vector conversions.
void to_doubles(const int16_t* in, double* out, int32_t values) {
  for (int32_t i = 0; i < values; ++i) out[i] = in[i];
}

// Converts input frames first .. first + count - 1 from the ring (across
// its end where they run over it) into the window.
void fill_window(int64_t first, int32_t count) {
  _RS_STATE& s = rs_state;
  const int32_t start = static_cast<int32_t>(first & (RS_RING - 1));
  const int32_t before_end = RS_RING - start < count ? RS_RING - start : count;
  to_doubles(s.ring[start], s.window[0], 2 * before_end);
  if (count > before_end) to_doubles(s.ring[0], s.window[before_end], 2 * (count - before_end));
  s.window_first = first;
  s.window_frames = count;
}

// One piece of at most one half: crosses at most one half's end.
void push_piece(const int16_t* samples, int32_t frames) {
  _RS_STATE& s = rs_state;
  const int32_t half_end = s.fill < RS_HALF ? RS_HALF : RS_RING;
  if (s.fill + frames < half_end) {
    ring_write(s.fill, samples, frames);
    s.fill += frames;
    return;
  }
  const int32_t first = half_end - s.fill;
  ring_write(s.fill, samples, first);
  rs_filter();
  const int32_t next = half_end == RS_RING ? 0 : RS_HALF;
  ring_write(next, samples + 2 * first, frames - first);
  s.fill = next + frames - first;
}

// The portable kernel: one output frame after the other.
void dot_portable(const double (*ring)[2], const int32_t* pos, const double* const* row, const int32_t* taps,
                  int32_t count, double (*out)[2]) {
  for (int32_t i = 0; i < count; ++i) {
    const double(*x)[2] = ring + pos[i];
    const double* h = row[i];
    double left = 0.0, right = 0.0;
    for (int32_t t = 0; t < taps[i]; ++t) {
      left += x[t][0] * h[t];
      right += x[t][1] * h[t];
    }
    out[i][0] = left;
    out[i][1] = right;
  }
}

void pcm_portable(const double (*sums)[2], int32_t count, int16_t* out) {
  for (int32_t i = 0; i < count; ++i) {
    out[2 * i] = to_pcm(sums[i][0]);
    out[2 * i + 1] = to_pcm(sums[i][1]);
  }
}

const RsKernels PORTABLE_KERNELS = {dot_portable, pcm_portable};

const RsKernels& kernels() {
  static const RsKernels& chosen =
      choose_kernels(rs_kernels_sse2(), PORTABLE_KERNELS);
  return chosen;
}

// Moves the tap window on by one output frame: 160 / 147 = 1 + 13 / 147
// input frames.
void advance(int64_t& first, int32_t& first_rem, int64_t& last, int32_t& last_rem) {
  first += 1;
  first_rem += 13;
  if (first_rem > 0) {
    first_rem -= RS_GRID_IN;
    first += 1;
  }
  last += 1;
  last_rem += 13;
  if (last_rem >= RS_GRID_IN) {
    last_rem -= RS_GRID_IN;
    last += 1;
  }
}

// h[k] for grid distance k = 0..N of mode n, cut-off fc (h[0] = h0).
double filter_tap(int32_t k, int32_t n, double fc, double h0, double i0_beta) {
  if (k == 0) return h0;
  const int32_t k2 = k * k, n2 = n * n;
  const double w = rs_bessel_i0(10.0 * std::sqrt(1.0 - static_cast<double>(k2) / static_cast<double>(n2))) / i0_beta;
  const double x = 6.283185307179586 * fc * k / GRID;
  return h0 * w * std::sin(x) / x;
}

// Builds the rows of the mode rs_init took, unless they are built already.
// Each h[k] is worked out once and stored where it falls: grid distance
// p - N + 147 t = +k in row (N + k) mod 147, = -k in row (N - k) mod 147.
void build_filter() {
  _RS_STATE& s = rs_state;
  if (s.filter_built == s.mode + 1) return;
  const int32_t n = s.half_len;
  const double fc = rs_quality_table[s.mode].cutoff;
  const double i0_beta = rs_bessel_i0(10.0);
  const double h0 = 294.0 * fc / GRID;
  const auto place = [&](int32_t distance_plus_n, double h) {
    if (distance_plus_n < 0) return;
    const int32_t p = distance_plus_n % RS_GRID_IN, t = distance_plus_n / RS_GRID_IN;
    if (t < s.phase_taps[p]) s.phase_coef[p * s.row_stride + t] = h;
  };
  for (int32_t k = 0; k <= n; ++k) {
    const double h = filter_tap(k, n, fc, h0, i0_beta);
    place(n + k, h);
    if (k > 0) place(n - k, h);
  }
  s.filter_built = s.mode + 1;
}

// Filters the output frames whose last tap lies below input frame limit
// (every input frame below it is in the ring) and hands them to the PCM
// FIFO in one call.
void filter_below(int64_t limit) {
  _RS_STATE& s = rs_state;
  const RsKernels& k = kernels();
  build_filter();
  // The ring's frames change between runs.
  s.window_frames = 0;
  int32_t count = 0;
  // Output frames are summed up to RS_GROUP at a time (the kernels keep
  // several sums side by side) from the window of input frames as doubles.
  // Each output frame moves the last tap on by one or two input frames, so
  // a batch reads below its first frame's last tap + 2 x RS_GROUP; the
  // window moves on (to start at the batch's first tap) before a batch that
  // could read past it, unless it holds every released frame.
  constexpr int32_t BATCH = RS_GROUP;
  static_assert(2 * BATCH + RS_ROW < RS_WINDOW, "a batch fits in the window");
  int32_t pos[BATCH], taps[BATCH];
  const double* row[BATCH];
  double sums[BATCH][2];
  for (;;) {
    // Output frame k from here reads up to input frame
    // floor((147 tap_last + tap_last_rem + 160 k) / 147): the frames below
    // limit are those with 160 k < 147 (limit - tap_last) - tap_last_rem.
    int64_t batch64 = 0;
    if (s.tap_last < limit)
      batch64 = (RS_GRID_IN * (limit - s.tap_last) - s.tap_last_rem + RS_GRID_OUT - 1) / RS_GRID_OUT;
    if (batch64 > BATCH) batch64 = BATCH;
    if (batch64 > RS_OUT_FRAMES - count) batch64 = RS_OUT_FRAMES - count;
    if (batch64 > s.out_limit - s.frames_out - count) batch64 = s.out_limit - s.frames_out - count;
    if (batch64 <= 0) break;
    const int32_t batch = static_cast<int32_t>(batch64);
    const int64_t window_end = s.window_first + s.window_frames;
    if (s.tap_first < s.window_first || (s.tap_last + 2 * BATCH >= window_end && window_end < limit)) {
      const int64_t available = limit - s.tap_first;
      fill_window(s.tap_first, available < RS_WINDOW ? static_cast<int32_t>(available) : RS_WINDOW);
    }
    // The tap positions move on in locals; the block keeps them between
    // batches. 147 output frames move both ends on by exactly 160 input
    // frames with the same remainders, so frame i + 147 of a batch is frame
    // i 160 input frames on, and the end of a batch is where its frame
    // batch - 147 starts, 160 on.
    int64_t first = s.tap_first, last = s.tap_last;
    int32_t first_rem = s.tap_first_rem, last_rem = s.tap_last_rem;
    const int64_t window_first = s.window_first;
    const int32_t own = batch < RS_PHASES ? batch : RS_PHASES;
    const auto keep_end = [&](int32_t frames_on) {
      s.tap_first = first + frames_on;
      s.tap_first_rem = first_rem;
      s.tap_last = last + frames_on;
      s.tap_last_rem = last_rem;
    };
    for (int32_t i = 0; i < own; ++i) {
      if (batch > RS_PHASES && i == batch - RS_PHASES) keep_end(RS_PHASE_SPAN);
      const int32_t phase = -first_rem;
      // The span equals the phase's row length; the clamps only guard
      // counters changed by hand.
      int64_t span = last - first + 1;
      if (span > s.phase_taps[phase]) span = s.phase_taps[phase];
      if (span < 0) span = 0;
      pos[i] = static_cast<int32_t>(first - window_first);
      taps[i] = static_cast<int32_t>(span);
      row[i] = s.phase_coef + phase * s.row_stride;
      advance(first, first_rem, last, last_rem);
    }
    for (int32_t i = RS_PHASES; i < batch; ++i) {
      pos[i] = pos[i - RS_PHASES] + RS_PHASE_SPAN;
      taps[i] = taps[i - RS_PHASES];
      row[i] = row[i - RS_PHASES];
    }
    if (batch <= RS_PHASES) keep_end(0);
    else if (batch == 2 * RS_PHASES) keep_end(RS_PHASE_SPAN);

    k.dot(s.window, pos, row, taps, batch, sums);
    k.pcm(sums, batch, s.out + 2 * count);
    count += batch;
  }
  s.frames_out += count;
  store_push_pcm(count * 4, s.out);
}

}  // namespace

const RsKernels& rs_kernels_portable() { return PORTABLE_KERNELS; }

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
  _RS_STATE& s = rs_state;
  const int32_t mode = dec_audio_mode >= 0 && dec_audio_mode <= 5 ? dec_audio_mode : 0;
  const int32_t n = rs_quality_table[mode].half_len;
  s.mode = mode;
  s.half_len = n;
  // Output phase p starts at grid distance p - N and ends at N - last_rem,
  // where last_rem = (2N - p) mod 147: (2N - p - last_rem) / 147 + 1 taps.
  s.row_stride = 0;
  for (int32_t p = 0; p < RS_PHASES; ++p) {
    const int32_t last_rem = ((2 * n - p) % RS_GRID_IN + RS_GRID_IN) % RS_GRID_IN;
    const int32_t taps = (2 * n - p - last_rem) / RS_GRID_IN + 1;
    s.phase_taps[p] = taps > 0 ? taps : 0;
    if (s.phase_taps[p] > s.row_stride) s.row_stride = s.phase_taps[p];
  }

  s.tap_first = -(n / RS_GRID_IN);
  s.tap_first_rem = -(n % RS_GRID_IN);
  s.tap_last = n / RS_GRID_IN;
  s.tap_last_rem = n % RS_GRID_IN;
  if (s.ring_written) std::memset(s.ring, 0, sizeof s.ring);
  s.ring_written = false;
  s.window_frames = 0;
  s.fill = 0;
  s.end = 0;
  s.frames_in = 0;
  s.frames_out = 0;
  s.out_limit = INT64_MAX;
}

void rs_push(int32_t byte_count, const int16_t* samples) {
  if (byte_count <= 0 || !samples) return;
  int32_t frames = byte_count / 4;
  rs_state.frames_in += frames;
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
  ring_clear_to_half_end(rs_state.fill);
  rs_filter();
}

void rs_drain() {
  _RS_STATE& s = rs_state;
  if (s.frames_in <= 0) return;
  // Output frame n lies at 160 n on the grid, input frame j at 147 j: the
  // input covers the output frames with 160 n < 147 x input frames.
  const int64_t wanted = (s.frames_in * RS_GRID_IN + RS_GRID_OUT - 1) / RS_GRID_OUT;
  s.out_limit = wanted;
  // Zero input past the end: the open half, then as many halves as the
  // filter's reach beyond the last frame needs (at most one).
  for (int run = 0; run < 3 && s.frames_out < wanted; ++run) {
    ring_clear_to_half_end(s.fill);
    s.fill = s.fill < RS_HALF ? RS_HALF : 0;
    rs_filter();
  }
  s.out_limit = INT64_MAX;
}

void rs_filter() {
  rs_state.end += RS_HALF;
  filter_below(rs_state.end);
}

bool rs_release() {
  _RS_STATE& s = rs_state;
  // Input frames in the ring since rs_init, the completed halves' and those
  // of the open one; past the input's end (a flush or the drain pads with
  // silence) only the input counts, so that nothing follows the drain.
  int64_t limit = s.end + (s.fill & (RS_HALF - 1));
  if (limit > s.frames_in) limit = s.frames_in;
  if (s.half_len <= 0 || s.tap_last >= limit || s.frames_out >= s.out_limit) return false;
  const int64_t before = s.frames_out;
  filter_below(limit);
  return s.frames_out > before;
}
