// Picture, slice and macroblock layer of the video decoder (ISO/IEC 13818-2
// clauses 6.2.4 to 6.2.5 and 7.6.3; ISO/IEC 11172-2 clause 2.4.2.7 for
// MPEG-1). Parses the macroblocks, rebuilds the motion vectors, has the block
// decoders fill the block store and m2v_reconstruct write the macroblock, and
// hands finished pictures in display order to the picture store.
#include <array>
#include <utility>

#include "engine/decoder/demux.h"
#include "engine/decoder/m2v.h"
#include "engine/decoder/m2v_motion.h"
#include "engine/decoder/m2v_tables.h"
#include "engine/decoder/store.h"
#include "engine/start_codes.h"

namespace {

// Marks damage inside the picture without hiding a stop status.
inline void damage(int32_t status) {
  if (dec_status < DEC_STATUS_STOP) dec_status = status;
}

// Motion vector formats (frame_motion_type / field_motion_type decide).
constexpr int32_t MV_FORMAT_FIELD = 0;
constexpr int32_t MV_FORMAT_FRAME = 1;

// An address increment this large only comes from damaged data; stopping
// there keeps the sums far from overflow.
constexpr int32_t MAX_INCREMENT = 1 << 20;

int32_t quantiser_scale_for(int32_t code) {
  const _M2V_STATE& s = m2v_state;
  if (!s.mpeg2) return code;
  return s.q_scale_type ? m2v_non_linear_quantiser_scale[code & 31] : 2 * code;
}

// f_code values a vector of the picture may use (clause 6.3.10: 1 to 9).
inline bool f_code_usable(int32_t f) { return f >= 1 && f <= 9; }

// Picture headers that cannot be decoded: reserved picture types, the
// reserved picture_structure 0 of MPEG-2, field pictures the frame store
// geometry cannot hold.
bool picture_decodable() {
  const _M2V_STATE& s = m2v_state;
  if (s.picture_coding_type < M2V_I_TYPE || s.picture_coding_type > M2V_D_TYPE) return false;
  if (s.picture_structure < M2V_TOP_FIELD || s.picture_structure > M2V_FRAME_PICTURE) return false;
  // A field holds half the macroblock rows of the frame: with an odd row
  // count (progressive sequences, where field pictures are not allowed) its
  // last row would lie below the frame store.
  if (s.picture_structure != M2V_FRAME_PICTURE && (s.mb_height & 1)) return false;
  return s.backward_reference_frame[0] != nullptr;
}

// Motion codes of up to 8 bits with their sign bit (motion_code -7..7, the
// codes of nearly every vector) by the window's top 8 bits: the signed
// motion_code and the bits it takes with the sign. Length 0: a longer or
// invalid code, left to m2v_motion_code. Built from the code table.
struct MotionCodeEntry {
  int8_t code;
  uint8_t length;
};
const std::array<MotionCodeEntry, 256> kMotionCodes = [] {
  std::array<MotionCodeEntry, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t window = i << 24;
    if (window >= 0x80000000) {
      table[i] = {0, 1};
      continue;
    }
    const M2vVlc e = window >= 0x10000000 ? m2v_motion_short[window >> 28] : m2v_motion_long[window >> 21];
    if (e.length == 0 || e.length + 1 > 8) continue;
    const bool negative = (window >> (31 - e.length)) & 1;
    table[i] = {int8_t(negative ? -e.value : e.value), uint8_t(e.length + 1)};
  }
  return table;
}();

// The new prediction from motion_code and motion_residual (m2v_decode_motion_vector).
[[gnu::always_inline]] inline void decode_motion_vector(int32_t* pred, int32_t r_size, int32_t motion_code,
                                                        int32_t motion_residual, int32_t full_pel_vector) {
  int32_t p = *pred;
  if (full_pel_vector) p >>= 1;
  const int32_t lim = 16 << r_size;
  const int32_t magnitude = motion_code < 0 ? -motion_code : motion_code;
  const int32_t step = ((magnitude - (magnitude != 0)) << r_size) + motion_residual + 1;
  // Each direction wraps only on its own side, as the standard's steps do:
  // a prediction already outside the range (a field vector doubled for a
  // frame vector) is not folded back by a step toward it.
  const int32_t up = p + step, down = p - step;
  const int32_t after_up = up >= lim ? up - 2 * lim : up;
  const int32_t after_down = down < -lim ? down + 2 * lim : down;
  // Chosen with masks: the sign of motion codes follows no pattern a branch
  // predictor could learn.
  const int32_t is_up = -int32_t(motion_code > 0), is_down = -int32_t(motion_code < 0);
  p = (after_up & is_up) | (after_down & is_down) | (p & ~(is_up | is_down));
  *pred = full_pel_vector ? p * 2 : p;
}

// One component of a motion vector: motion_code, motion_residual and the
// new prediction, as m2v_motion_code, the residual's m2v_get_bits and
// m2v_decode_motion_vector give them; a short code and its residual are
// taken from the window in one step where the data does not end within
// reach (so that the end is met at the same bit as reading them one by one).
[[gnu::always_inline]] inline void motion_component(M2vLocalBits& bits, int32_t* pred, int32_t r_size,
                                                    int32_t full_pel_vector) {
  const uint32_t window = bits.buf;
  const MotionCodeEntry e = kMotionCodes[window >> 24];
  int32_t code, residual;
  if (e.length != 0 && bits.bytes_ahead()) [[likely]] {
    code = e.code;
    const int32_t taken = r_size & -int32_t(code != 0);  // 0..8, without a branch
    residual = int32_t(uint64_t(uint32_t(window << e.length)) >> (32 - taken));
    bits.flush(e.length + taken);
  } else {
    bits.store();
    code = m2v_motion_code();
    residual = (r_size != 0 && code != 0) ? int32_t(m2v_get_bits(r_size)) : 0;
    bits.load();
  }
  decode_motion_vector(pred, r_size, code, residual, full_pel_vector);
}

// dmvector (m2v_dmvector).
[[gnu::always_inline]] inline int32_t dual_prime_offset(M2vLocalBits& bits) {
  const uint32_t window = bits.buf;
  if (!(window >> 31)) {
    bits.flush(1);
    return 0;
  }
  bits.flush(2);
  return ((window >> 30) & 1) ? -1 : 1;
}

// One vector; PMV holds the prediction and receives the vector. Worked on
// in registers and stored once.
[[gnu::always_inline]] inline void motion_vector(M2vLocalBits& bits, int32_t* PMV, int32_t dmvector[2],
                                                 int32_t h_r_size, int32_t v_r_size, int32_t dmv, int32_t mvscale,
                                                 int32_t full_pel_vector) {
  int32_t horizontal = PMV[0], vertical = PMV[1];
  motion_component(bits, &horizontal, h_r_size, full_pel_vector);
  if (dmv) dmvector[0] = dual_prime_offset(bits);
  // Field vectors in a frame picture are predicted from frame vectors at
  // half their vertical scale (clause 7.6.3.1).
  if (mvscale) vertical >>= 1;
  motion_component(bits, &vertical, v_r_size, full_pel_vector);
  if (mvscale) vertical *= 2;
  if (dmv) dmvector[1] = dual_prime_offset(bits);
  PMV[0] = horizontal;
  PMV[1] = vertical;
}

[[gnu::always_inline]] inline void motion_vectors(M2vLocalBits& bits, int32_t PMV[2][2][2], int32_t dmvector[2],
                                                  int32_t motion_vertical_field_select[2][2], int32_t s,
                                                  int32_t motion_vector_count, int32_t mv_format, int32_t h_r_size,
                                                  int32_t v_r_size, int32_t dmv, int32_t mvscale) {
  if (motion_vector_count == 1) {
    if (mv_format == MV_FORMAT_FIELD && !dmv) {
      int32_t select = int32_t(bits.get(1));
      motion_vertical_field_select[0][s] = select;
      motion_vertical_field_select[1][s] = select;
    }
    int32_t vector[2] = {PMV[0][s][0], PMV[0][s][1]};
    motion_vector(bits, vector, dmvector, h_r_size, v_r_size, dmv, mvscale, 0);
    PMV[0][s][0] = PMV[1][s][0] = vector[0];
    PMV[0][s][1] = PMV[1][s][1] = vector[1];
  } else {
    motion_vertical_field_select[0][s] = int32_t(bits.get(1));
    motion_vector(bits, PMV[0][s], dmvector, h_r_size, v_r_size, dmv, mvscale, 0);
    motion_vertical_field_select[1][s] = int32_t(bits.get(1));
    motion_vector(bits, PMV[1][s], dmvector, h_r_size, v_r_size, dmv, mvscale, 0);
  }
}

// The fields that follow from the picture structure and motion type.
[[gnu::always_inline]] inline void motion_fields(bool frame, int32_t motion, int32_t* motion_vector_count,
                                                 int32_t* mv_format, int32_t* dmv, int32_t* mvscale) {
  *motion_vector_count = ((frame && motion == M2V_MC_FIELD) || (!frame && motion == M2V_MC_16X8)) ? 2 : 1;
  *mv_format = (frame && motion == M2V_MC_FRAME) ? MV_FORMAT_FRAME : MV_FORMAT_FIELD;
  *dmv = motion == M2V_MC_DMV;
  *mvscale = frame && motion != M2V_MC_FRAME;
}

// What macroblock_modes gives, read field by field (near the end of the data).
[[gnu::noinline]] void careful_macroblock_modes(int32_t* macroblock_type, int32_t* motion_type,
                                                int32_t* motion_vector_count, int32_t* mv_format, int32_t* dmv,
                                                int32_t* mvscale, int32_t* dct_type) {
  const _M2V_STATE& s = m2v_state;
  const bool frame = s.picture_structure == M2V_FRAME_PICTURE;
  const bool concealment = s.mpeg2 && s.concealment_motion_vectors;
  int32_t type = m2v_macroblock_type();
  *macroblock_type = type;

  int32_t motion = 0;
  if (type & (M2V_MB_FORWARD | M2V_MB_BACKWARD))
    motion = (frame && s.frame_pred_frame_dct) ? M2V_MC_FRAME : int32_t(m2v_get_bits(2));
  else if ((type & M2V_MB_INTRA) && concealment) motion = frame ? M2V_MC_FRAME : M2V_MC_FIELD;
  *motion_type = motion;
  motion_fields(frame, motion, motion_vector_count, mv_format, dmv, mvscale);
  *dct_type =
      (frame && !s.frame_pred_frame_dct && (type & (M2V_MB_INTRA | M2V_MB_PATTERN))) ? int32_t(m2v_get_bits(1)) : 0;
}

// macroblock_type, frame/field_motion_type and dct_type (m2v_macroblock_modes),
// read from the window together and consumed in one step where the data
// does not end within reach.
[[gnu::always_inline]] inline void macroblock_modes(M2vLocalBits& bits, int32_t* macroblock_type, int32_t* motion_type,
                                                    int32_t* motion_vector_count, int32_t* mv_format, int32_t* dmv,
                                                    int32_t* mvscale, int32_t* dct_type) {
  const _M2V_STATE& s = m2v_state;
  const bool frame = s.picture_structure == M2V_FRAME_PICTURE;
  const bool concealment = s.mpeg2 && s.concealment_motion_vectors;
  if (!bits.bytes_ahead()) [[unlikely]] {
    bits.store();
    careful_macroblock_modes(macroblock_type, motion_type, motion_vector_count, mv_format, dmv, mvscale, dct_type);
    bits.load();
    return;
  }
  const uint32_t window = bits.buf;
  M2vVlc e;
  switch (s.picture_coding_type) {
    case M2V_I_TYPE: e = m2v_mb_type_i[window >> 30]; break;
    case M2V_P_TYPE: e = m2v_mb_type_p[window >> 26]; break;
    case M2V_B_TYPE: e = m2v_mb_type_b[window >> 26]; break;
    default: e = {0, -1};  // D pictures are not decoded: type 0, nothing read
  }
  int32_t type = 0, used = 0;
  if (e.length > 0) {
    type = e.value;
    used = e.length;
  } else if (e.length == 0) {
    damage(DEC_DAMAGE_MB_TYPE);
  }
  *macroblock_type = type;

  int32_t motion = 0;
  if (type & (M2V_MB_FORWARD | M2V_MB_BACKWARD)) {
    if (frame && s.frame_pred_frame_dct) {
      motion = M2V_MC_FRAME;
    } else {
      motion = int32_t((window << used) >> 30);
      used += 2;
    }
  } else if ((type & M2V_MB_INTRA) && concealment) {
    motion = frame ? M2V_MC_FRAME : M2V_MC_FIELD;
  }
  *motion_type = motion;
  motion_fields(frame, motion, motion_vector_count, mv_format, dmv, mvscale);
  int32_t dct = 0;
  if (frame && !s.frame_pred_frame_dct && (type & (M2V_MB_INTRA | M2V_MB_PATTERN))) {
    dct = int32_t((window << used) >> 31);
    used += 1;
  }
  *dct_type = dct;
  if (used) bits.flush(used);
}

// coded_block_pattern (m2v_coded_block_pattern).
[[gnu::always_inline]] inline int32_t coded_block_pattern(M2vLocalBits& bits) {
  const M2vVlc e = m2v_cbp[bits.buf >> 23];
  if (e.length == 0) {
    damage(DEC_DAMAGE_CBP);
    return 0;
  }
  bits.flush(e.length);
  return e.value;
}

// After a gap the source skipped was read across inside a picture's data:
// true when the picture came out whole, every macroblock decoded once and in
// order by undamaged slices, with no slice after its last one. Then the data
// after the gap continues the picture (the skipped sectors held other
// streams' packets). Video data lost at the gap splices two cut slices, or
// leaves rows out or twice: such a splice would have to parse cleanly, end
// on the right macroblock and meet no slice after it to pass.
bool picture_data_whole() {
  const _M2V_STATE& s = m2v_state;
  int32_t count = s.mb_width * s.mb_height;
  if (s.picture_structure != M2V_FRAME_PICTURE) count >>= 1;
  if (s.slices_broken || s.slices_end != count || dec_status != 0) return false;
  // The start code after the last slice (left unread for the header search).
  m2v_next_start_code();
  if (dec_status >= DEC_STATUS_STOP) return false;
  return m2v_bitbuf < SLICE_START_CODE_FIRST || m2v_bitbuf > SLICE_START_CODE_LAST;
}

}  // namespace

// --- Picture ------------------------------------------------------------------

void m2v_decode_picture() {
  _M2V_STATE& s = m2v_state;
  // A status below 50 left by the previous picture (one that ended early and
  // was not stored) must not refuse this picture's slices.
  if (dec_status > 0 && dec_status < DEC_STATUS_STOP) dec_status = 0;
  if (s.picture_structure == M2V_FRAME_PICTURE && s.second_field) s.second_field = 0;
  if (!picture_decodable()) {
    damage(DEC_DAMAGE_MOTION_CODE);  // skipped: nothing decoded, stored or counted
    return;
  }

  if (dec_mode != DEC_MODE_AUDIO) {
    m2v_select_frame_stores();
    // A B frame picture is no reference: the store may work in its planes.
    const bool in_place =
        s.picture_coding_type == M2V_B_TYPE && s.picture_structure == M2V_FRAME_PICTURE && s.pictures_decoded != 0;
    // Where the store will rebuild its odd rows from its even rows, only
    // the even rows are formed.
    const bool even_rows_only = in_place && store_rebuilds_odd_rows(s.auxiliary_frame);
    if (even_rows_only) ++dec_pictures_even_rows;
    m2v_set_even_rows_only(even_rows_only);
    const int32_t gaps = ps_reader_state.gaps_crossed;
    m2v_picture_data();
    m2v_set_even_rows_only(0);
    store_finish_frame_store();
    if (ps_reader_state.gaps_crossed != gaps && !picture_data_whole() && dec_status != DEC_STATUS_READ_ERROR) {
      // Video data was lost where the source skipped damage: the picture
      // ends there as at a read error, and decoding goes on after the gap.
      dec_status = DEC_STATUS_READ_ERROR;
      ps_reader_state.past_gap = 1;
    }
    // The end of the data inside the picture ends the picture: what was not
    // decoded keeps what the frame store held (the picture before), and the
    // picture counts as decoded, so that the picture it releases is still
    // shown and it can be stored as the last one. A picture whose data is
    // complete reaches this point only when the end of the data follows it.
    const bool data_ended = dec_status == DEC_STATUS_END;
    if (dec_status >= DEC_STATUS_STOP && !data_ended) return;
    if (data_ended) {
      if (s.picture_structure != M2V_FRAME_PICTURE && !s.second_field) {
        // No second field will come: the frame is taken as it stands.
        s.second_field = 1;
      }
      dec_status = 0;
    }

    bool complete = s.picture_structure == M2V_FRAME_PICTURE || s.second_field;
    if (s.pictures_decoded != 0 && complete) {
      // B pictures are shown as they are decoded; an I or P picture releases
      // the reference picture before it.
      if (in_place) store_picture_in_place(s.auxiliary_frame, uint32_t(s.pictures_decoded - 1));
      else if (s.picture_coding_type == M2V_B_TYPE) store_picture(s.auxiliary_frame, uint32_t(s.pictures_decoded - 1));
      else store_picture(s.forward_reference_frame, uint32_t(s.pictures_decoded - 1));
    }
    if (data_ended && dec_status < DEC_STATUS_STOP) dec_status = DEC_STATUS_END;
  }
  if (s.picture_structure != M2V_FRAME_PICTURE) s.second_field ^= 1;
  if (!s.second_field) ++s.pictures_decoded;
}

void m2v_select_frame_stores() {
  _M2V_STATE& s = m2v_state;
  const int32_t frame_picture = s.picture_structure == M2V_FRAME_PICTURE ? 1 : 0;
  if (s.picture_coding_type == M2V_B_TYPE) {
    store_write_frame_store(s.auxiliary_frame, frame_picture);
    for (int p = 0; p < 3; ++p) s.current_frame[p] = s.auxiliary_frame[p];
  } else {
    if (!s.second_field) {
      for (int p = 0; p < 3; ++p) std::swap(s.forward_reference_frame[p], s.backward_reference_frame[p]);
    }
    store_write_frame_store(s.backward_reference_frame, frame_picture);
    for (int p = 0; p < 3; ++p) s.current_frame[p] = s.backward_reference_frame[p];
  }
  // Every MPEG-1 picture is progressive; an MPEG-2 picture says so itself.
  store_mark_picture(s.current_frame, !s.mpeg2 || s.progressive_frame);
  if (s.picture_structure == M2V_BOTTOM_FIELD) {
    s.current_frame[0] += s.coded_width;
    s.current_frame[1] += s.chroma_width;
    s.current_frame[2] += s.chroma_width;
  }
}

void m2v_picture_data() {
  _M2V_STATE& s = m2v_state;
  int32_t count = s.mb_width * s.mb_height;
  if (s.picture_structure != M2V_FRAME_PICTURE) count >>= 1;
  s.slices_end = 0;
  s.slices_broken = 0;
  s.prefetched_row = -1;
  while (m2v_slice(count) >= 0) {
  }
}

// --- Slice ----------------------------------------------------------------------

namespace {

// Fetches the lines of `count` rows of `bytes` samples, `stride` apart, into
// the cache for writing.
void prefetch_lines(const uint8_t* first, int64_t stride, int32_t count, int32_t bytes) {
  for (int32_t i = 0; i < count; ++i, first += stride) {
    const uintptr_t end = reinterpret_cast<uintptr_t>(first) + uintptr_t(bytes);
    for (uintptr_t a = reinterpret_cast<uintptr_t>(first) & ~uintptr_t{63}; a < end; a += 64)
      __builtin_prefetch(reinterpret_cast<const void*>(a), 1, 3);
  }
}

// The frame store a picture is written to is a recycled one, long out of
// the caches: each macroblock's prediction would wait for its lines, and
// the residual added over it for them again. While one macroblock row
// decodes, the row below is fetched. (Fetching the reference pictures'
// rows as well cost more than it saved.)
void prefetch_row_below(int32_t address) {
  _M2V_STATE& s = m2v_state;
  if (s.mb_width <= 0) return;
  const bool frame = s.picture_structure == M2V_FRAME_PICTURE;
  const int32_t rows = frame ? s.mb_height : s.mb_height / 2;
  const int32_t below = address / s.mb_width + 1;
  if (below >= rows || below == s.prefetched_row) return;
  s.prefetched_row = below;
  const int64_t line = frame ? s.coded_width : 2 * int64_t{s.coded_width};
  if (s.current_frame[0]) prefetch_lines(s.current_frame[0] + 16 * below * line, line, 16, s.coded_width);
  const int32_t chroma_rows = s.chroma_format == 1 ? 8 : 16;
  const int64_t chroma_line = frame ? s.chroma_width : 2 * int64_t{s.chroma_width};
  for (int c = 1; c <= 2; ++c)
    if (s.current_frame[c])
      prefetch_lines(s.current_frame[c] + chroma_rows * below * chroma_line, chroma_line, chroma_rows, s.chroma_width);
}

}  // namespace

int32_t m2v_slice(int32_t macroblock_count) {
  int32_t address = 0, increment = 0;
  int32_t dc_dct_pred[3];
  int32_t PMV[2][2][2];
  int32_t motion_vertical_field_select[2][2] = {};
  int32_t dmvector[2] = {};
  int32_t macroblock_type = 0, motion_type = 0, dct_type = 0;

  int32_t started = m2v_slice_start(&address, &increment, dc_dct_pred, PMV);
  if (started < 0) return -1;
  if (started == 0) goto resync;  // damaged slice header: go on at the next slice
  if (address != m2v_state.slices_end) m2v_state.slices_broken = 1;
  prefetch_row_below(address);

  for (;;) {
    if (address >= macroblock_count) return -1;
    if (increment == 0) {
      // 23 zero bits: the slice ends at the next start code.
      if ((m2v_bitbuf >> 9) == 0 || dec_status != 0) goto resync;
      increment = m2v_address_increment();
      if (dec_status != 0) goto resync;
    }
    if (increment == 1) {
      if (!m2v_macroblock(&macroblock_type, &motion_type, &dct_type, PMV, dc_dct_pred, motion_vertical_field_select,
                          dmvector))
        goto resync;
    } else {
      m2v_skipped_macroblock(dc_dct_pred, PMV, &motion_type, motion_vertical_field_select, &macroblock_type);
    }
    m2v_reconstruct(address, macroblock_type, motion_type, PMV, motion_vertical_field_select, dmvector, dct_type);
    store_note_macroblock(address);
    ++address;
    --increment;
    if (address >= macroblock_count) {
      m2v_state.slices_end = address;
      return -1;
    }
  }

resync:
  // The rest of a damaged slice keeps what the frame store held; decoding
  // goes on at the next slice start code.
  if (dec_status != 0) m2v_state.slices_broken = 1;
  m2v_state.slices_end = address;
  if (dec_status >= DEC_STATUS_STOP) return -1;
  dec_status = 0;
  return 0;
}

int32_t m2v_slice_start(int32_t* macroblock_address, int32_t* increment, int32_t dc_dct_pred[3], int32_t PMV[2][2][2]) {
  const _M2V_STATE& s = m2v_state;
  m2v_next_start_code();
  if (dec_status >= DEC_STATUS_STOP) return -1;
  uint32_t code = m2v_bitbuf;
  if (code < SLICE_START_CODE_FIRST || code > SLICE_START_CODE_LAST) {
    // The picture ends here. The start code stays unread, so that the
    // picture header search finds the header it belongs to.
    damage(DEC_DAMAGE_MOTION_CODE);
    return -1;
  }
  m2v_load_bits32();
  int32_t extension = m2v_slice_header();
  int32_t first = m2v_address_increment();
  if (dec_status != 0) return dec_status >= DEC_STATUS_STOP ? -1 : 0;
  *macroblock_address = (int32_t(code & 0xFF) + extension * 128 - 1) * s.mb_width + first - 1;
  *increment = 1;  // the first macroblock of a slice is always coded
  dc_dct_pred[0] = dc_dct_pred[1] = dc_dct_pred[2] = 0;
  for (int r = 0; r < 2; ++r)
    for (int d = 0; d < 2; ++d) PMV[r][d][0] = PMV[r][d][1] = 0;
  return 1;
}

// --- Macroblock -----------------------------------------------------------------

int32_t m2v_address_increment() {
  int32_t total = 0;
  for (;;) {
    uint32_t window = m2v_bitbuf;
    if (window >= 0x80000000) {
      m2v_flush_bits(1);
      return total + 1;
    }
    M2vVlc e = window >= 0x10000000 ? m2v_mba_short[window >> 27] : m2v_mba_long[window >> 21];
    if (e.length == 0 || total > MAX_INCREMENT) {
      damage(DEC_DAMAGE_MB_ADDRESS);
      return 1;
    }
    m2v_flush_bits(e.length);
    if (e.value == M2V_MBA_STUFFING) continue;
    if (e.value == M2V_MBA_ESCAPE) {
      total += 33;
      continue;
    }
    return total + e.value;
  }
}

int32_t m2v_macroblock_type() {
  uint32_t window = m2v_bitbuf;
  M2vVlc e;
  switch (m2v_state.picture_coding_type) {
    case M2V_I_TYPE: e = m2v_mb_type_i[window >> 30]; break;
    case M2V_P_TYPE: e = m2v_mb_type_p[window >> 26]; break;
    case M2V_B_TYPE: e = m2v_mb_type_b[window >> 26]; break;
    default: return 0;  // D pictures are not decoded
  }
  if (e.length == 0) {
    damage(DEC_DAMAGE_MB_TYPE);
    return 0;
  }
  m2v_flush_bits(e.length);
  return e.value;
}

int32_t m2v_coded_block_pattern() {
  M2vVlc e = m2v_cbp[m2v_bitbuf >> 23];
  if (e.length == 0) {
    damage(DEC_DAMAGE_CBP);
    return 0;
  }
  m2v_flush_bits(e.length);
  return e.value;
}

void m2v_macroblock_modes(int32_t* macroblock_type, int32_t* motion_type, int32_t* motion_vector_count,
                          int32_t* mv_format, int32_t* dmv, int32_t* mvscale, int32_t* dct_type) {
  M2vLocalBits bits;
  macroblock_modes(bits, macroblock_type, motion_type, motion_vector_count, mv_format, dmv, mvscale, dct_type);
  bits.store();
}

// The macroblock's fields before its blocks: modes, quantiser_scale_code,
// the vectors and coded_block_pattern, read through the local window.
// False where the macroblock ends there (damage or a stop).
[[gnu::always_inline]] static inline bool macroblock_header(M2vLocalBits& bits, int32_t* macroblock_type,
                                                            int32_t* motion_type, int32_t* dct_type,
                                                            int32_t PMV[2][2][2],
                                                            int32_t motion_vertical_field_select[2][2],
                                                            int32_t dmvector[2], int32_t* coded_pattern) {
  _M2V_STATE& s = m2v_state;
  int32_t motion_vector_count, mv_format, dmv, mvscale;
  macroblock_modes(bits, macroblock_type, motion_type, &motion_vector_count, &mv_format, &dmv, &mvscale, dct_type);
  if (dec_status != 0) return false;
  const int32_t type = *macroblock_type;
  const bool intra = type & M2V_MB_INTRA;
  const bool concealment = intra && s.mpeg2 && s.concealment_motion_vectors;

  if (type & M2V_MB_QUANT) s.quantiser_scale = quantiser_scale_for(int32_t(bits.get(5)));

  // Vectors of one direction; an f_code the standard forbids is damage,
  // never a shift by a negative or oversized amount.
  for (int32_t d = 0; d < 2; ++d) {
    bool present = d == 0 ? ((type & M2V_MB_FORWARD) || concealment) : (type & M2V_MB_BACKWARD);
    if (!present) continue;
    if (s.mpeg2) {
      if (!f_code_usable(s.f_code[d][0]) || !f_code_usable(s.f_code[d][1])) {
        damage(DEC_DAMAGE_MOTION_CODE);
        return false;
      }
      motion_vectors(bits, PMV, dmvector, motion_vertical_field_select, d, motion_vector_count, mv_format,
                     s.f_code[d][0] - 1, s.f_code[d][1] - 1, d == 0 ? dmv : 0, mvscale);
    } else {
      int32_t f = d == 0 ? s.forward_f_code : s.backward_f_code;
      if (f < 1 || f > 7) {
        damage(DEC_DAMAGE_MOTION_CODE);
        return false;
      }
      motion_vector(bits, PMV[0][d], dmvector, f - 1, f - 1, 0, 0,
                    d == 0 ? s.full_pel_forward_vector : s.full_pel_backward_vector);
    }
    if (dec_status != 0) return false;
  }
  if (concealment) bits.flush(1);  // marker_bit

  int32_t cbp;
  if (type & M2V_MB_PATTERN) {
    cbp = coded_block_pattern(bits);
    if (dec_status != 0) return false;
    if (s.chroma_format == 2) cbp = (cbp << 2) | int32_t(bits.get(2));
  } else {
    cbp = intra ? (1 << s.block_count) - 1 : 0;
  }
  *coded_pattern = cbp;
  return true;
}

int32_t m2v_macroblock(int32_t* macroblock_type, int32_t* motion_type, int32_t* dct_type, int32_t PMV[2][2][2],
                       int32_t dc_dct_pred[3], int32_t motion_vertical_field_select[2][2], int32_t dmvector[2]) {
  _M2V_STATE& s = m2v_state;
  int32_t cbp = 0;
  {
    M2vLocalBits bits;
    const bool whole = macroblock_header(bits, macroblock_type, motion_type, dct_type, PMV,
                                         motion_vertical_field_select, dmvector, &cbp);
    bits.store();
    if (!whole) return 0;
  }
  const int32_t type = *macroblock_type;
  const bool intra = type & M2V_MB_INTRA;
  const bool concealment = intra && s.mpeg2 && s.concealment_motion_vectors;

  m2v_clear_written_blocks();
  m2v_coded_blocks(cbp, intra, dc_dct_pred);
  if (dec_status != 0) return 0;

  if (!intra) dc_dct_pred[0] = dc_dct_pred[1] = dc_dct_pred[2] = 0;
  if (intra && !concealment) {
    for (int r = 0; r < 2; ++r)
      for (int d = 0; d < 2; ++d) PMV[r][d][0] = PMV[r][d][1] = 0;
  }
  if (s.picture_coding_type == M2V_P_TYPE && !(type & (M2V_MB_FORWARD | M2V_MB_INTRA))) {
    // "No MC" in a P picture: a zero vector from the same parity.
    PMV[0][0][0] = PMV[0][0][1] = PMV[1][0][0] = PMV[1][0][1] = 0;
    if (s.picture_structure == M2V_FRAME_PICTURE) {
      *motion_type = M2V_MC_FRAME;
    } else {
      *motion_type = M2V_MC_FIELD;
      motion_vertical_field_select[0][0] = s.picture_structure == M2V_BOTTOM_FIELD;
    }
  }
  return 1;
}

void m2v_skipped_macroblock(int32_t dc_dct_pred[3], int32_t PMV[2][2][2], int32_t* motion_type,
                            int32_t motion_vertical_field_select[2][2], int32_t* macroblock_type) {
  const _M2V_STATE& s = m2v_state;
  m2v_clear_written_blocks();
  dc_dct_pred[0] = dc_dct_pred[1] = dc_dct_pred[2] = 0;
  if (s.picture_coding_type == M2V_P_TYPE) PMV[0][0][0] = PMV[0][0][1] = PMV[1][0][0] = PMV[1][0][1] = 0;
  if (s.picture_structure == M2V_FRAME_PICTURE) {
    *motion_type = M2V_MC_FRAME;
  } else {
    *motion_type = M2V_MC_FIELD;
    int32_t bottom = s.picture_structure == M2V_BOTTOM_FIELD;
    motion_vertical_field_select[0][0] = bottom;
    motion_vertical_field_select[0][1] = bottom;
  }
  *macroblock_type &= ~M2V_MB_INTRA;
}

// --- Motion vectors ---------------------------------------------------------------

void m2v_motion_vectors(int32_t PMV[2][2][2], int32_t dmvector[2], int32_t motion_vertical_field_select[2][2],
                        int32_t s, int32_t motion_vector_count, int32_t mv_format, int32_t h_r_size, int32_t v_r_size,
                        int32_t dmv, int32_t mvscale) {
  M2vLocalBits bits;
  motion_vectors(bits, PMV, dmvector, motion_vertical_field_select, s, motion_vector_count, mv_format, h_r_size,
                 v_r_size, dmv, mvscale);
  bits.store();
}

void m2v_motion_vector(int32_t* PMV, int32_t dmvector[2], int32_t h_r_size, int32_t v_r_size, int32_t dmv,
                       int32_t mvscale, int32_t full_pel_vector) {
  M2vLocalBits bits;
  motion_vector(bits, PMV, dmvector, h_r_size, v_r_size, dmv, mvscale, full_pel_vector);
  bits.store();
}

void m2v_decode_motion_vector(int32_t* pred, int32_t r_size, int32_t motion_code, int32_t motion_residual,
                              int32_t full_pel_vector) {
  decode_motion_vector(pred, r_size, motion_code, motion_residual, full_pel_vector);
}

int32_t m2v_motion_code() {
  uint32_t window = m2v_bitbuf;
  if (window >= 0x80000000) {
    m2v_flush_bits(1);
    return 0;
  }
  M2vVlc e = window >= 0x10000000 ? m2v_motion_short[window >> 28] : m2v_motion_long[window >> 21];
  if (e.length == 0) {
    damage(DEC_DAMAGE_MOTION_CODE);
    return 0;
  }
  uint32_t negative = (window >> (31 - e.length)) & 1;
  m2v_flush_bits(e.length + 1);
  return negative ? -e.value : e.value;
}

int32_t m2v_dmvector() {
  uint32_t window = m2v_bitbuf;
  if (!(window >> 31)) {
    m2v_flush_bits(1);
    return 0;
  }
  m2v_flush_bits(2);
  return ((window >> 30) & 1) ? -1 : 1;
}
