// Start-code search: the block finder's SSE2 and portable kernels against a
// naive search over a table of edge cases, and the reader-level search
// against the bit reader's byte-by-byte search (same codes, same window, same
// input consumed) across block ends and program-stream payload ends.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/decoder/bitreader.h"
#include "engine/decoder/session.h"
#include "engine/decoder/startcode.h"

namespace {

// The first i with data[i..i+2] = 00 00 01, or size (the reference).
size_t naive_find(const std::vector<uint8_t>& data) {
  for (size_t i = 0; i + 2 < data.size(); ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  return data.size();
}

std::vector<uint8_t> with_code_at(size_t size, size_t at, uint8_t fill) {
  std::vector<uint8_t> d(size, fill);
  if (at + 3 <= size) {
    d[at] = 0;
    d[at + 1] = 0;
    d[at + 2] = 1;
  } else {
    for (size_t i = at; i < size; ++i) d[i] = i == at + 2 ? 1 : 0;  // a prefix cut off by the end
  }
  return d;
}

std::vector<DecFindStartCodeFn> kernels() {
  std::vector<DecFindStartCodeFn> k = {dec_find_start_code_portable, dec_find_start_code};
  if (DecFindStartCodeFn sse2 = dec_find_start_code_sse2()) k.push_back(sse2);
  return k;
}

void expect_all_kernels(const std::vector<uint8_t>& data, const std::string& what) {
  const size_t want = naive_find(data);
  for (DecFindStartCodeFn find : kernels()) {
    // The buffer is copied to its own allocation so that reads past the end
    // would be seen by the address sanitizer.
    std::vector<uint8_t> own(data);
    const uint8_t* b = own.data();
    const uint8_t* e = b + own.size();
    EXPECT_EQ(static_cast<size_t>(find(b, e) - b), want) << what;
  }
}

TEST(StartCodeFinder, EdgeCasesMatchTheNaiveSearch) {
  struct Case {
    std::string what;
    std::vector<uint8_t> data;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"one byte", {0}},
      {"two zeros", {0, 0}},
      {"code alone", {0, 0, 1}},
      {"code after a zero", {0, 0, 0, 1}},
      {"zeros then 01 missing a zero", {5, 0, 1, 0, 1}},
      {"two codes overlapping in zeros", {0, 0, 1, 0, 0, 1}},
      {"00 00 at the very end", {9, 9, 9, 0, 0}},
      {"00 at the very end", {9, 9, 9, 9, 0}},
      {"01 01 01", {1, 1, 1, 1}},
      {"all zeros, 1000 bytes", std::vector<uint8_t>(1000, 0)},
      {"all 01, 100 bytes", std::vector<uint8_t>(100, 1)},
  };
  std::vector<uint8_t> zeros_then_code(4096, 0);
  zeros_then_code[4095] = 1;
  cases.push_back({"4094 zeros then 01 at the last byte", zeros_then_code});
  for (const Case& c : cases) expect_all_kernels(c.data, c.what);

  // A code (or a prefix cut off by the end) at every offset of buffers around
  // the SSE2 step (16 positions, 18 bytes read).
  for (size_t size : {3u, 15u, 16u, 17u, 18u, 19u, 33u, 34u, 35u, 50u, 64u}) {
    for (size_t at = 0; at < size; ++at) {
      for (uint8_t fill : {uint8_t{0xFF}, uint8_t{0x00}, uint8_t{0x01}}) {
        expect_all_kernels(with_code_at(size, at, fill), "size " + std::to_string(size) + " at " + std::to_string(at) +
                                                             " fill " + std::to_string(fill));
      }
    }
  }
}

TEST(StartCodeFinder, RandomDataRichInZerosAndOnesMatchesTheNaiveSearch) {
  std::mt19937 rng(11);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> d(rng() % 200);
    for (auto& b : d) {
      const uint32_t r = rng() % 8;
      b = r < 4 ? 0 : r < 6 ? 1 : uint8_t(rng());
    }
    expect_all_kernels(d, "round " + std::to_string(round));
  }
}

// --- The reader-level search against the bit reader's own ------------------------

// A program-stream packet layer of the test: payloads of the lengths given
// (round-robin), each after two bytes that are not video.
struct PayloadLayer {
  static std::vector<int32_t> lengths;
  static size_t next;
  static int32_t calls;
  static void position() {
    ++calls;
    ps_get_word16();  // the bytes between payloads
    if (dec_status >= DEC_STATUS_STOP) return;
    const int32_t n = lengths[next++ % lengths.size()];
    ps_video_end = ps_cur + n;
  }
};
std::vector<int32_t> PayloadLayer::lengths;
size_t PayloadLayer::next = 0;
int32_t PayloadLayer::calls = 0;

struct Step {
  uint32_t window;
  int32_t status;
  int32_t packet_calls;
  bool operator==(const Step& o) const {
    return window == o.window && status == o.status && packet_calls == o.packet_calls;
  }
};

// Every start code of the input, found by repeated searches: the window at
// each, the status and the packets positioned so far; one bit read between
// searches puts the reader off the byte boundary.
std::vector<Step> walk(const std::vector<uint8_t>& input, bool program_stream, bool fast) {
  dec_reset_session();
  dec_program_stream = program_stream ? 1 : 0;
  PayloadLayer::next = 0;
  PayloadLayer::calls = 0;
  ps_next_packet_fn = PayloadLayer::position;
  ps_set_memory_input(input.data(), input.size());
  ps_init_reader();
  std::vector<Step> steps;
  for (int guard = 0; guard < 100000 && dec_status < DEC_STATUS_STOP; ++guard) {
    if (fast) dec_next_start_code();
    else m2v_next_start_code();
    steps.push_back({m2v_bitbuf, dec_status, PayloadLayer::calls});
    if (dec_status >= DEC_STATUS_STOP) break;
    m2v_get_bits(guard % 3 == 0 ? 9 : 8);
  }
  ps_set_source_input();
  ps_next_packet_fn = nullptr;
  dec_reset_session();
  return steps;
}

// Slice-like data: random bytes without zero pairs, start codes at the given
// positions, zero runs here and there.
std::vector<uint8_t> stream_with_codes(size_t size, const std::vector<size_t>& at, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> d(size);
  for (auto& b : d) b = uint8_t(1 + rng() % 255);
  for (size_t z = 1000; z + 40 < size; z += 2500 + rng() % 500)
    for (size_t i = 0; i < 20 + rng() % 20; ++i) d[z + i] = 0;
  for (size_t p : at)
    for (size_t i = 0; i < 3 && p + i < size; ++i) d[p + i] = i == 2 ? 1 : 0;
  return d;
}

TEST(ReaderStartCodeSearch, MatchesTheByteByByteSearchAcrossBlocksAndPayloads) {
  // One code near each block end (4096 bytes) in every variant: wholly before
  // it, split 2 + 1 and 1 + 2 over it, right after it; plus codes one byte
  // apart, and codes at the very end of the data or cut off by it.
  struct Case {
    std::string what;
    size_t size;
    bool program_stream;
    std::vector<int32_t> payloads;
  };
  const std::vector<Case> cases = {
      {"elementary stream", 12000, false, {}},
      {"ends in a code", 9007, false, {}},
      {"ends inside a code", 9006, false, {}},
      {"payloads of 2048", 12000, true, {2048}},
      {"payloads of 1, 2, 3, 7 and 900 bytes", 12000, true, {1, 2, 3, 7, 900}},
      {"payloads of 2000, 3 and 1000", 12000, true, {2000, 3, 1000}},
  };
  for (const Case& c : cases) {
    for (size_t edge : {4090u, 4093u, 4094u, 4095u, 4096u, 4097u}) {
      const std::vector<size_t> positions = {0, 5, 9, 100, edge, edge + 4096, 9000, 9004};
      std::vector<uint8_t> input = stream_with_codes(c.size, positions, static_cast<uint32_t>(edge));
      PayloadLayer::lengths = c.payloads.empty() ? std::vector<int32_t>{1} : c.payloads;
      const std::vector<Step> slow = walk(input, c.program_stream, false);
      const std::vector<Step> fast = walk(input, c.program_stream, true);
      ASSERT_GT(slow.size(), 3u) << c.what;
      EXPECT_TRUE(slow == fast) << c.what << " edge " << edge << ": " << slow.size() << " vs " << fast.size()
                                << " steps";
    }
  }
}

TEST(ReaderStartCodeSearch, AllZeroInputEndsWithTheSameStatus) {
  for (size_t size : {0u, 1u, 3u, 4096u, 4097u, 10000u}) {
    std::vector<uint8_t> zeros(size, 0);
    PayloadLayer::lengths = {700};
    for (bool ps : {false, true}) {
      const std::vector<Step> slow = walk(zeros, ps, false);
      const std::vector<Step> fast = walk(zeros, ps, true);
      EXPECT_TRUE(slow == fast) << size << (ps ? " program stream" : " elementary stream");
      ASSERT_FALSE(fast.empty());
      EXPECT_EQ(fast.back().status, DEC_STATUS_END);
    }
  }
}

}  // namespace
