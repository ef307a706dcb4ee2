// Picture queue, PCM FIFO and frame store: where decoded pictures and PCM wait
// between the decoders and the decode session.
// State: the block store_state and the plane pool, touched only by the
// thread that drives the decode session; all cleared by store_clear
// (dec_seek_sector, dec_close) and by dec_open.
#pragma once
#include <cstdint>

#include "engine/decoder/frame.h"

enum : int32_t {
  STORE_QUEUE_SLOTS = 50,     // pictures the queue holds
  STORE_PCM_VALUES = 200000,  // 16-bit values the PCM FIFO holds
};

// --- The store's block (emptied by store_clear) --------------------------------
struct _STORE_STATE {
  _FRAME_INFO queue[STORE_QUEUE_SLOTS];  // slot 0 oldest; empty slots have a null Y
  int32_t queue_count;                   // pictures queued, 0..50
  int16_t pcm[STORE_PCM_VALUES];         // interleaved left/right, oldest first
  int32_t pcm_fill;                      // values in pcm
  int32_t pcm_taken;                     // stereo samples handed out since open/seek
  int32_t pcm_used;                      // the highest fill since the last clear: values past it are 0
  // The picture handed out last (store_pop_frame); its planes stay valid
  // until the next pop or clear.
  _FRAME_INFO current;
  // The previous picture exactly as decoded (Y, Cb, Cr) and the plane sizes
  // it was taken with; null unless the field operation weaves (1 or 2).
  uint8_t* history[3];
  int32_t history_luma, history_chroma;
  // Luma samples per picture: the length the luma filter runs over.
  int32_t luma_size;
  // While a frame picture is decoded into fresh planes in place of a frame
  // store still in use elsewhere: one bit per macroblock address, set as the
  // decoder writes the macroblock (store_note_macroblock); null otherwise.
  uint8_t* written_map;
  // The rate conversion followed ahead of the hand-out: pictures queued
  // since the clear, those of them it will hand out, and whether a gap in
  // the picture numbers has ended the foresight.
  uint32_t foreseen_pictures;
  int32_t foreseen_outputs;
  int32_t foresight_lost;
};
extern _STORE_STATE store_state;

// The names the queue and the FIFO have always had (decoder tests,
// benchmarks and fuzz targets use them).
inline _FRAME_INFO (&store_queue)[STORE_QUEUE_SLOTS] = store_state.queue;
inline int32_t& store_queue_count = store_state.queue_count;
inline int16_t (&store_pcm)[STORE_PCM_VALUES] = store_state.pcm;
inline int32_t& store_pcm_fill = store_state.pcm_fill;
inline int32_t& store_pcm_taken = store_state.pcm_taken;

// Picture planes come from a pool the store owns, as buffers of three planes
// that count their users: queue slots, the picture handed out last, the
// video decoder's frame stores and holds (store_hold_picture). A picture the
// store leaves as it is (no field operation, no luma filter, no subpicture
// track) is queued in the decoder's frame store itself, without a copy; the
// decoder writes into a frame store only while it is its one user
// (store_write_frame_store). Buffers are reused while the geometry stays;
// idle ones are freed by store_clear, the others when their last user lets
// them go.

// Hands one display-order picture (planes Y, Cb, Cr of the coded size) to the
// store. With a stop status (50 or above) the picture is dropped and the
// status kept for the session's loop to act on; a lower status is cleared.
void store_picture(uint8_t* const planes[3], uint32_t picture_number);
// Field operation, luma filter, subpicture and queueing of one picture
// (re-timing the PCM when the queue is nearly full, overflow stop when full).
void store_frame(uint8_t* const planes[3], uint32_t picture_number);
// 1 when the picture of that number, the next to be queued, is one that
// dec_get_frame's conversion to a lower output rate will drop unseen.
int32_t store_will_drop(uint32_t picture_number);
// Queues a picture that was not decoded (one the conversion drops) in the
// given planes, with every step of store_picture that the queue's count and
// the PCM depend on, but without a copy or any change to the planes.
void store_picture_undecoded(uint8_t* const planes[3], uint32_t picture_number);
// store_picture for a frame picture no later picture is predicted from (a B
// picture), decoded into a frame store of the pool that nothing else uses:
// under field interpolation alone (no luma filter, no subpicture track) its
// odd rows are rebuilt in the decoder's own planes, which are then queued
// without a copy. The odd rows it loses are never read again: the next B
// picture decoded over them (or taking the macroblocks it leaves out from
// them) is interpolated from its even rows alone.
void store_picture_in_place(uint8_t* const planes[3], uint32_t picture_number);
// 1 when a B frame picture in these planes has its odd rows rebuilt from
// its even rows by store_picture_in_place: field interpolation alone, and
// the planes a frame store of the pool of the decoder's geometry that
// nothing else uses. The decoder asks before the picture (it then need not
// form the odd rows, m2v_set_even_rows_only), store_picture_in_place after.
int32_t store_rebuilds_odd_rows(uint8_t* const planes[3]);
// Records whether the picture about to be decoded into these planes (a
// frame store of the pool) is coded progressive: the field operation then
// leaves it whole. Planes outside the pool are taken as interlaced.
void store_mark_picture(uint8_t* const planes[3], int32_t progressive);
// Appends byte_count / 2 whole 16-bit values to the PCM FIFO; a block that
// would overfill it is dropped whole. Nothing is taken while dec_audio_on is 0.
void store_push_pcm(int32_t byte_count, const int16_t* samples);
// The block's reset: frees every queued picture, the picture handed out
// last, the pooled planes and the history, forgets which pictures carry a
// subpicture unit (spu_forget_pictures); zeroes the
// block (of the FIFO only the values used since the last clear, so that a
// session without audio never brings the FIFO's pages in).
void store_clear();
// Moves the oldest queued picture into store_state.current (whose planes go
// back to the pool) and copies it to *out; with an empty queue, current is
// emptied and copied.
void store_pop_frame(_FRAME_INFO* out);
// Hands every queued picture's planes back to the pool and empties the queue
// (callers that read the queued pictures themselves).
void store_discard_queue();
// Takes 2 x samples PCM values from the FIFO into out (silence where it holds
// fewer) and counts the samples as handed out; the values taken.
int32_t store_take_pcm(int16_t* out, int32_t samples);
// Burns the current subpicture into every queued picture whose time lies in
// its window (a unit arrives after the video of its first pictures).
void store_overlay_queued();
// Pictures whose planes the pool owns now (idle, queued, handed out, held or
// the decoder's frame stores).
int32_t store_pool_pictures();
// For tests only: the n-th request for a picture's planes from now (queued
// pictures and the decoder's frame stores alike) fails as if memory had run
// out; 0 makes none fail.
void store_fail_picture_request(int32_t n);
// Keeps the planes of a picture handed out (named by its luma plane) from
// being reused or freed until store_release_picture, also past the next
// hand-out, a seek or a close. 1 when held; 0 when the planes are not the
// store's (nothing to hold). The holder only reads them.
int32_t store_hold_picture(const uint8_t* y);
void store_release_picture(const uint8_t* y);

// --- The video decoder's frame stores ----------------------------------------------
// A frame store (three planes of the decoder's geometry) from the pool; 1 on
// success, 0 (planes null) when memory runs out.
int32_t store_new_frame_store(uint8_t* planes[3]);
// Gives a frame store back (planes not from the pool are freed); the planes
// are null afterwards.
void store_free_frame_store(uint8_t* planes[3]);
// Called before the decoder writes a picture into a frame store: when a
// queued, handed-out or held picture still uses its planes, the store gets
// fresh ones. A field gets a copy of the old planes (the other field's rows
// stay); a frame picture (frame_picture 1) gets the old planes' macroblocks
// that it leaves out copied in by store_finish_frame_store, so that the
// result is what decoding over the old planes gives.
void store_write_frame_store(uint8_t* planes[3], int32_t frame_picture);
// After the picture data: completes a frame picture decoded into fresh
// planes (nothing to do otherwise).
void store_finish_frame_store();
// Marks a macroblock of the picture being decoded as written.
inline void store_note_macroblock(int32_t address) {
  if (store_state.written_map != nullptr) store_state.written_map[address >> 3] |= uint8_t(1u << (address & 7));
}
// Luma gain / offset filter over store_state.luma_size samples, source to
// destination (the same buffer or apart; 4 spare bytes after the destination
// are not written).
void store_luma_filter(const uint8_t* source, uint8_t* destination);
// Rebuilds every odd row of a plane of width bytes and 2 x row_pairs rows as
// the truncating average of its neighbours; the last row copies the one above.
void store_interpolate_field(uint8_t* plane, int32_t width, int32_t row_pairs);

// Burns the current subpicture into a stored picture when its display window
// covers the picture's subtitle time (both ends included): the time the
// picture is shown (ps_picture_subtitle_time).
// Does nothing without subpicture planes of the picture's size or without a
// selected track.
void store_overlay_subpicture(uint8_t* y, uint8_t* cb, uint8_t* cr, uint32_t picture_number);

// --- Kernel family of the luma filter and the field interpolation ------------------
struct StoreKernels {
  // destination[i] = sat8(sat16(((source[i] * gain + 64) & 0xFFFF) >> 7) + offset))
  void (*luma)(const uint8_t* source, uint8_t* destination, int32_t count, int16_t gain, int16_t offset);
  // destination[i] = (above[i] + below[i]) >> 1; the destination is apart
  // from both rows (the SIMD kernels may write a sample twice).
  void (*average_rows)(uint8_t* destination, const uint8_t* above, const uint8_t* below, int32_t count);
  // One row pair of the field interpolation from one read of its rows:
  // even[i] = above[i], odd[i] = (above[i] + below[i]) >> 1; the outputs are
  // apart from the inputs.
  void (*interpolate_rows)(uint8_t* even, uint8_t* odd, const uint8_t* above, const uint8_t* below, int32_t count);
};
const StoreKernels& store_kernels();
const StoreKernels& store_kernels_portable();
const StoreKernels* store_kernels_sse2();  // null without SSE2
