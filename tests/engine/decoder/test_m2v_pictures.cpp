// Picture and slice layer on hand-made streams: display order through the
// picture store, field pairs, damaged pictures (reserved types and
// structures, forbidden f_code, a slice damaged at the picture's end,
// vectors far outside the picture), and pictures queued in the decoder's
// own frame stores.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/decoder/demux.h"
#include "engine/decoder/m2v.h"
#include "engine/decoder/session.h"
#include "engine/decoder/store.h"
#include "support/video_bits.h"
#include "support/video_streams.h"
#include "support/video_synth.h"

using sylvo_test::BitWriter;
using sylvo_test::TestPicture;
using sylvo_test::TestSequence;

namespace {

// Picture of 32 x 32 samples: 2 x 2 macroblocks.
constexpr int kMbWidth = 2, kMbHeight = 2;

// Slices of intra macroblocks whose luma blocks all have the DC value d
// (samples 128 + d); chroma stays at 128. rows: macroblock rows to code.
void write_intra_slices(BitWriter& w, int picture_type, int d, int rows = kMbHeight) {
  for (int r = 0; r < rows; ++r) {
    w.start_code(uint8_t(r + 1)).bits(8, 5).bits(0, 1);  // quantiser_scale_code, no extra
    for (int m = 0; m < kMbWidth; ++m) {
      w.code("1");                                                                // macroblock_address_increment 1
      w.code(picture_type == 1 ? "1" : picture_type == 2 ? "0001 1" : "0001 1");  // intra
      for (int b = 0; b < 4; ++b) {
        int diff = (m == 0 && b == 0) ? d : 0;  // the predictor carries it on
        if (diff == 0) w.code("100");
        else w.code("1110").bits(uint32_t(diff), 5);  // size 5, positive (16..31)
        w.code("10");                                 // end of block
      }
      for (int c = 0; c < 2; ++c) w.code("00").code("10");
    }
  }
}

class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m2v_free_buffers();
    sylvo_test::reset_video_decoder(4);
  }
  void TearDown() override {
    drain();
    store_clear();
    m2v_free_buffers();
    ps_set_source_input();
    dec_reset_session();
  }
  void drain() {
    for (int32_t i = 0; i < store_queue_count; ++i) {
      numbers_.push_back(store_queue[i].PictureNumber);
      lumas_.push_back(store_queue[i].Y[0]);
    }
    store_discard_queue();
  }
  // Opens the stream, reads its sequence header and makes the buffers.
  void open(BitWriter w) {
    w.start_code(0xB7);
    input_ = w.data();
    ps_set_memory_input(input_.data(), input_.size());
    ps_init_reader();
    m2v_next_start_code();
    ASSERT_EQ(m2v_get_bits32(), 0x000001B3u);
    ASSERT_EQ(m2v_sequence_header(), 1);
    ASSERT_EQ(dec_alloc_buffers(), 1);
    dec_source_fps = m2v_state.frame_rate;
  }
  // Decodes every picture; returns how many picture headers were found.
  int decode_all() {
    int found = 0;
    while (m2v_next_picture_header()) {
      ++found;
      m2v_decode_picture();
      drain();
      if (dec_status >= DEC_STATUS_STOP) break;
    }
    return found;
  }
  TestSequence sequence() const {
    TestSequence s;
    s.width = 16 * kMbWidth;
    s.height = 16 * kMbHeight;
    return s;
  }
  std::vector<uint8_t> input_;
  std::vector<uint32_t> numbers_;
  std::vector<uint8_t> lumas_;
};

TEST_F(PictureTest, PicturesReachTheStoreInDisplayOrder) {
  // Coded order I0 P3 B1 B2 P6: the store gets I0, B1, B2, P3 numbered
  // 0..3; the last P picture stays in the decoder.
  BitWriter w;
  write_sequence_header(w, sequence());
  struct {
    int type, temporal_reference, d;
  } pictures[] = {{1, 0, 16}, {2, 3, 19}, {3, 1, 17}, {3, 2, 18}, {2, 6, 20}};
  for (auto& p : pictures) {
    TestPicture h;
    h.type = uint32_t(p.type);
    h.temporal_reference = uint32_t(p.temporal_reference);
    h.f_code[0][0] = h.f_code[0][1] = 1;
    if (p.type == 3) h.f_code[1][0] = h.f_code[1][1] = 1;
    write_picture_header(w, h);
    write_intra_slices(w, p.type, p.d);
  }
  open(w);
  EXPECT_EQ(decode_all(), 5);
  EXPECT_EQ(dec_status, DEC_STATUS_END);
  ASSERT_EQ(numbers_, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(lumas_, (std::vector<uint8_t>{144, 145, 146, 147}));
  EXPECT_EQ(m2v_state.backward_reference_frame[0][0], 148);
  EXPECT_EQ(m2v_state.pictures_decoded, 5);
}

TEST_F(PictureTest, FieldPairCountsAsOnePicture) {
  BitWriter w;
  TestSequence s = sequence();
  s.progressive_sequence = 0;
  write_sequence_header(w, s);
  auto field = [&](uint32_t structure, int d) {
    TestPicture h;
    h.picture_structure = structure;
    h.frame_pred_frame_dct = 0;
    h.progressive_frame = 0;
    write_picture_header(w, h);
    write_intra_slices(w, 1, d, kMbHeight / 2);
  };
  field(1, 16);  // top
  field(2, 20);  // bottom: the pair is one picture
  field(1, 24);  // a lone top field ...
  TestPicture frame;
  frame.frame_pred_frame_dct = 0;
  frame.progressive_frame = 0;
  write_picture_header(w, frame);  // ... then a frame picture
  for (int r = 0; r < kMbHeight; ++r) {
    w.start_code(uint8_t(r + 1)).bits(8, 5).bits(0, 1);
    for (int m = 0; m < kMbWidth; ++m) {
      w.code("1").code("1").bits(0, 1);  // intra, dct_type 0
      for (int b = 0; b < 4; ++b) w.code("100").code("10");
      for (int c = 0; c < 2; ++c) w.code("00").code("10");
    }
  }
  open(w);
  auto next = [&] {
    ASSERT_TRUE(m2v_next_picture_header());
    m2v_decode_picture();
    drain();
  };
  next();
  EXPECT_EQ(m2v_state.second_field, 1);
  EXPECT_EQ(m2v_state.pictures_decoded, 0);
  next();
  EXPECT_EQ(m2v_state.second_field, 0);
  EXPECT_EQ(m2v_state.pictures_decoded, 1);  // the pair is one picture
  // Both fields went into one frame store: rows alternate 144 / 148.
  const uint8_t* pair = m2v_state.backward_reference_frame[0];
  const int32_t width = m2v_state.coded_width;
  EXPECT_EQ(pair[0], 144);
  EXPECT_EQ(pair[width], 148);
  EXPECT_EQ(pair[30 * width], 144);
  EXPECT_EQ(pair[31 * width], 148);
  next();  // a lone top field
  EXPECT_EQ(m2v_state.second_field, 1);
  next();  // the frame after it is decoded as a frame
  EXPECT_EQ(m2v_state.second_field, 0);
  EXPECT_EQ(m2v_state.pictures_decoded, 2);
  EXPECT_EQ(m2v_state.backward_reference_frame[0][width], 128);
  EXPECT_EQ(numbers_, (std::vector<uint32_t>{0}));
}

// Pictures the decoder cannot decode are skipped with status 10; the status
// does not refuse the next picture.
TEST_F(PictureTest, ReservedPictureTypeAndStructureAreSkipped) {
  for (int variant = 0; variant < 3; ++variant) {
    SetUp();
    numbers_.clear();
    lumas_.clear();
    BitWriter w;
    write_sequence_header(w, sequence());
    TestPicture first;
    write_picture_header(w, first);
    write_intra_slices(w, 1, 16);
    TestPicture bad;
    if (variant == 0) bad.type = 5;
    if (variant == 1) bad.type = 0;
    if (variant == 2) bad.picture_structure = 0;
    write_picture_header(w, bad);
    write_intra_slices(w, 1, 31);
    for (int d : {17, 18}) {
      write_picture_header(w, TestPicture{});
      write_intra_slices(w, 1, d);
    }
    open(w);
    ASSERT_TRUE(m2v_next_picture_header());
    m2v_decode_picture();
    ASSERT_TRUE(m2v_next_picture_header());
    m2v_decode_picture();
    EXPECT_EQ(dec_status, 10) << variant;
    EXPECT_EQ(m2v_state.pictures_decoded, 1) << variant;
    decode_all();
    EXPECT_EQ(m2v_state.pictures_decoded, 3) << variant;
    EXPECT_EQ(lumas_, (std::vector<uint8_t>{144, 145})) << variant;
  }
}

// A forbidden f_code in a direction a macroblock uses is damage (status 10,
// the slice is abandoned), never a shift by a negative amount.
TEST_F(PictureTest, ForbiddenFCodeAbandonsTheSlice) {
  for (uint32_t f : {0u, 10u, 15u}) {
    SetUp();
    numbers_.clear();
    lumas_.clear();
    BitWriter w;
    write_sequence_header(w, sequence());
    write_picture_header(w, TestPicture{});
    write_intra_slices(w, 1, 16);
    TestPicture p;
    p.type = 2;
    p.f_code[0][0] = f;
    p.f_code[0][1] = 1;
    write_picture_header(w, p);
    for (int r = 0; r < kMbHeight; ++r) {
      w.start_code(uint8_t(r + 1)).bits(8, 5).bits(0, 1);
      for (int m = 0; m < kMbWidth; ++m) w.code("1").code("001").code("010").code("010");
    }
    write_picture_header(w, TestPicture{});
    write_intra_slices(w, 1, 18);
    open(w);
    decode_all();
    EXPECT_EQ(m2v_state.pictures_decoded, 3) << f;
    // The P picture kept the store's contents (the picture before the
    // previous reference: the black start), and the next picture is intact.
    EXPECT_EQ(lumas_, (std::vector<uint8_t>{144, 16})) << f;
    EXPECT_EQ(m2v_state.backward_reference_frame[0][0], 146) << f;
  }
}

// A picture whose last slice is damaged ends at the next picture's start
// code without consuming it: the next picture is still decoded. The status
// the damaged picture left is cleared before the next one's slices.
TEST_F(PictureTest, DamagedLastSliceDoesNotSwallowTheNextPicture) {
  BitWriter w;
  write_sequence_header(w, sequence());
  write_picture_header(w, TestPicture{});
  write_intra_slices(w, 1, 16, 1);
  w.start_code(2).bits(8, 5).bits(0, 1).code("1").code("00");  // invalid macroblock_type
  for (int d : {17, 18}) {
    write_picture_header(w, TestPicture{});
    write_intra_slices(w, 1, d);
  }
  open(w);
  EXPECT_EQ(decode_all(), 3);
  EXPECT_EQ(m2v_state.pictures_decoded, 3);
  EXPECT_EQ(lumas_, (std::vector<uint8_t>{144, 145}));
}

// Vectors far outside the reference are confined to its planes (the
// sanitizers watch the reads); the picture is still decoded and stored.
TEST_F(PictureTest, VectorsFarOutsideThePictureStayInsideTheStores) {
  BitWriter w;
  write_sequence_header(w, sequence());
  write_picture_header(w, TestPicture{});
  write_intra_slices(w, 1, 16);
  for (const char* code : {"0000 0011 000", "0000 0011 001"}) {  // motion_code +16, -16
    TestPicture p;
    p.type = 2;
    p.f_code[0][0] = p.f_code[0][1] = 9;
    write_picture_header(w, p);
    for (int r = 0; r < kMbHeight; ++r) {
      w.start_code(uint8_t(r + 1)).bits(8, 5).bits(0, 1);
      for (int m = 0; m < kMbWidth; ++m) w.code("1").code("001").code(code).bits(255, 8).code(code).bits(255, 8);
    }
  }
  write_picture_header(w, TestPicture{});
  write_intra_slices(w, 1, 18);
  open(w);
  EXPECT_EQ(decode_all(), 4);
  EXPECT_EQ(m2v_state.pictures_decoded, 4);
  ASSERT_EQ(lumas_.size(), 3u);
  // Every sample predicted from a flat picture of 144 is 144.
  EXPECT_EQ(lumas_[1], 144);
  EXPECT_EQ(lumas_[2], 144);
}

// How pictures leave the decoder for the queue: kept queued to the end, so
// that the decoder meets frame stores still in use and takes fresh planes;
// taken out after every picture, so that it always writes over its stores;
// or copied by the store (the luma filter at unit gain changes nothing but
// makes the store copy every picture).
enum class Handing { kKept, kDrained, kCopied };

struct HandedPictures {
  std::vector<std::vector<uint8_t>> planes;  // Y, Cb, Cr of each picture, display order, then the last reference
  bool shared = false;                       // a queued picture lay in one of the decoder's frame stores
};

HandedPictures decode_handed(const std::vector<uint8_t>& input, Handing handing) {
  HandedPictures out;
  m2v_free_buffers();
  sylvo_test::reset_video_decoder(4);
  if (handing == Handing::kCopied) {
    dec_luma_filter = 1;
    dec_luma_gain = dec_lanes4(128);
    dec_luma_offset = dec_lanes4(0);
  }
  ps_set_memory_input(input.data(), input.size());
  ps_init_reader();
  m2v_next_start_code();
  EXPECT_EQ(m2v_get_bits32(), 0x000001B3u);
  if (m2v_sequence_header() != 1 || dec_alloc_buffers() != 1) return out;
  dec_source_fps = m2v_state.frame_rate;
  const size_t luma = size_t(m2v_state.coded_width) * m2v_state.coded_height;
  const size_t chroma = size_t(m2v_state.chroma_width) * m2v_state.chroma_height;
  auto keep = [&](uint8_t* const planes[3]) {
    std::vector<uint8_t> all(planes[0], planes[0] + luma);
    all.insert(all.end(), planes[1], planes[1] + chroma);
    all.insert(all.end(), planes[2], planes[2] + chroma);
    out.planes.push_back(all);
  };
  auto take = [&] {
    for (int32_t i = 0; i < store_queue_count; ++i) {
      const _FRAME_INFO& f = store_queue[i];
      for (uint8_t* const* store :
           {m2v_state.forward_reference_frame, m2v_state.backward_reference_frame, m2v_state.auxiliary_frame})
        out.shared = out.shared || f.Y == store[0];
      uint8_t* const planes[3] = {f.Y, f.Cb, f.Cr};
      keep(planes);
    }
    store_discard_queue();
  };
  while (m2v_next_picture_header()) {
    m2v_decode_picture();
    if (handing != Handing::kKept) take();
    if (dec_status >= DEC_STATUS_STOP) break;
  }
  take();
  keep(m2v_state.backward_reference_frame);
  dec_luma_filter = 0;
  store_clear();
  m2v_free_buffers();
  ps_set_source_input();
  return out;
}

// Intra macroblocks of luma DC 128 + d on the given macroblock rows only;
// damaged_row (when not negative) starts a slice whose first macroblock
// type is invalid, so the rest of the picture is left as the store held it.
void write_intra_rows(BitWriter& w, int picture_type, int d, std::vector<int> rows, int damaged_row = -1) {
  for (int r : rows) {
    w.start_code(uint8_t(r + 1)).bits(8, 5).bits(0, 1);
    for (int m = 0; m < kMbWidth; ++m) {
      w.code("1").code(picture_type == 1 ? "1" : "0001 1");
      for (int b = 0; b < 4; ++b) {
        if (m == 0 && b == 0) w.code("1110").bits(uint32_t(d), 5);
        else w.code("100");
        w.code("10");
      }
      for (int c = 0; c < 2; ++c) w.code("00").code("10");
    }
  }
  if (damaged_row >= 0) w.start_code(uint8_t(damaged_row + 1)).bits(8, 5).bits(0, 1).code("1").code("00");
}

// Frame pictures of which most leave macroblocks out (missing slices,
// damaged slices, no slice at all), so that what the decoder's stores held
// shows through, in every kind of store: I, P and B.
std::vector<uint8_t> patchy_stream() {
  BitWriter w;
  TestSequence s;
  s.width = 16 * kMbWidth;
  s.height = 16 * kMbHeight;
  write_sequence_header(w, s);
  struct Coded {
    int type, d;
    std::vector<int> rows;
    int damaged_row;
  };
  const Coded pictures[] = {
      {1, 16, {0, 1}, -1}, {2, 20, {0}, 1},  {3, 17, {1}, -1}, {3, 18, {0}, 1},  {2, 22, {0, 1}, -1},
      {3, 19, {}, -1},     {1, 23, {1}, -1}, {3, 21, {}, 0},   {2, 25, {1}, -1}, {2, 26, {0, 1}, -1},
  };
  for (const Coded& c : pictures) {
    TestPicture h;
    h.type = uint32_t(c.type);
    write_picture_header(w, h);
    write_intra_rows(w, c.type, c.d, c.rows, c.damaged_row);
  }
  w.start_code(0xB7);
  return w.data();
}

// Pictures queued in the decoder's frame stores are the pictures it
// decoded, also where a later picture leaves macroblocks or a field out:
// the same as when every picture is taken at once (the decoder writing over
// its stores) and as when the store copies each one.
TEST_F(PictureTest, PicturesQueuedInTheFrameStoresAreTheDecodedOnes) {
  const std::vector<std::vector<uint8_t>> streams = {patchy_stream(), sylvo_test::synth_field_stream(3, true),
                                                     sylvo_test::synth_field_stream(4, false)};
  for (size_t i = 0; i < streams.size(); ++i) {
    const HandedPictures kept = decode_handed(streams[i], Handing::kKept);
    const HandedPictures drained = decode_handed(streams[i], Handing::kDrained);
    const HandedPictures copied = decode_handed(streams[i], Handing::kCopied);
    ASSERT_GE(kept.planes.size(), 4u) << i;
    EXPECT_TRUE(kept.shared) << i;
    EXPECT_FALSE(copied.shared) << i;
    ASSERT_EQ(kept.planes.size(), copied.planes.size()) << i;
    ASSERT_EQ(drained.planes.size(), copied.planes.size()) << i;
    for (size_t n = 0; n < copied.planes.size(); ++n) {
      EXPECT_EQ(kept.planes[n], copied.planes[n]) << "stream " << i << " picture " << n;
      EXPECT_EQ(drained.planes[n], copied.planes[n]) << "stream " << i << " picture " << n;
    }
  }
  // The patchy pictures show what the stores held: the first P picture's
  // lower row is the black start, the B picture without slices is the B
  // picture before it.
  const HandedPictures p = decode_handed(streams[0], Handing::kKept);
  const size_t lower = size_t(16 * m2v_state.coded_width);
  ASSERT_GE(p.planes.size(), 5u);
  EXPECT_EQ(p.planes[0][0], 144);
  EXPECT_EQ(p.planes[3][0], 148);
  EXPECT_EQ(p.planes[3][lower], 16);
  EXPECT_EQ(p.planes[4], p.planes[2]);
}

}  // namespace
