// Header layer of the video decoder: start codes, sequence / GOP / picture /
// slice headers and their extensions (ISO/IEC 13818-2 clause 6.2, ISO/IEC
// 11172-2 clause 2.4.2), and the set-up of the frame stores.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "engine/decoder/demux.h"
#include "engine/decoder/idct.h"
#include "engine/decoder/m2v.h"
#include "engine/decoder/store.h"
#include "engine/start_codes.h"
#include "host/hooks.h"

_M2V_STATE m2v_state;

namespace {

// Start codes the picture header search examines before it gives up.
constexpr int32_t MAX_START_CODES = 1000;
// Largest picture the frame stores are made for (covers MPEG-2 high level,
// 1920 x 1152): a damaged header must not make the decoder take gigabytes.
constexpr int32_t MAX_PICTURE_SIZE = 4096;

// 64 matrix values, transmitted in zigzag order whatever alternate_scan says.
void read_matrix(int32_t* matrix) {
  for (int i = 0; i < 64; ++i) matrix[m2v_scan[0][i]] = int32_t(m2v_get_bits(8));
}

struct Geometry {
  int32_t mb_width, mb_height, coded_width, coded_height, chroma_width, chroma_height, block_count;
};

// Geometry of the frame stores for the current header fields (clause 6.3.3).
Geometry compute_geometry() {
  const _M2V_STATE& s = m2v_state;
  Geometry g{};
  g.mb_width = (s.horizontal_size + 15) / 16;
  g.mb_height = (s.mpeg2 && !s.progressive_sequence) ? 2 * ((s.vertical_size + 31) / 32) : (s.vertical_size + 15) / 16;
  g.coded_width = 16 * g.mb_width;
  g.coded_height = 16 * g.mb_height;
  g.chroma_width = s.chroma_format == 3 ? g.coded_width : g.coded_width / 2;
  g.chroma_height = s.chroma_format == 1 ? g.coded_height / 2 : g.coded_height;
  g.block_count = s.chroma_format == 1 ? 6 : s.chroma_format == 2 ? 8 : 12;
  return g;
}

bool buffers_exist() { return m2v_state.backward_reference_frame[0] != nullptr; }

// True when the current header fields still fit the frame stores made for the
// session.
bool geometry_unchanged() {
  Geometry g = compute_geometry();
  const _M2V_STATE& s = m2v_state;
  return g.mb_width == s.mb_width && g.mb_height == s.mb_height && g.chroma_width == s.chroma_width &&
         g.chroma_height == s.chroma_height && g.block_count == s.block_count;
}

// A repeated sequence header or extension may describe another picture size
// or chroma format; the frame stores were made for the first one, so the
// session ends rather than decode outside them.
void check_geometry() {
  if (buffers_exist() && !geometry_unchanged() && dec_status < DEC_STATUS_STOP) dec_status = M2V_STATUS_NEW_FORMAT;
}

}  // namespace

int32_t m2v_sequence_supported() {
  const _M2V_STATE& s = m2v_state;
  if (s.frame_rate_code < 1 || s.frame_rate_code > 8) return 0;
  if (s.horizontal_size <= 0 || s.vertical_size <= 0) return 0;
  if (s.horizontal_size > MAX_PICTURE_SIZE || s.vertical_size > MAX_PICTURE_SIZE) return 0;
  // An MPEG-1 stream is 4:2:0 whatever chroma_format holds from earlier.
  if (s.mpeg2 && s.chroma_format != 1 && s.chroma_format != 2) return 0;
  return 1;
}

// --- Start-code search --------------------------------------------------------------

int32_t m2v_next_picture_header() {
  int32_t examined = 0;
  while (dec_status < DEC_STATUS_STOP && examined < MAX_START_CODES) {
    m2v_next_start_code();
    if (dec_status >= DEC_STATUS_STOP) break;
    uint32_t code = m2v_get_bits32();
    if (code == PICTURE_START_CODE) {
      m2v_picture_header();
      return 1;
    }
    ++examined;
    if (code == SEQUENCE_HEADER_CODE) m2v_sequence_header();
    else if (code == GROUP_START_CODE) m2v_gop_header();
  }
  // A stop status (end of data, read error, a new format) is kept as it is,
  // so that the session can answer a read error with its skip-ahead.
  if (dec_status >= DEC_STATUS_STOP) return 0;
  dec_status = DEC_STATUS_NO_PICTURE;
  EngineStatusNote("No picture header found");
  return 0;
}

// --- Sequence layer -----------------------------------------------------------------

int32_t m2v_sequence_header() {
  _M2V_STATE& s = m2v_state;
  s.horizontal_size = int32_t(m2v_get_bits(12));
  s.vertical_size = int32_t(m2v_get_bits(12));
  s.aspect_ratio_information = int32_t(m2v_get_bits(4));
  s.frame_rate_code = int32_t(m2v_get_bits(4));
  // bit_rate_value, marker, vbv_buffer_size_value, constrained_parameters_flag
  m2v_flush_bits(18 + 1 + 10 + 1);
  s.load_intra_quantiser_matrix = int32_t(m2v_get_bits(1));
  if (s.load_intra_quantiser_matrix) read_matrix(s.intra_quantiser_matrix);
  else std::memcpy(s.intra_quantiser_matrix, m2v_default_intra_matrix, sizeof s.intra_quantiser_matrix);
  s.load_non_intra_quantiser_matrix = int32_t(m2v_get_bits(1));
  if (s.load_non_intra_quantiser_matrix) read_matrix(s.non_intra_quantiser_matrix);
  else
    for (int32_t& w : s.non_intra_quantiser_matrix) w = 16;
  std::memcpy(s.chroma_intra_quantiser_matrix, s.intra_quantiser_matrix, sizeof s.chroma_intra_quantiser_matrix);
  std::memcpy(s.chroma_non_intra_quantiser_matrix, s.non_intra_quantiser_matrix,
              sizeof s.chroma_non_intra_quantiser_matrix);
  m2v_extensions();
  if (!s.mpeg2) s.frame_rate = float(m2v_frame_rate_table[s.frame_rate_code & 15]);

  check_geometry();
  return m2v_sequence_supported();
}

int32_t m2v_extensions() {
  for (;;) {
    m2v_next_start_code();
    uint32_t code = m2v_bitbuf;
    if (dec_status >= DEC_STATUS_STOP) return code;
    if (code != EXTENSION_START_CODE && code != USER_DATA_START_CODE) return int32_t(code);
    m2v_load_bits32();
    if (code == USER_DATA_START_CODE) continue;  // passed over by the next search
    switch (m2v_get_bits(4)) {
      case 1: m2v_sequence_extension(); break;
      case 2: m2v_sequence_display_extension(); break;
      case 3: m2v_quant_matrix_extension(); break;
      case 4: m2v_rights_extension(); break;
      case 7: m2v_picture_display_extension(); break;
      case 8: m2v_picture_coding_extension(); break;
      default: break;  // scalable and other extensions are not decoded
    }
  }
}

void m2v_sequence_extension() {
  _M2V_STATE& s = m2v_state;
  s.mpeg2 = 1;
  m2v_flush_bits(8);  // profile_and_level_indication
  s.progressive_sequence = int32_t(m2v_get_bits(1));
  s.chroma_format = int32_t(m2v_get_bits(2));
  int32_t h_ext = int32_t(m2v_get_bits(2));
  int32_t v_ext = int32_t(m2v_get_bits(2));
  m2v_flush_bits(12 + 1 + 8 + 1);  // bit_rate_extension, marker, vbv_buffer_size_extension, low_delay
  int32_t n = int32_t(m2v_get_bits(2));
  int32_t d = int32_t(m2v_get_bits(5));
  s.frame_rate = float((n + 1) * m2v_frame_rate_table[s.frame_rate_code & 15] / (d + 1));
  s.horizontal_size = (s.horizontal_size & 0xFFF) | (h_ext << 12);
  s.vertical_size = (s.vertical_size & 0xFFF) | (v_ext << 12);
  check_geometry();  // also met after a picture header, outside any sequence header
}

void m2v_sequence_display_extension() {
  m2v_flush_bits(3);  // video_format
  if (m2v_get_bits(1)) {
    m2v_flush_bits(16);  // colour_primaries, transfer_characteristics
    m2v_state.matrix_coefficients = int32_t(m2v_get_bits(8));
  }
  m2v_flush_bits(14 + 1 + 14);  // display_horizontal_size, marker, display_vertical_size
}

void m2v_quant_matrix_extension() {
  _M2V_STATE& s = m2v_state;
  s.load_intra_quantiser_matrix = int32_t(m2v_get_bits(1));
  if (s.load_intra_quantiser_matrix) {
    read_matrix(s.intra_quantiser_matrix);
    std::memcpy(s.chroma_intra_quantiser_matrix, s.intra_quantiser_matrix, sizeof s.chroma_intra_quantiser_matrix);
  }
  s.load_non_intra_quantiser_matrix = int32_t(m2v_get_bits(1));
  if (s.load_non_intra_quantiser_matrix) {
    read_matrix(s.non_intra_quantiser_matrix);
    std::memcpy(s.chroma_non_intra_quantiser_matrix, s.non_intra_quantiser_matrix,
                sizeof s.chroma_non_intra_quantiser_matrix);
  }
  s.load_chroma_intra_quantiser_matrix = int32_t(m2v_get_bits(1));
  if (s.load_chroma_intra_quantiser_matrix) read_matrix(s.chroma_intra_quantiser_matrix);
  s.load_chroma_non_intra_quantiser_matrix = int32_t(m2v_get_bits(1));
  if (s.load_chroma_non_intra_quantiser_matrix) read_matrix(s.chroma_non_intra_quantiser_matrix);
}

void m2v_rights_extension() {
  // copyright_flag, copyright_identifier, original_or_copy, reserved, marker,
  // copyright_number_1, marker, copyright_number_2, marker, copyright_number_3
  m2v_flush_bits(1 + 8 + 1 + 7 + 1);
  m2v_flush_bits(20 + 1);
  m2v_flush_bits(22 + 1);
  m2v_flush_bits(22);
}

void m2v_picture_display_extension() {
  const _M2V_STATE& s = m2v_state;
  int32_t offsets;
  if (s.progressive_sequence) offsets = s.repeat_first_field ? (s.top_field_first ? 3 : 2) : 1;
  else if (s.picture_structure != M2V_FRAME_PICTURE) offsets = 1;
  else offsets = s.repeat_first_field ? 3 : 2;
  for (int32_t i = 0; i < offsets; ++i) {
    m2v_flush_bits(16 + 1);  // frame_centre_horizontal_offset, marker
    m2v_flush_bits(16 + 1);  // frame_centre_vertical_offset, marker
  }
}

void m2v_picture_coding_extension() {
  _M2V_STATE& s = m2v_state;
  s.f_code[0][0] = int32_t(m2v_get_bits(4));
  s.f_code[0][1] = int32_t(m2v_get_bits(4));
  s.f_code[1][0] = int32_t(m2v_get_bits(4));
  s.f_code[1][1] = int32_t(m2v_get_bits(4));
  s.intra_dc_precision = int32_t(m2v_get_bits(2));
  s.picture_structure = int32_t(m2v_get_bits(2));
  s.top_field_first = int32_t(m2v_get_bits(1));
  s.frame_pred_frame_dct = int32_t(m2v_get_bits(1));
  s.concealment_motion_vectors = int32_t(m2v_get_bits(1));
  s.q_scale_type = int32_t(m2v_get_bits(1));
  s.intra_vlc_format = int32_t(m2v_get_bits(1));
  s.alternate_scan = int32_t(m2v_get_bits(1));
  s.repeat_first_field = int32_t(m2v_get_bits(1));
  m2v_flush_bits(1);  // chroma_420_type
  s.progressive_frame = int32_t(m2v_get_bits(1));
  if (m2v_get_bits(1)) {  // composite_display_flag
    // v_axis, field_sequence, sub_carrier, burst_amplitude, sub_carrier_phase
    m2v_flush_bits(1 + 3 + 1 + 7 + 8);
  }
}

// --- Group of pictures, picture, slice ----------------------------------------------

void m2v_gop_header() {
  // drop_frame_flag, time_code (hours, minutes, marker, seconds, pictures),
  // closed_gop, broken_link
  m2v_flush_bits(1 + 5 + 6 + 1 + 6 + 6 + 1 + 1);
  m2v_extensions();
}

void m2v_picture_header() {
  _M2V_STATE& s = m2v_state;
  // A time stamp met since the picture before belongs to this picture.
  ps_note_picture_header();
  s.temporal_reference = int32_t(m2v_get_bits(10));
  s.picture_coding_type = int32_t(m2v_get_bits(3));
  m2v_flush_bits(16);  // vbv_delay
  if (s.picture_coding_type == M2V_P_TYPE || s.picture_coding_type == M2V_B_TYPE) {
    s.full_pel_forward_vector = int32_t(m2v_get_bits(1));
    s.forward_f_code = int32_t(m2v_get_bits(3));
  }
  if (s.picture_coding_type == M2V_B_TYPE) {
    s.full_pel_backward_vector = int32_t(m2v_get_bits(1));
    s.backward_f_code = int32_t(m2v_get_bits(3));
  }
  m2v_skip_extra_information();
  m2v_extensions();
}

int32_t m2v_slice_header() {
  _M2V_STATE& s = m2v_state;
  int32_t extension = 0;
  if (s.mpeg2 && s.vertical_size > 2800) extension = int32_t(m2v_get_bits(3));
  int32_t code = int32_t(m2v_get_bits(5));
  if (!s.mpeg2) s.quantiser_scale = code;
  else s.quantiser_scale = s.q_scale_type ? m2v_non_linear_quantiser_scale[code] : 2 * code;
  if (m2v_get_bits(1)) {
    m2v_flush_bits(1 + 1 + 6);  // intra_slice, slice_picture_id_enable, slice_picture_id
    m2v_skip_extra_information();
  }
  return extension;
}

int32_t m2v_skip_extra_information() {
  int32_t bytes = 0;
  while (m2v_get_bits(1)) {
    if (dec_status >= DEC_STATUS_STOP) break;  // the window reads as zeros then anyway
    m2v_flush_bits(8);
    ++bytes;
  }
  return bytes;
}

// --- Frame stores ------------------------------------------------------------------

void m2v_free_buffers() {
  _M2V_STATE& s = m2v_state;
  store_finish_frame_store();
  for (uint8_t** frame : {s.backward_reference_frame, s.forward_reference_frame, s.auxiliary_frame})
    store_free_frame_store(frame);
  for (uint8_t*& plane : s.current_frame) plane = nullptr;
}

int32_t dec_alloc_buffers() {
  _M2V_STATE& s = m2v_state;
  if (!s.mpeg2) {
    // MPEG-1: the values a sequence extension would otherwise give.
    s.progressive_sequence = 1;
    s.progressive_frame = 1;
    s.picture_structure = M2V_FRAME_PICTURE;
    s.frame_pred_frame_dct = 1;
    s.chroma_format = 1;
    s.matrix_coefficients = 5;
  }
  m2v_free_buffers();
  if (!m2v_sequence_supported()) return 0;

  Geometry g = compute_geometry();
  s.mb_width = g.mb_width;
  s.mb_height = g.mb_height;
  s.coded_width = g.coded_width;
  s.coded_height = g.coded_height;
  s.chroma_width = g.chroma_width;
  s.chroma_height = g.chroma_height;
  s.block_count = g.block_count;

  size_t luma = size_t(g.coded_width) * size_t(g.coded_height);
  size_t chroma = size_t(g.chroma_width) * size_t(g.chroma_height);
  for (uint8_t** frame : {s.backward_reference_frame, s.forward_reference_frame, s.auxiliary_frame}) {
    // From the picture store's pool: a picture decoded into a frame store is
    // queued in it without a copy.
    if (!store_new_frame_store(frame)) {
      m2v_free_buffers();
      return 0;
    }
    // A damaged stream may predict from a store before anything was decoded
    // into it: start from black.
    std::memset(frame[0], 16, luma);
    std::memset(frame[1], 128, chroma);
    std::memset(frame[2], 128, chroma);
  }
  for (int p = 0; p < 3; ++p) s.current_frame[p] = s.backward_reference_frame[p];
  std::memset(s.block, 0, sizeof s.block);
  s.second_field = 0;
  s.pictures_decoded = 0;
  m2v_idct_reference_init();
  m2v_idct_fast_init();
  m2v_init_coef_table();
  return 1;
}
