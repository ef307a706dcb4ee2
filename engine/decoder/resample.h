// 48,000 to 44,100 Hz resampler: a polyphase Kaiser-windowed sinc low-pass on
// the common 7,056,000 Hz grid (input frame j at 147 j, output frame n at
// 160 n), in double precision, filtering in halves of 16,384 input frames
// and handing each run's output to the PCM FIFO (store_push_pcm).
//
// All state is the block rs_state (one session at a time), touched only by
// the thread that drives the decode session; rs_init resets it.
#pragma once
#include <cstdint>

#include "engine/decoder/session.h"

// The audio mode of the decode session (dec_audio_mode: 0 and 5 route 48 kHz
// PCM straight to the PCM FIFO; 1, the default, to 4 resample it with rising
// filter quality) is defined with the session (session.h).

// One quality row: half-length N in grid steps and cut-off in Hz.
struct RsQuality {
  int32_t half_len;
  int32_t cutoff;
};

enum : int32_t {
  RS_GRID_IN = 147,       // grid steps per input frame
  RS_GRID_OUT = 160,      // grid steps per output frame
  RS_HALF = 16384,        // input frames per filter run
  RS_RING = 2 * RS_HALF,  // ring of two halves
  RS_OUT_FRAMES = 32768,  // room of the output block of one run
};

// Rows indexed by dec_audio_mode (0..5); modes 0 and 5 are never fed.
extern const RsQuality rs_quality_table[6];

enum : int32_t {
  RS_PHASES = RS_GRID_IN,  // output phases: 160 n mod 147 takes every value
  RS_ROW = 448,            // room of one phase's coefficient row (at most 446 taps)
  RS_BATCH = 8,            // output frames the SSE2 kernel sums side by side
  // Output frames a kernel call sums at most: two rounds of the phases.
  // Frame i and frame i + 147 of a call share their phase (their taps and
  // their row) and lie exactly 160 input frames apart, so the filter works
  // out only the first round.
  RS_GROUP = 2 * RS_PHASES,
  RS_PHASE_SPAN = RS_GRID_OUT,  // input frames between two output frames of one phase
  RS_WINDOW = 2048,             // input frames the filter reads as doubles at a time
};

// --- The resampler's block (rs_init resets it) -----------------------------------
// The large arrays are touched only once audio is resampled: a session
// without audio (or with PCM kept at its rate) leaves their pages untouched.
struct _RS_STATE {
  int32_t half_len;  // N of the current mode
  int32_t mode;      // the audio mode rs_init saw (0..5)
  int32_t fill;      // ring position of the next frame to write
  // Counters grow for the life of the stream, so they are 64-bit: at 48 kHz a
  // 32-bit frame count would wrap after about 12 hours.
  int64_t end;            // input frames released to the filter
  int64_t tap_first;      // first input frame of the next output frame
  int32_t tap_first_rem;  // -146..0: (160 n - N) / 147 = first + rem / 147
  int64_t tap_last;       // last input frame of the next output frame
  int32_t tap_last_rem;   // 0..146: (160 n + N) / 147 = last + rem / 147
  int64_t frames_in;      // input frames pushed since rs_init
  int64_t frames_out;     // output frames handed on since rs_init
  int64_t out_limit;      // output frames a run may still produce (the drain stops at the input's end)
  // Frames have been written to the ring since it was last cleared (a clean
  // ring is all silence and needs no clearing).
  bool ring_written;
  // 1 + the mode phase_coef was built for; 0: none yet. The table is built
  // by the first filter run that needs it and kept while the mode stays.
  int32_t filter_built;
  // Input frames window_first .. window_first + window_frames - 1 as doubles
  // in window (positions from 0); emptied at the start of every filter run.
  int64_t window_first;
  int32_t window_frames;
  // The filter h[k], k = grid distance 0..N, by output phase
  // p = -tap_first_rem: row p, at phase_coef + p * row_stride, holds
  // h[|147 t - N + p|] for the taps t = 0..phase_taps[p]-1 of an output frame
  // of that phase, in the order they are summed. Rows are as long as the
  // mode's longest, so the table of the default mode stays small.
  int32_t phase_taps[RS_PHASES];
  int32_t row_stride;
  alignas(16) double phase_coef[RS_PHASES * RS_ROW];
  alignas(16) double window[RS_WINDOW][2];
  // Input frame j (left, right) at position j mod 32,768, as it came.
  alignas(16) int16_t ring[RS_RING][2];
  int16_t out[RS_OUT_FRAMES * 2];  // output of the last filter run
};
extern _RS_STATE rs_state;

// The names the block's fields have always had (tests, benchmarks and fuzz
// targets of the resampler use them).
inline int32_t& rs_half_len = rs_state.half_len;
inline int32_t& rs_fill = rs_state.fill;
inline int64_t& rs_end = rs_state.end;
inline int64_t& rs_tap_first = rs_state.tap_first;
inline int32_t& rs_tap_first_rem = rs_state.tap_first_rem;
inline int64_t& rs_tap_last = rs_state.tap_last;
inline int32_t& rs_tap_last_rem = rs_state.tap_last_rem;
inline int64_t& rs_frames_in = rs_state.frames_in;
inline int64_t& rs_frames_out = rs_state.frames_out;

// Kernel family of the filter: sums of taps over input frames held as
// doubles at positions pos .. pos + taps - 1 of an array (the filter hands
// its window), each weighted by its row entry, left and right, in tap order
// from a sum of 0.0. The SSE2 family runs several output frames side by
// side. Every sum keeps its order, so both families give the same doubles.
struct RsKernels {
  // count (1..RS_GROUP) output frames at once: out[i] = (left, right) of frame i.
  void (*dot)(const double (*ring)[2], const int32_t* pos, const double* const* row, const int32_t* taps, int32_t count,
              double (*out)[2]);
  // The sums of count frames as 16-bit samples, left first: clamped to
  // -32768..32767 and rounded to the nearest integer, half to even.
  void (*pcm)(const double (*sums)[2], int32_t count, int16_t* out);
};
const RsKernels& rs_kernels_portable();
// Null where SSE2 is not available.
const RsKernels* rs_kernels_sse2();

// The block's reset: takes the filter of dec_audio_mode (built by the first
// filter run that needs it), silences the ring and resets every position.
void rs_init();
// Appends byte_count / 4 interleaved stereo frames (left first). Blocks of
// any length are taken; they are fed in pieces of at most one half.
void rs_push(int32_t byte_count, const int16_t* samples);
// Pads the open half with silence and filters it (rs_init follows).
void rs_flush();
// At the end of the input: runs the held frames through the filter with
// zero input past the end and hands on the output up to the input's end, so
// that the output holds input x 147 / 160 frames (rounded up) since rs_init.
void rs_drain();
// Filters everything the newly completed half makes computable and hands
// the output to store_push_pcm in one call.
void rs_filter();
// Filters, ahead of the half's end, the output frames whose taps the input
// so far already holds, and hands them to store_push_pcm in one call; true
// when it handed any on. Every output frame is the same, only earlier: the
// session asks for it when the PCM FIFO runs short, so that it need not
// decode pictures ahead (and keep them queued) until a whole half of
// input has come in.
bool rs_release();
// Modified Bessel function of the first kind, order 0 (power series).
double rs_bessel_i0(double x);
