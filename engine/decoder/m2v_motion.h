// Motion compensation and macroblock reconstruction (ISO/IEC 13818-2 clause
// 7.6): the prediction from the reference pictures, the inverse DCT of the
// macroblock's blocks and the block writer into current_frame.
// Engine-global, run on the decode session's thread (one macroblock at a
// time); reads m2v_state. m2v_reconstruct and m2v_clear_blocks are declared
// with the decoder in m2v.h.
#pragma once
#include <cstdint>

#include "engine/decoder/m2v.h"

// One prediction request: h lines of 16 luma samples (and the matching
// chroma) from a reference store into current_frame.
struct _M2V_PREDICTION {
  uint8_t* const* source;       // reference store: Y, Cb, Cr
  int32_t source_field;         // 1: start one line down in the source (bottom field)
  uint8_t* const* destination;  // current_frame
  int32_t destination_field;    // 1: start one line down in the destination
  int32_t lx;                   // distance of the lines the vertical component counts (W or 2W)
  int32_t lx2;                  // distance between two predicted lines (W or 2W)
  int32_t h;                    // predicted lines (16 or 8)
  int32_t x, y;                 // position in samples and in lines of its own addressing
  int32_t dx, dy;               // vector in half samples
  int32_t average;              // 1: average with what the destination holds
};

// All predictions of one macroblock at (x, y) (y in lines of the picture
// being decoded), with the rounding-up kernels (used with dec_idct_mode 2)
// or the exact kernels (modes 1, 3, 4). Sets dec_status 5 for a motion_type
// the picture structure does not allow. The result is not used (0).
int32_t m2v_form_predictions(int32_t x, int32_t y, int32_t macroblock_type, int32_t motion_type, int32_t PMV[2][2][2],
                             int32_t motion_vertical_field_select[2][2], int32_t dmvector[2]);
int32_t m2v_form_predictions_mmx(int32_t x, int32_t y, int32_t macroblock_type, int32_t motion_type,
                                 int32_t PMV[2][2][2], int32_t motion_vertical_field_select[2][2], int32_t dmvector[2]);
// One request: luma, then Cb, then Cr. Reference samples are read only from
// inside the source planes: a vector reaching beyond them is confined to the
// nearest position inside.
void m2v_form_prediction(const _M2V_PREDICTION& request);
void m2v_form_prediction_mmx(const _M2V_PREDICTION& request);
// Dual-prime vectors DMV[2][2] from dmvector and the (field) vector mvx, mvy.
void m2v_dual_prime_vectors(int32_t DMV[2][2], const int32_t dmvector[2], int32_t mvx, int32_t mvy);
// While on (1), the macroblocks of the frame picture being decoded are
// formed on their even rows: predictions run for the top-field lines alone
// and field-DCT blocks of the bottom field are left out; the odd rows keep
// whatever they held. For a B frame picture whose odd rows the store
// rebuilds from its even rows (store_rebuilds_odd_rows), which nothing
// reads before that. Off after every picture.
void m2v_set_even_rows_only(int32_t on);
// Writes the first count blocks of the block store into current_frame at
// macroblock (x, y): added to the prediction with clipping (add 1) or as
// intra samples 128 + coefficient (add 0).
void m2v_add_blocks(int32_t count, int32_t x, int32_t y, int32_t dct_type, int32_t add);

// --- Kernel family ----------------------------------------------------------
// A prediction kernel: h lines of 8 or 16 samples, destination and source
// advancing by lx2 per line; the vertical neighbour of a source sample is lx
// further on. Case = 2 x horizontal half + vertical half + 4 x average.
using M2vPredictKernel = void (*)(uint8_t* destination, const uint8_t* source, int32_t lx, int32_t lx2, int32_t h);
// A block writer kernel: 8 lines of 8 samples at destination, line step stride.
using M2vBlockKernel = void (*)(uint8_t* destination, int32_t stride, const int16_t* block);

struct M2vMotionKernels {
  // [0] 16 samples wide, [1] 8 wide; [case 0..7]. round_up averages with
  // (a + b + 1) >> 1 at every step; exact forms the standard's averages in
  // 16-bit lanes.
  M2vPredictKernel round_up[2][8];
  M2vPredictKernel exact[2][8];
  M2vBlockKernel add_block;  // clip(sat16(d + c)) to 0..255
  M2vBlockKernel put_block;  // clip(128 + c) to 0..255
};
const M2vMotionKernels& m2v_motion_kernels();
const M2vMotionKernels& m2v_motion_kernels_portable();
const M2vMotionKernels* m2v_motion_kernels_sse2();  // null without SSE2
