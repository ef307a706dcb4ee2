// MPEG-1 / MPEG-2 video decoder (ISO/IEC 11172-2, ISO/IEC 13818-2): header
// state, picture geometry, frame stores and block store, and the entry points
// of the header parser (m2v_headers.cpp), the picture / slice / macroblock
// layer (m2v_slice.cpp) and the coefficient block decoders (m2v_block.cpp).
//
// `m2v_state` is engine-global (one decode session at a time) and touched only
// by the thread that drives the session. The header fields live as long as
// the program; the session (or a test) clears `mpeg2` and `dec_status` before
// it reads a stream, `dec_alloc_buffers` sets the geometry and the frame
// stores up and `m2v_free_buffers` releases them.
#pragma once
#include <cstdint>

#include "engine/decoder/bitreader.h"
#include "engine/decoder/session.h"

// Block buffers of the block store: enough for 4:2:0 (6) and 4:2:2 (8).
// 4:4:4 (12 blocks) is refused when the buffers are set up.
constexpr int32_t M2V_MAX_BLOCKS = 8;
// block_rows value of a block whose shape the block decoder does not know.
constexpr uint8_t M2V_SHAPE_UNKNOWN = 9;

// Stop status set when a later sequence header changes the picture geometry
// or the chroma format.
constexpr int32_t M2V_STATUS_NEW_FORMAT = DEC_STATUS_NEW_FORMAT;

// picture_coding_type values.
enum : int32_t { M2V_I_TYPE = 1, M2V_P_TYPE = 2, M2V_B_TYPE = 3, M2V_D_TYPE = 4 };
// picture_structure values.
enum : int32_t { M2V_TOP_FIELD = 1, M2V_BOTTOM_FIELD = 2, M2V_FRAME_PICTURE = 3 };
// macroblock_type bits.
enum : int32_t {
  M2V_MB_INTRA = 1,
  M2V_MB_PATTERN = 2,
  M2V_MB_BACKWARD = 4,
  M2V_MB_FORWARD = 8,
  M2V_MB_QUANT = 16,
};
// motion_type values (frame_motion_type in frame pictures, field_motion_type
// in field pictures).
enum : int32_t { M2V_MC_FIELD = 1, M2V_MC_FRAME = 2, M2V_MC_16X8 = 2, M2V_MC_DMV = 3 };

struct _M2V_STATE {
  // --- Sequence header and its extensions --------------------------------------
  int32_t horizontal_size;           // picture width in samples (extension in bits 12-13)
  int32_t vertical_size;             // picture height in lines (extension in bits 12-13)
  int32_t aspect_ratio_information;  // kept, not used by the decoder
  int32_t frame_rate_code;           // index of the frame-rate table
  float frame_rate;                  // frames per second
  int32_t mpeg2;                     // 1 once a sequence extension was read
  int32_t progressive_sequence;      // sequence extension
  int32_t chroma_format;             // 1 4:2:0, 2 4:2:2, 3 4:4:4
  int32_t matrix_coefficients;       // sequence display extension, kept, not used
  // Quantiser matrices, 64 entries in raster order.
  int32_t intra_quantiser_matrix[64];
  int32_t non_intra_quantiser_matrix[64];
  int32_t chroma_intra_quantiser_matrix[64];
  int32_t chroma_non_intra_quantiser_matrix[64];
  // The four load_..._quantiser_matrix bits last read.
  int32_t load_intra_quantiser_matrix;
  int32_t load_non_intra_quantiser_matrix;
  int32_t load_chroma_intra_quantiser_matrix;
  int32_t load_chroma_non_intra_quantiser_matrix;

  // --- Picture header and picture coding extension -------------------------------
  int32_t temporal_reference;        // kept, not used for ordering
  int32_t picture_coding_type;       // 1 I, 2 P, 3 B, 4 D
  int32_t full_pel_forward_vector;   // MPEG-1 vector format
  int32_t forward_f_code;            // MPEG-1 vector format
  int32_t full_pel_backward_vector;  // MPEG-1 vector format
  int32_t backward_f_code;           // MPEG-1 vector format
  int32_t f_code[2][2];              // [0] forward, [1] backward; [.][0] horizontal, [.][1] vertical
  int32_t intra_dc_precision;        // 0..3 (8 to 11 bits)
  int32_t picture_structure;         // 1 top field, 2 bottom field, 3 frame
  int32_t top_field_first;
  int32_t frame_pred_frame_dct;
  int32_t concealment_motion_vectors;
  int32_t q_scale_type;
  int32_t intra_vlc_format;
  int32_t alternate_scan;
  int32_t repeat_first_field;
  int32_t progressive_frame;

  // --- Slice and macroblock --------------------------------------------------------
  int32_t quantiser_scale;  // current quantiser scale (not the code)
  // How the slices of the picture data being decoded (a frame, or one field)
  // covered it: the address after the latest slice's last macroblock, and 1
  // once a slice was damaged, began anywhere but there, or lay outside the
  // picture. A whole picture ends with slices_end at its macroblock count.
  int32_t slices_end;
  int32_t slices_broken;
  // The macroblock row of the picture being decoded whose lines were last
  // fetched into the cache (-1: none yet; set back at every picture's slices).
  int32_t prefetched_row;

  // --- Picture geometry (set by dec_alloc_buffers) ----------------------------------
  int32_t mb_width;       // macroblocks per row
  int32_t mb_height;      // macroblock rows of a frame
  int32_t coded_width;    // 16 x mb_width: luma line length of a frame store
  int32_t coded_height;   // 16 x mb_height: luma lines of a frame store
  int32_t chroma_width;   // chroma line length (coded_width / 2 for 4:2:0 and 4:2:2)
  int32_t chroma_height;  // chroma lines (coded_height / 2 for 4:2:0)
  int32_t block_count;    // blocks per macroblock: 6 (4:2:0) or 8 (4:2:2)

  // --- Frame stores: three planes each (Y, Cb, Cr), line length = plane width ----
  uint8_t* backward_reference_frame[3];  // newest I/P picture
  uint8_t* forward_reference_frame[3];   // the I/P picture before it
  uint8_t* auxiliary_frame[3];           // B pictures
  uint8_t* current_frame[3];             // where the picture being decoded goes; one line
                                         // down for a bottom field
  int32_t second_field;                  // 1 while the second field of a field pair is due
  int32_t pictures_decoded;              // frames / field pairs decoded since the open or seek

  // --- Block store -------------------------------------------------------------
  // block_count blocks of 64 coefficients in raster order (8 x v + u).
  alignas(64) int16_t block[M2V_MAX_BLOCKS][64];
  // What the block decoders know of the store, so that neither the clear nor
  // the transform has to read every block of every macroblock. Bit b of
  // blocks_written: block b may hold non-zero values (a block decoder or the
  // transform wrote it since the last clear). While block_shapes_known is 1
  // an unwritten block is zero, and the rows of written block b from
  // block_rows[b] on hold only zeros (0: the whole block; or
  // M2V_SHAPE_UNKNOWN: read the coefficients). block_rows[b] may exceed the
  // rows holding non-zero values (the transform's forms give the same
  // results either way) but is 4 or less exactly when every row stored to
  // is among the first four. block_dc[b] is 1 when coefficient 0 is the
  // only one that may be non-zero. m2v_clear_blocks sets
  // every bit and clears block_shapes_known, since the blocks may then be
  // filled by hand.
  uint32_t blocks_written;
  int32_t block_shapes_known;
  uint8_t block_rows[M2V_MAX_BLOCKS];
  uint8_t block_dc[M2V_MAX_BLOCKS];
};

extern _M2V_STATE m2v_state;

// Constant tables (m2v_tables.cpp; each equals the table of ISO/IEC 13818-2).
extern const double m2v_frame_rate_table[16];             // by frame_rate_code; reserved codes 0 or -1
extern const int32_t m2v_default_intra_matrix[64];        // raster order
extern const uint8_t m2v_scan[2][64];                     // [alternate_scan][scan position] -> raster index
extern const uint8_t m2v_non_linear_quantiser_scale[32];  // Table 7-6

// --- Buffers (decode session set-up) ------------------------------------------------
// Sets the MPEG-1 header values for a stream without sequence extension,
// computes the geometry and allocates the three frame stores; builds the
// coefficient table. 1 on success; 0 when the header describes a stream this
// decoder cannot decode (reserved frame rate, zero size, chroma format other
// than 4:2:0 / 4:2:2) or memory runs out: the caller shows message 4.
int32_t dec_alloc_buffers();
// Frees the frame stores (safe to call twice).
void m2v_free_buffers();

// --- Headers (m2v_headers.cpp) ----------------------------------------------------
// All read through the bit reader; start codes already consumed where said.
int32_t m2v_next_picture_header();  // 1 with a picture header (and its extensions) parsed
// Sequence header after 0x000001B3, then its extensions. 1 when the stream is
// one the decoder supports (see dec_alloc_buffers); 0 otherwise. When frame
// stores exist and the geometry or chroma format changes it sets
// M2V_STATUS_NEW_FORMAT.
int32_t m2v_sequence_header();
void m2v_gop_header();       // after 0x000001B8
void m2v_picture_header();   // after 0x00000100
int32_t m2v_slice_header();  // after a slice start code: slice_vertical_position_extension
int32_t m2v_extensions();    // extension / user data loop: the start code that ended it (unread)
void m2v_sequence_extension();
void m2v_sequence_display_extension();
void m2v_quant_matrix_extension();
void m2v_rights_extension();
void m2v_picture_display_extension();
void m2v_picture_coding_extension();
int32_t m2v_skip_extra_information();  // bytes dropped
// 1 when the current header fields describe a stream the decoder supports.
int32_t m2v_sequence_supported();

// --- Picture, slice, macroblock (m2v_slice.cpp) -------------------------------------
// Decodes the picture whose header was just parsed and hands the picture due
// for display to store_picture. Reserved picture types and structures, and
// field pictures the stores cannot hold, are skipped with dec_status 10; a
// status below 50 left by the previous picture is cleared first.
void m2v_decode_picture();
void m2v_select_frame_stores();
void m2v_picture_data();
// One slice: -1 when the picture is complete or no slice follows, 0 when the
// next slice is to be read.
int32_t m2v_slice(int32_t macroblock_count);
// 1 with a slice header read; 0 for a damaged slice header (the caller goes
// on at the next slice); -1 when no slice follows (a start code of another
// kind is left unread for the picture header search, with dec_status 10).
int32_t m2v_slice_start(int32_t* macroblock_address, int32_t* increment, int32_t dc_dct_pred[3], int32_t PMV[2][2][2]);
int32_t m2v_macroblock(int32_t* macroblock_type, int32_t* motion_type, int32_t* dct_type, int32_t PMV[2][2][2],
                       int32_t dc_dct_pred[3], int32_t motion_vertical_field_select[2][2], int32_t dmvector[2]);
void m2v_macroblock_modes(int32_t* macroblock_type, int32_t* motion_type, int32_t* motion_vector_count,
                          int32_t* mv_format, int32_t* dmv, int32_t* mvscale, int32_t* dct_type);
void m2v_skipped_macroblock(int32_t dc_dct_pred[3], int32_t PMV[2][2][2], int32_t* motion_type,
                            int32_t motion_vertical_field_select[2][2], int32_t* macroblock_type);
int32_t m2v_macroblock_type();
int32_t m2v_coded_block_pattern();
int32_t m2v_address_increment();
void m2v_motion_vectors(int32_t PMV[2][2][2], int32_t dmvector[2], int32_t motion_vertical_field_select[2][2],
                        int32_t s, int32_t motion_vector_count, int32_t mv_format, int32_t h_r_size, int32_t v_r_size,
                        int32_t dmv, int32_t mvscale);
void m2v_motion_vector(int32_t* PMV, int32_t dmvector[2], int32_t h_r_size, int32_t v_r_size, int32_t dmv,
                       int32_t mvscale, int32_t full_pel_vector);
void m2v_decode_motion_vector(int32_t* pred, int32_t r_size, int32_t motion_code, int32_t motion_residual,
                              int32_t full_pel_vector);
int32_t m2v_motion_code();
int32_t m2v_dmvector();

// --- Coefficient blocks (m2v_block.cpp) ----------------------------------------------
void m2v_init_coef_table();
void m2v_intra_block_mpeg1(int32_t b, int32_t dc_dct_pred[3]);
void m2v_inter_block_mpeg1(int32_t b);
void m2v_intra_block_mpeg2(int32_t b, int32_t dc_dct_pred[3]);
void m2v_inter_block_mpeg2(int32_t b);
// The coded blocks of one macroblock: block b when bit block_count - 1 - b
// of cbp is set, each as the block decoder of the stream and macroblock
// kind would read it; stops after the block that sets dec_status. The same
// results as calling those decoders in turn, with the bit window kept in
// registers from one block to the next. Every block decoder records the
// blocks it wrote and their shapes (see blocks_written).
void m2v_coded_blocks(int32_t cbp, int32_t intra, int32_t dc_dct_pred[3]);
int32_t m2v_dc_size_luma();
int32_t m2v_dc_size_chroma();
// Zeroes the blocks written since the last clear and marks the shapes of the
// (now empty) block store known: what the macroblock layer calls before the
// blocks of each macroblock.
void m2v_clear_written_blocks();

// --- Called here, defined by motion compensation (m2v_motion.cpp) ------------------
// Forms the prediction of one macroblock, transforms its block_count blocks
// and writes them into current_frame. The vectors arrive as decoded (within
// the f_code range, not limited to the picture): the prediction confines the
// reference samples it reads to the planes of the reference store.
void m2v_reconstruct(int32_t macroblock_address, int32_t macroblock_type, int32_t motion_type, int32_t PMV[2][2][2],
                     int32_t motion_vertical_field_select[2][2], int32_t dmvector[2], int32_t dct_type);
// Zeroes the first count blocks of the block store for blocks filled by hand:
// every block counts as written and the shapes as unknown afterwards (the
// decoder itself clears with m2v_clear_written_blocks).
void m2v_clear_blocks(int32_t count);
