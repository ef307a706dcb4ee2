// Picture queue, PCM FIFO and frame store: where decoded pictures and PCM wait
// between the decoders and the decode session.
// Globals: touched only by the thread that drives the decode session; all
// cleared by store_clear (dec_seek_sector, dec_close) and by dec_open.
#pragma once
#include <cstdint>

#include "engine/decoder/frame.h"

enum : int32_t {
  STORE_QUEUE_SLOTS = 50,     // pictures the queue holds
  STORE_PCM_VALUES = 200000,  // 16-bit values the PCM FIFO holds
};

// --- The store's block (zeroed together by store_clear) -----------------------
extern _FRAME_INFO store_queue[STORE_QUEUE_SLOTS];  // slot 0 oldest; empty slots have a null Y
extern int32_t store_queue_count;                   // pictures queued, 0..50
extern int16_t store_pcm[STORE_PCM_VALUES];         // interleaved left/right, oldest first
extern int32_t store_pcm_fill;                      // values in store_pcm
extern int32_t store_pcm_taken;                     // stereo samples handed out since open/seek

// --- Kept apart from the block ---------------------------------------------------
// The previous picture exactly as decoded (Y, Cb, Cr); null while the field
// operation is 0.
extern uint8_t* store_history[3];

// Hands one display-order picture (planes Y, Cb, Cr of the coded size) to the
// store. With a stop status (50 or above) the picture is dropped and the
// status kept for the session's loop to act on; a lower status is cleared.
void store_picture(uint8_t* const planes[3], uint32_t picture_number);
// Field operation, luma filter, subpicture and queueing of one picture
// (re-timing the PCM when the queue is nearly full, overflow stop when full).
void store_frame(uint8_t* const planes[3], uint32_t picture_number);
// Appends byte_count / 2 whole 16-bit values to the PCM FIFO; a block that
// would overfill it is dropped whole. Nothing is taken while dec_audio_on is 0.
void store_push_pcm(int32_t byte_count, const int16_t* samples);
// Frees every queued picture, the subpicture planes and the history; zeroes
// the block.
void store_clear();
// Luma gain / offset filter over store_luma_size samples, source to
// destination (the destination may have 4 spare bytes; none are written).
void store_luma_filter(const uint8_t* source, uint8_t* destination);
// Rebuilds every odd row of a plane of width bytes and 2 x row_pairs rows as
// the truncating average of its neighbours; the last row copies the one above.
void store_interpolate_field(uint8_t* plane, int32_t width, int32_t row_pairs);

// Burns the current subpicture into a stored picture when its display window
// covers the picture's subtitle time (both ends included): cell time base +
// ArmVideoPts / 1000 + (picture_number - ArmPicture + 1) / dec_source_fps.
// Does nothing without subpicture planes of the picture's size or without a
// selected track.
void store_overlay_subpicture(uint8_t* y, uint8_t* cb, uint8_t* cr, uint32_t picture_number);

// --- Kernel family of the luma filter and the field interpolation ------------------
struct StoreKernels {
  // destination[i] = sat8(sat16(((source[i] * gain + 64) & 0xFFFF) >> 7) + offset))
  void (*luma)(const uint8_t* source, uint8_t* destination, int32_t count, int16_t gain, int16_t offset);
  // destination[i] = (above[i] + below[i]) >> 1
  void (*average_rows)(uint8_t* destination, const uint8_t* above, const uint8_t* below, int32_t count);
};
const StoreKernels& store_kernels();
const StoreKernels& store_kernels_portable();
const StoreKernels* store_kernels_sse2();  // null without SSE2
