// Inverse DCTs of the video decoder: four interchangeable 8x8 transforms that
// turn 64 coefficients (raster order, entry 8 * v + u) into 64 sample
// differences in place (ISO/IEC 13818-2 Annex A); the fixed-point transform
// also has forms that write its results straight into a picture.
// Run on the decode session's thread; the floating-point tables are rebuilt
// by m2v_idct_fast_init / m2v_idct_reference_init at every buffer allocation.
#pragma once
#include <cstdint>

// dec_idct_mode 1: 16-bit fixed-point transform (row pass with 32-bit
// multiply-add, column pass in saturating 16-bit lanes); results saturated to
// 16 bits, not clipped.
void m2v_idct_mmx(int16_t* block);
// dec_idct_mode 2: the same fixed-point transform (identical results).
void m2v_idct_sse(int16_t* block);
// The fixed-point transform of a block whose only non-zero coefficient is
// entry 0: the same lane arithmetic with the zero terms left out, giving
// results identical to m2v_idct_mmx for every value of entry 0. Every row of
// the result is constant (the row pass of the other rows sees only their
// rounding terms).
void m2v_idct_fixed_dc(int16_t* block);
// The eight row values of m2v_idct_fixed_dc for coefficient 0 = dc.
void m2v_idct_fixed_dc_rows(int16_t dc, int16_t rows[8]);
// The fixed-point transform (modes 1 and 2) of a block whose rows from
// `rows` (1..8) on hold only zeros; results identical to m2v_idct_mmx.
void m2v_idct_fixed_rows(int16_t* block, int rows);
// dec_idct_mode 3: Chen-Wang flow graph in double precision, rounded half to
// even, limited to -256..255.
void m2v_idct_fast(int16_t* block);
// dec_idct_mode 4: direct matrix products in double precision (the reference
// transform of IEEE Std 1180), rounded half up, limited to -256..255.
void m2v_idct_reference(int16_t* block);

// Builds the double-precision constants and the clip table of m2v_idct_fast.
void m2v_idct_fast_init();
// Builds the 64 basis values c(k, n) of m2v_idct_reference.
void m2v_idct_reference_init();

// Kernel family of the fixed-point transform: filled with the portable
// version, overridden by SSE2 where the processor has it (unless the
// environment sets SYLVO_PORTABLE=1).
//
// The write forms run the transform and write its 64 results straight into
// 8 lines of 8 samples at `dest` (line step `stride`), giving the samples of
// the transform followed by the block writer: `put` writes clip(sat16(128 +
// r)) (intra blocks), `add` writes clip(sat16(d + r)) over the prediction d
// (clip to 0..255). They leave the block's coefficients as they were.
struct M2vIdctKernels {
  void (*fixed)(int16_t* block);  // the fixed-point transform of modes 1 and 2
  // The same transform of a block whose rows from `rows` (1..8) on hold only
  // zeros: those rows skip the row pass (its result for a zero row is a
  // constant), the results are those of `fixed`.
  void (*fixed_rows)(int16_t* block, int rows);
  // fixed_rows followed by the write.
  void (*put_rows)(const int16_t* block, int rows, uint8_t* dest, int32_t stride);
  void (*add_rows)(const int16_t* block, int rows, uint8_t* dest, int32_t stride);
  // m2v_idct_fixed_dc of a block holding only coefficient 0 (`dc`) followed
  // by the write.
  void (*put_dc)(int16_t dc, uint8_t* dest, int32_t stride);
  void (*add_dc)(int16_t dc, uint8_t* dest, int32_t stride);
};
const M2vIdctKernels& m2v_idct_kernels();           // the active table
const M2vIdctKernels& m2v_idct_kernels_portable();  // always the portable table
// The SSE2 table, or null when the processor lacks SSE2 or it is not built.
const M2vIdctKernels* m2v_idct_kernels_sse2();

// Weights of the fixed-point row pass: [row group][coefficient k][output j],
// group 0 for rows 0/4, 1 for rows 1/7, 2 for rows 2/6, 3 for rows 3/5.
extern const int16_t m2v_idct_row_weights[4][8][8];
// Rounding term of each row, added to every row output before the shift.
extern const int32_t m2v_idct_row_round[8];
// Row group of each row.
extern const int m2v_idct_row_group[8];

// Column constants of the fixed-point pass: tan(pi/16), tan(2pi/16) and
// tan(3pi/16) - 1 as fractions of 65536, cos(pi/4) as a fraction of 32768.
enum : int16_t {
  M2V_IDCT_T1 = 13036,
  M2V_IDCT_T2 = 27146,
  M2V_IDCT_T3 = -21746,
  M2V_IDCT_C4 = 23170,
};
