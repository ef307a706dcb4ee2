// Video header layer: sequence / picture headers and extensions, the picture
// header search, the checks that refuse streams the frame stores cannot hold.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/decoder/m2v.h"
#include "support/video_bits.h"

using sylvo_test::BitWriter;
using sylvo_test::TestPicture;
using sylvo_test::TestSequence;

namespace {

class HeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m2v_free_buffers();
    dec_reset_session();
    m2v_state.mpeg2 = 0;
  }
  void TearDown() override {
    m2v_free_buffers();
    ps_set_source_input();
    dec_reset_session();
  }
  // Starts reading `w` (a sequence end code is appended so that the last
  // header is followed by a start code).
  void open(BitWriter w) {
    w.start_code(0xB7);
    input_ = w.data();
    ps_set_memory_input(input_.data(), input_.size());
    ps_init_reader();
  }
  // Reads the first start code, which must be a sequence header, and parses it.
  int32_t read_sequence() {
    m2v_next_start_code();
    EXPECT_EQ(m2v_get_bits32(), 0x000001B3u);
    return m2v_sequence_header();
  }
  std::vector<uint8_t> input_;
};

TEST_F(HeaderTest, Mpeg2SequenceAndPictureFieldsAreKept) {
  BitWriter w;
  TestSequence s;
  s.width = 720;
  s.height = 480;
  s.frame_rate_code = 4;
  s.progressive_sequence = 0;
  write_sequence_header(w, s);
  // sequence display extension with colour description
  w.start_code(0xB5).bits(2, 4).bits(5, 3).bits(1, 1).bits(1, 8).bits(1, 8).bits(6, 8);
  w.bits(720, 14).bits(1, 1).bits(480, 14);
  sylvo_test::write_gop_header(w);
  TestPicture p;
  p.type = 2;
  p.temporal_reference = 5;
  p.f_code[0][0] = 3;
  p.f_code[0][1] = 2;
  p.intra_dc_precision = 2;
  p.picture_structure = 2;
  p.top_field_first = 0;
  p.frame_pred_frame_dct = 0;
  p.q_scale_type = 1;
  p.intra_vlc_format = 1;
  p.alternate_scan = 1;
  p.progressive_frame = 0;
  write_picture_header(w, p);
  w.start_code(0x01).bits(19, 5).bits(0, 1);
  open(w);

  ASSERT_EQ(m2v_next_picture_header(), 1);
  const _M2V_STATE& st = m2v_state;
  EXPECT_EQ(st.mpeg2, 1);
  EXPECT_EQ(st.horizontal_size, 720);
  EXPECT_EQ(st.vertical_size, 480);
  EXPECT_FLOAT_EQ(st.frame_rate, float(30000.0 / 1001.0));
  EXPECT_EQ(st.progressive_sequence, 0);
  EXPECT_EQ(st.chroma_format, 1);
  EXPECT_EQ(st.matrix_coefficients, 6);
  EXPECT_EQ(st.temporal_reference, 5);
  EXPECT_EQ(st.picture_coding_type, 2);
  EXPECT_EQ(st.f_code[0][0], 3);
  EXPECT_EQ(st.f_code[0][1], 2);
  EXPECT_EQ(st.f_code[1][0], 15);
  EXPECT_EQ(st.intra_dc_precision, 2);
  EXPECT_EQ(st.picture_structure, 2);
  EXPECT_EQ(st.top_field_first, 0);
  EXPECT_EQ(st.frame_pred_frame_dct, 0);
  EXPECT_EQ(st.q_scale_type, 1);
  EXPECT_EQ(st.intra_vlc_format, 1);
  EXPECT_EQ(st.alternate_scan, 1);
  EXPECT_EQ(st.progressive_frame, 0);
  // The window is left at the first slice.
  EXPECT_EQ(m2v_bitbuf, 0x00000101u);
  m2v_load_bits32();
  EXPECT_EQ(m2v_slice_header(), 0);
  EXPECT_EQ(st.quantiser_scale, 36);  // non-linear table entry of code 19
}

TEST_F(HeaderTest, FrameRates) {
  struct Case {
    bool extension;
    uint32_t code, n, d;
    float expected;
  } cases[] = {
      {false, 3, 0, 0, 25.0f},                    // MPEG-1 from the table
      {false, 1, 0, 0, float(24000.0 / 1001.0)},  //
      {true, 4, 0, 0, float(30000.0 / 1001.0)},   // MPEG-2, no extension factors
      {true, 3, 1, 0, 50.0f},                     // n = 1, d = 0 doubles
      {true, 8, 0, 1, 30.0f},                     // d = 1 halves
  };
  for (const Case& c : cases) {
    SetUp();
    BitWriter w;
    TestSequence s;
    s.extension = c.extension;
    s.frame_rate_code = c.code;
    s.frame_rate_n = c.n;
    s.frame_rate_d = c.d;
    write_sequence_header(w, s);
    open(w);
    EXPECT_EQ(read_sequence(), 1);
    EXPECT_FLOAT_EQ(m2v_state.frame_rate, c.expected) << "code " << c.code;
    EXPECT_EQ(m2v_state.mpeg2, c.extension ? 1 : 0);
  }
}

// Headers the frame stores cannot be made for are refused by the parser and
// by the buffer set-up, so that the session shows message 4; nothing divides
// by the frame rate or the size.
TEST_F(HeaderTest, UnsupportedSequencesAreRefused) {
  struct Case {
    const char* what;
    uint32_t width, height, code, chroma;
    bool extension;
  } cases[] = {
      {"reserved frame rate 9", 64, 48, 9, 1, true},
      {"reserved frame rate 15", 64, 48, 15, 1, false},
      {"forbidden frame rate 0", 64, 48, 0, 1, true},
      {"zero width", 0, 48, 3, 1, true},
      {"zero height", 64, 0, 3, 1, false},
      {"chroma format 0", 64, 48, 3, 0, true},
      {"chroma 4:4:4", 64, 48, 3, 3, true},
  };
  for (const Case& c : cases) {
    SetUp();
    BitWriter w;
    TestSequence s;
    s.width = c.width;
    s.height = c.height;
    s.frame_rate_code = c.code;
    s.chroma_format = c.chroma;
    s.extension = c.extension;
    write_sequence_header(w, s);
    open(w);
    EXPECT_EQ(read_sequence(), 0) << c.what;
    EXPECT_EQ(dec_alloc_buffers(), 0) << c.what;
    EXPECT_EQ(m2v_state.backward_reference_frame[0], nullptr) << c.what;
    EXPECT_TRUE(std::isfinite(m2v_state.frame_rate)) << c.what;
  }
}

TEST_F(HeaderTest, BufferGeometry) {
  struct Case {
    uint32_t width, height, progressive, chroma;
    bool extension;
    int32_t mb_width, mb_height, chroma_width, chroma_height, blocks;
  } cases[] = {
      {352, 240, 1, 1, false, 22, 15, 176, 120, 6},  // MPEG-1
      {720, 480, 0, 1, true, 45, 30, 360, 240, 6},   // interlaced 4:2:0
      {1280, 720, 0, 1, true, 80, 46, 640, 368, 6},  // interlaced: rows in pairs
      {1280, 720, 1, 1, true, 80, 45, 640, 360, 6},  // progressive
      {720, 576, 0, 2, true, 45, 36, 360, 576, 8},   // 4:2:2
      {100, 20, 1, 1, true, 7, 2, 56, 16, 6},        // sizes rounded up
  };
  for (const Case& c : cases) {
    SetUp();
    BitWriter w;
    TestSequence s;
    s.width = c.width;
    s.height = c.height;
    s.progressive_sequence = c.progressive;
    s.chroma_format = c.chroma;
    s.extension = c.extension;
    write_sequence_header(w, s);
    open(w);
    ASSERT_EQ(read_sequence(), 1);
    ASSERT_EQ(dec_alloc_buffers(), 1);
    const _M2V_STATE& st = m2v_state;
    EXPECT_EQ(st.mb_width, c.mb_width) << c.width << "x" << c.height;
    EXPECT_EQ(st.mb_height, c.mb_height) << c.width << "x" << c.height;
    EXPECT_EQ(st.coded_width, 16 * c.mb_width);
    EXPECT_EQ(st.coded_height, 16 * c.mb_height);
    EXPECT_EQ(st.chroma_width, c.chroma_width);
    EXPECT_EQ(st.chroma_height, c.chroma_height);
    EXPECT_EQ(st.block_count, c.blocks);
    if (!c.extension) {
      EXPECT_EQ(st.progressive_frame, 1);
      EXPECT_EQ(st.picture_structure, 3);
      EXPECT_EQ(st.frame_pred_frame_dct, 1);
      EXPECT_EQ(st.chroma_format, 1);
      EXPECT_EQ(st.matrix_coefficients, 5);
    }
  }
}

// A repeated sequence header must not let later pictures write outside the
// frame stores made for the first one: a new geometry ends the session.
TEST_F(HeaderTest, LaterSequenceHeaderWithNewGeometryStopsDecoding) {
  struct Case {
    uint32_t width, height, chroma;
    int32_t status;
  } cases[] = {
      {64, 48, 1, 0},                       // same: goes on
      {60, 40, 1, 0},                       // same macroblock grid
      {128, 48, 1, M2V_STATUS_NEW_FORMAT},  // wider
      {64, 96, 1, M2V_STATUS_NEW_FORMAT},   // taller
      {32, 32, 1, M2V_STATUS_NEW_FORMAT},   // smaller
      {64, 48, 2, M2V_STATUS_NEW_FORMAT},   // 4:2:2 now
  };
  for (const Case& c : cases) {
    SetUp();
    BitWriter w;
    TestSequence first;
    write_sequence_header(w, first);
    TestSequence second;
    second.width = c.width;
    second.height = c.height;
    second.chroma_format = c.chroma;
    write_sequence_header(w, second);
    write_picture_header(w, TestPicture{});
    open(w);
    ASSERT_EQ(read_sequence(), 1);
    ASSERT_EQ(dec_alloc_buffers(), 1);
    int32_t found = m2v_next_picture_header();
    EXPECT_EQ(dec_status, c.status) << c.width << "x" << c.height;
    EXPECT_EQ(found, c.status == 0 ? 1 : 0);
  }
}

// The same through a sequence extension met after a picture header.
TEST_F(HeaderTest, StraySequenceExtensionWithNewChromaFormatStopsDecoding) {
  BitWriter w;
  write_sequence_header(w, TestSequence{});
  write_picture_header(w, TestPicture{});
  w.start_code(0xB5).bits(1, 4).bits(0x48, 8).bits(1, 1).bits(0, 2).bits(0, 4);  // chroma 0
  w.bits(0, 12).bits(1, 1).bits(0, 8).bits(0, 1).bits(0, 7);
  open(w);
  ASSERT_EQ(read_sequence(), 1);
  ASSERT_EQ(dec_alloc_buffers(), 1);
  m2v_next_picture_header();
  EXPECT_EQ(dec_status, M2V_STATUS_NEW_FORMAT);
}

TEST_F(HeaderTest, QuantiserMatrices) {
  std::vector<uint8_t> zigzag_intra(64), zigzag_non_intra(64);
  for (int i = 0; i < 64; ++i) {
    zigzag_intra[i] = uint8_t(10 + i);
    zigzag_non_intra[i] = uint8_t(100 + i);
  }
  BitWriter w;
  TestSequence s;
  s.load_intra = s.load_non_intra = true;
  s.intra_matrix = zigzag_intra;
  s.non_intra_matrix = zigzag_non_intra;
  write_sequence_header(w, s);
  // quant matrix extension: only a chroma intra matrix (all 7)
  w.start_code(0xB5).bits(3, 4).bits(0, 1).bits(0, 1).bits(1, 1);
  for (int i = 0; i < 64; ++i) w.bits(7, 8);
  w.bits(0, 1);
  // a later sequence header without matrices restores the defaults
  TestSequence plain;
  write_sequence_header(w, plain);
  open(w);
  ASSERT_EQ(read_sequence(), 1);
  const _M2V_STATE& st = m2v_state;
  // Zigzag position 2 is raster 8, position 3 raster 16, position 63 raster 63.
  EXPECT_EQ(st.intra_quantiser_matrix[0], 10);
  EXPECT_EQ(st.intra_quantiser_matrix[8], 12);
  EXPECT_EQ(st.intra_quantiser_matrix[16], 13);
  EXPECT_EQ(st.non_intra_quantiser_matrix[1], 101);
  EXPECT_EQ(st.non_intra_quantiser_matrix[63], 163);
  EXPECT_EQ(st.chroma_intra_quantiser_matrix[8], 7);
  EXPECT_EQ(st.chroma_non_intra_quantiser_matrix[63], 163);
  EXPECT_EQ(st.load_chroma_intra_quantiser_matrix, 1);
  m2v_next_start_code();
  ASSERT_EQ(m2v_get_bits32(), 0x000001B3u);
  m2v_sequence_header();
  EXPECT_EQ(st.intra_quantiser_matrix[63], 83);
  EXPECT_EQ(st.intra_quantiser_matrix[1], 16);
  EXPECT_EQ(st.chroma_intra_quantiser_matrix[8], 16);
  EXPECT_EQ(st.non_intra_quantiser_matrix[5], 16);
  EXPECT_EQ(st.chroma_non_intra_quantiser_matrix[63], 16);
}

TEST_F(HeaderTest, PictureSearchGivesUpAfter1000StartCodes) {
  for (int others : {999, 1000}) {
    SetUp();
    BitWriter w;
    write_sequence_header(w, TestSequence{});
    for (int i = 1; i < others; ++i) w.start_code(0x05).bits(0x55, 8);  // stray slices
    write_picture_header(w, TestPicture{});
    open(w);
    int32_t found = m2v_next_picture_header();
    if (others == 999) {
      EXPECT_EQ(found, 1);
      EXPECT_EQ(dec_status, 0);
    } else {
      EXPECT_EQ(found, 0);
      EXPECT_EQ(dec_status, DEC_STATUS_NO_PICTURE);
    }
  }
}

// A read error met while looking for a picture keeps its own status, so that
// the session can skip ahead instead of ending.
TEST_F(HeaderTest, PictureSearchKeepsReadErrorAndEndOfData) {
  static int calls;
  calls = 0;
  ps_read_block = [](void* buffer, int32_t n) -> int32_t {
    if (calls++ > 0) return -1;
    auto* p = static_cast<uint8_t*>(buffer);
    for (int32_t i = 0; i < n; ++i) p[i] = 0xFF;
    return n;
  };
  ps_init_reader();
  EXPECT_EQ(m2v_next_picture_header(), 0);
  EXPECT_EQ(dec_status, DEC_STATUS_READ_ERROR);

  SetUp();
  BitWriter w;
  write_sequence_header(w, TestSequence{});
  open(w);
  EXPECT_EQ(m2v_next_picture_header(), 0);
  EXPECT_EQ(dec_status, DEC_STATUS_END);
}

TEST_F(HeaderTest, ExtensionsAndUserDataArePassedOver) {
  BitWriter w;
  TestSequence s;
  s.progressive_sequence = 1;
  write_sequence_header(w, s);
  w.start_code(0xB2).bytes({0x00, 0x00, 0x02, 0xFF});  // user data
  w.start_code(0xB5).bits(5, 4).bits(0x3FF, 10);       // scalable extension: ignored
  w.start_code(0xB5).bits(4, 4).bits(0, 1 + 8 + 1 + 7).bits(1, 1).bits(0, 20).bits(1, 1);
  w.bits(0, 22).bits(1, 1).bits(0, 22);  // rights extension
  TestPicture p;
  p.repeat_first_field = 1;
  p.top_field_first = 1;
  write_picture_header(w, p);
  // picture display extension of a progressive sequence with rff and tff:
  // three offsets; a slice start code must follow right after them.
  w.start_code(0xB5).bits(7, 4);
  for (int i = 0; i < 3; ++i) w.bits(0xAAAA, 16).bits(1, 1).bits(0x5555, 16).bits(1, 1);
  w.start_code(0x01).bits(3, 5).bits(0, 1);
  open(w);
  ASSERT_EQ(m2v_next_picture_header(), 1);
  EXPECT_EQ(dec_status, 0);
  EXPECT_EQ(m2v_state.repeat_first_field, 1);
  EXPECT_EQ(m2v_bitbuf, 0x00000101u);
}

TEST_F(HeaderTest, SliceQuantiserScale) {
  struct Case {
    bool mpeg2;
    int32_t q_scale_type, code, expected;
  } cases[] = {
      {false, 0, 5, 5}, {false, 1, 31, 31},                      // MPEG-1: the code itself
      {true, 0, 5, 10}, {true, 0, 31, 62},                       // linear: twice the code
      {true, 1, 9, 10}, {true, 1, 25, 64},  {true, 1, 31, 112},  // Table 7-6
  };
  for (const Case& c : cases) {
    SetUp();
    BitWriter w;
    w.bits(c.code, 5).bits(1, 1).bits(0, 8).bits(1, 1).bits(0xAB, 8).bits(0, 1).bits(0x5A, 8);
    open(w);
    m2v_state.mpeg2 = c.mpeg2;
    m2v_state.vertical_size = 480;
    m2v_state.q_scale_type = c.q_scale_type;
    EXPECT_EQ(m2v_slice_header(), 0);
    EXPECT_EQ(m2v_state.quantiser_scale, c.expected);
    EXPECT_EQ(m2v_get_bits(8), 0x5Au);  // extra information skipped exactly
  }
}

}  // namespace
