// Bit reader: windowed reads across block boundaries, the end of the data
// and read errors, start-code search, and the program-stream payload path.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/decoder/bitreader.h"
#include "engine/decoder/demux.h"
#include "engine/source/source_reader.h"
#include "support/video_bits.h"

namespace {

// Bit i of a byte string, most significant first (the independent reference).
uint32_t reference_bits(const std::vector<uint8_t>& data, size_t pos, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    size_t bit = pos + size_t(i);
    uint32_t b = bit / 8 < data.size() ? (data[bit / 8] >> (7 - bit % 8)) & 1 : 0;
    v = (v << 1) | b;
  }
  return v;
}

class BitReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dec_reset_session();
    ps_next_packet_fn = nullptr;
  }
  void TearDown() override {
    ps_set_source_input();
    ps_next_packet_fn = nullptr;
    dec_reset_session();
  }
  void open(const std::vector<uint8_t>& data) {
    input_ = data;
    ps_set_memory_input(input_.data(), input_.size());
    ps_init_reader();
  }
  std::vector<uint8_t> input_;
};

TEST_F(BitReaderTest, ResetRestoresTheDefaultInputsAndEmptiesTheWindow) {
  open({0x12, 0x34, 0x56, 0x78, 0x9A});
  ps_next_packet_fn = nullptr;
  EXPECT_EQ(m2v_get_bits(8), 0x12u);
  ps_reset_reader();
  EXPECT_EQ(ps_read_block, src_read);
  EXPECT_EQ(ps_next_packet_fn, ps_next_packet);
  EXPECT_EQ(ps_cur, ps_reader_state.buffer);
  EXPECT_EQ(ps_end, ps_reader_state.buffer);
  EXPECT_EQ(ps_video_end, ps_reader_state.buffer);
  EXPECT_EQ(m2v_bitbuf, 0u);
  EXPECT_EQ(m2v_bitcount, 0);
  // The memory input is forgotten: setting it again starts from its first byte.
  ps_set_memory_input(input_.data(), input_.size());
  ps_init_reader();
  EXPECT_EQ(m2v_get_bits(16), 0x1234u);
}

TEST_F(BitReaderTest, ReadsOfEveryWidthMatchTheBytesAcrossBlocks) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(3 * 4096 + 1000);
  for (auto& b : data) b = uint8_t(rng());
  open(data);
  size_t pos = 0;
  std::uniform_int_distribution<int> width(1, 31), op(0, 3);
  while (pos + 64 < data.size() * 8) {
    switch (op(rng)) {
      case 0: {
        int n = width(rng);
        ASSERT_EQ(m2v_show_bits(n > 24 ? 24 : n), reference_bits(data, pos, n > 24 ? 24 : n));
        ASSERT_EQ(m2v_get_bits(n), reference_bits(data, pos, n)) << "at bit " << pos;
        pos += size_t(n);
        break;
      }
      case 1: {
        int n = width(rng);
        m2v_flush_bits(n);
        pos += size_t(n);
        break;
      }
      case 2:
        ASSERT_EQ(m2v_get_bits32(), reference_bits(data, pos, 32)) << "at bit " << pos;
        pos += 32;
        break;
      default:
        m2v_load_bits32();
        pos += 32;
        break;
    }
    ASSERT_GE(m2v_bitcount, 25);
    ASSERT_LE(m2v_bitcount, 32);
    ASSERT_EQ(dec_status, 0);
  }
}

// The window held in locals reads what the reader's own calls read, across
// blocks, with the reader's calls between a store and a load, and leaves
// the reader exactly where the reader's calls would have.
TEST_F(BitReaderTest, LocalWindowReadsMatchTheBytesAndTheReader) {
  std::mt19937 rng(11);
  std::vector<uint8_t> data(3 * 4096 + 777);
  for (auto& b : data) b = uint8_t(rng());
  open(data);
  size_t pos = 0;
  std::uniform_int_distribution<int> width(1, 24), op(0, 4);
  while (pos + 64 < data.size() * 8) {
    M2vLocalBits bits;
    for (int step = 0; step < 6; ++step) {
      const int n = width(rng);
      if (op(rng) == 0) {
        bits.flush(n);
      } else {
        ASSERT_EQ(bits.get(n), reference_bits(data, pos, n)) << "at bit " << pos;
      }
      pos += size_t(n);
      ASSERT_GE(bits.count, 25);
      ASSERT_LE(bits.count, 32);
      ASSERT_TRUE(bits.count == 32 || (bits.buf << bits.count) == 0) << "bits below the valid ones";
    }
    bits.store();
    const int n = width(rng);
    ASSERT_EQ(m2v_get_bits(n), reference_bits(data, pos, n)) << "at bit " << pos;
    pos += size_t(n);
  }
  // Past the end the local window stops where the reader does.
  std::vector<uint8_t> tail(data.begin(), data.begin() + 6);
  open(tail);
  M2vLocalBits bits;
  EXPECT_EQ(bits.get(24), reference_bits(tail, 0, 24));
  EXPECT_EQ(bits.get(24), reference_bits(tail, 24, 24));
  bits.store();
  EXPECT_EQ(dec_status, 0);
  m2v_flush_bits(8);
  EXPECT_EQ(dec_status, DEC_STATUS_END);
}

TEST_F(BitReaderTest, EndOfDataStopsAtTheLastByteOfAPartialBlock) {
  // 4096 + 5 bytes: the second block holds five bytes, then zeros must follow
  // and the status must say end of data, not the old block's contents. The
  // status comes only once a bit past the data is used: every real bit is
  // still delivered.
  std::vector<uint8_t> data(4096 + 5, 0xFF);
  data[4096] = 0x12;
  data[4097] = 0x34;
  data[4098] = 0x56;
  data[4099] = 0x78;
  data[4100] = 0x9A;
  open(data);
  m2v_flush_bits(16);
  for (int i = 0; i < 4094 * 8 / 16; ++i) m2v_flush_bits(16);
  EXPECT_EQ(m2v_get_bits32(), 0x12345678u);
  EXPECT_EQ(dec_status, 0);
  EXPECT_EQ(m2v_get_bits(7), 0x9Au >> 1);
  EXPECT_EQ(dec_status, 0);
  EXPECT_EQ(m2v_get_bits(1), 0u);  // the last real bit
  EXPECT_EQ(dec_status, 0);
  EXPECT_EQ(m2v_get_bits(8), 0u);  // past the end
  EXPECT_EQ(dec_status, DEC_STATUS_END);
  EXPECT_EQ(m2v_get_bits32(), 0u);
  EXPECT_EQ(dec_status, DEC_STATUS_END);
  EXPECT_EQ(ps_get_byte(), 0);
}

TEST_F(BitReaderTest, ReadErrorSetsStatus102) {
  ps_read_block = [](void*, int32_t) -> int32_t { return -1; };
  ps_init_reader();
  EXPECT_EQ(m2v_bitbuf, 0u);
  m2v_flush_bits(8);
  EXPECT_EQ(dec_status, DEC_STATUS_READ_ERROR);
}

TEST_F(BitReaderTest, EmptyInputIsEndOfData) {
  ps_set_memory_input(nullptr, 0);
  ps_init_reader();
  m2v_next_start_code();  // must return, not spin
  EXPECT_EQ(dec_status, DEC_STATUS_END);
}

// The session clears the status between its searches (after the sequence
// header, before the film check); a search started after the end had been
// reported used to walk through the zeros past the end for ever.
TEST_F(BitReaderTest, EndStandsAgainWhenTheStatusIsClearedPastTheEnd) {
  for (const int32_t stop : {DEC_STATUS_END, DEC_STATUS_READ_ERROR}) {
    SCOPED_TRACE(stop);
    dec_status = 0;
    static const std::vector<uint8_t> kData = {0x00, 0x00, 0x01, 0xB3, 0x12, 0x34};
    if (stop == DEC_STATUS_END) {
      open(kData);
    } else {
      ps_read_block = [](void* buffer, int32_t n) -> int32_t {
        static int calls = 0;
        if (calls++ % 2 == 1) return -1;  // the block after the data cannot be read
        const int32_t count = n < 6 ? n : 6;
        std::memcpy(buffer, kData.data(), size_t(count));
        return count;
      };
      ps_init_reader();
    }
    EXPECT_EQ(m2v_get_bits32(), 0x000001B3u);
    EXPECT_EQ(m2v_get_bits(16), 0x1234u);
    m2v_get_bits(8);  // past the end: reported
    EXPECT_EQ(dec_status, stop);
    dec_status = 0;
    m2v_next_start_code();  // must return, not spin
    EXPECT_EQ(dec_status, stop);
    dec_status = 0;
    EXPECT_EQ(m2v_get_bits(8), 0u);
    EXPECT_EQ(dec_status, stop);
  }
}

TEST_F(BitReaderTest, StartCodeSearchAlignsAndLeavesTheCodeUnread) {
  sylvo_test::BitWriter w;
  w.bits(0x5, 3).bits(0xAB, 8).start_code(0xB3).bits(0x1234, 16);
  w.bytes({0x00, 0x00, 0x00, 0x00, 0x01, 0xB8, 0x77});
  open(w.data());
  m2v_flush_bits(3);
  m2v_next_start_code();
  EXPECT_EQ(m2v_bitbuf, 0x000001B3u);
  EXPECT_EQ(m2v_get_bits32(), 0x000001B3u);
  EXPECT_EQ(m2v_get_bits(16), 0x1234u);
  m2v_next_start_code();  // zero stuffing before the next code
  EXPECT_EQ(m2v_get_bits32(), 0x000001B8u);
  m2v_next_start_code();  // none left: stops at the end of the data
  EXPECT_EQ(dec_status, DEC_STATUS_END);
}

TEST_F(BitReaderTest, StartCodeSplitAcrossBlocksIsFound) {
  std::vector<uint8_t> data(8192, 0x55);
  data[4094] = 0x00;
  data[4095] = 0x00;
  data[4096] = 0x01;
  data[4097] = 0xB5;
  open(data);
  m2v_next_start_code();
  EXPECT_EQ(m2v_get_bits32(), 0x000001B5u);
  EXPECT_EQ(m2v_get_bits(8), 0x55u);
}

TEST_F(BitReaderTest, StartCodeAfterLongZeroStuffingAcrossBlocks) {
  // Zero stuffing of every length around the block boundary, then a code.
  for (size_t zeros : {size_t(2), size_t(3), size_t(4090), size_t(4093), size_t(4094), size_t(4095), size_t(4096),
                       size_t(5000), size_t(8190)}) {
    SetUp();
    std::vector<uint8_t> data = {0xAA};
    data.insert(data.end(), zeros, 0x00);
    data.push_back(0x01);
    data.push_back(0xB3);
    data.push_back(0x5C);
    open(data);
    m2v_flush_bits(8);
    m2v_next_start_code();
    EXPECT_EQ(m2v_get_bits32(), 0x000001B3u) << zeros;
    EXPECT_EQ(m2v_get_bits(8), 0x5Cu) << zeros;
    EXPECT_EQ(dec_status, 0) << zeros;
  }
  // Zeros up to the end: the search stops with end of data.
  SetUp();
  open(std::vector<uint8_t>(9000, 0));
  m2v_next_start_code();
  EXPECT_EQ(dec_status, DEC_STATUS_END);
}

// The search skips through the block with memchr: a code at every position
// near the start and around the end of the first block, in bytes full of
// 0x01s and 0x00 0x01 pairs that are not codes; the naive search over the
// bytes is the reference.
TEST_F(BitReaderTest, StartCodeSearchFindsTheFirstCodeAtEveryPosition) {
  std::mt19937 rnd(3);
  std::vector<uint8_t> noise(9000);
  for (size_t i = 0; i < noise.size(); ++i) {
    const int r = int(rnd() % 8);
    noise[i] = r == 0 ? 0x01 : r == 1 ? 0x00 : uint8_t(2 + rnd() % 254);
    // No 00 00 01 in the noise itself.
    if (i >= 2 && noise[i] == 0x01 && noise[i - 1] == 0 && noise[i - 2] == 0) noise[i] = 0x02;
  }
  std::vector<size_t> positions;
  for (size_t p = 1; p < 12; ++p) positions.push_back(p);
  for (size_t p = 4080; p < 4102; ++p) positions.push_back(p);
  positions.push_back(8100);
  for (size_t at : positions) {
    SCOPED_TRACE(at);
    SetUp();
    std::vector<uint8_t> data = noise;
    data[at] = 0x00;
    data[at + 1] = 0x00;
    data[at + 2] = 0x01;
    data[at + 3] = 0xB2;
    // The reference: the first 00 00 01 at or after byte 1.
    size_t expect = 1;
    while (!(data[expect] == 0 && data[expect + 1] == 0 && data[expect + 2] == 1)) ++expect;
    open(data);
    m2v_flush_bits(8);
    m2v_next_start_code();
    ASSERT_EQ(dec_status, 0);
    EXPECT_EQ(m2v_get_bits32(), 0x00000100u | data[expect + 3]);
    EXPECT_EQ(m2v_get_bits(16), reference_bits(data, 8 * (expect + 4), 16));
  }
}

TEST_F(BitReaderTest, ProgramStreamWithoutDemultiplexerReadsAsEndOfData) {
  std::vector<uint8_t> data(100, 0xFF);
  input_ = data;
  ps_set_memory_input(input_.data(), input_.size());
  dec_program_stream = 1;
  ps_init_reader();
  EXPECT_EQ(m2v_bitbuf, 0u);
  m2v_next_start_code();
  EXPECT_EQ(dec_status, DEC_STATUS_END);
}

// A stand-in packet layer: the input is a series of packets [length L (2
// bytes)] [L payload bytes]; the payload bytes are the video.
void length_prefixed_packets() {
  uint32_t length = ps_get_word16();
  if (dec_status >= DEC_STATUS_STOP) return;
  ps_video_end = ps_cur + length;
}

TEST_F(BitReaderTest, ProgramStreamReadsOnlyPayloadsAcrossBlocks) {
  std::mt19937 rng(3);
  std::vector<uint8_t> video, input;
  // Payloads of varied sizes, some crossing the 4096-byte block boundaries,
  // some empty.
  for (int i = 0; i < 60; ++i) {
    size_t length = i % 7 == 3 ? 0 : size_t(rng() % 600);
    input.push_back(uint8_t(length >> 8));
    input.push_back(uint8_t(length));
    for (size_t k = 0; k < length; ++k) {
      uint8_t b = uint8_t(rng());
      video.push_back(b);
      input.push_back(b);
    }
  }
  input_ = input;
  ps_set_memory_input(input_.data(), input_.size());
  dec_program_stream = 1;
  ps_next_packet_fn = length_prefixed_packets;
  ps_init_reader();
  for (size_t pos = 0; pos + 32 <= video.size() * 8 - 32; pos += 13) {
    ASSERT_EQ(m2v_show_bits(24), reference_bits(video, pos, 24)) << "at bit " << pos;
    m2v_flush_bits(13);
  }
  EXPECT_EQ(dec_status, 0);
}

}  // namespace
