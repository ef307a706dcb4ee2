// The program-stream stripper on small built pack sequences: which packs it
// keeps (navigation pack ids, cell matching rules), what it counts, and how it
// treats data that does not parse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/source/ifo.h"
#include "engine/source/source_reader.h"
#include "engine/source/strip.h"
#include "support/source_material.h"
#include "support/testsupport.h"

using namespace sylvo_test;

namespace {

// A stripper of its own over a file of packs, writing into the reader's
// buffer (its sink).
class StripTest : public ::testing::Test {
 protected:
  // Each test gets its own scratch directory named after the test. The sink buffer is allocated
  // 2048 bytes larger than the buffer_size it reports, which leaves room for one pack past
  // SRC_PREVIEW_LIMIT.
  void SetUp() override {
    dir_ = scratch_dir("strip_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    src_reset_state();
    src_state.buffer = static_cast<uint8_t*>(std::malloc(SRC_PREVIEW_LIMIT + 2048));
    src_state.buffer_size = SRC_PREVIEW_LIMIT;
    src_state.read_ptr = src_state.buffer;
  }
  void TearDown() override {
    strip_close(&settings_);
    src_reset_state();  // frees the buffer
  }

  // ASSERT failures inside this void helper return only from Open, not from the test, so a failed
  // write or open still lets the test go on to Run.
  void Open(const std::vector<Pack>& packs) {
    path_ = dir_ + "/packs.vob";
    ASSERT_TRUE(write_packs(path_, packs));
    strip_reset_state(&strip_, path_.c_str());
    ASSERT_EQ(strip_open(&settings_, streams_, subs_), 0);
  }

  // Steps until a status other than 0; returns it.
  int32_t Run(const std::vector<_CELL_INFO>& cells, bool filter = true) {
    // The guard bounds a stripper that never reports a status; -1 then means the step limit was
    // hit, not a stripper status.
    for (int guard = 0; guard < 100000; ++guard) {
      // An empty cell list is passed as a null pointer with count 0.
      int32_t status = strip_step(&settings_, streams_, subs_, static_cast<int32_t>(cells.size()),
                                  cells.empty() ? nullptr : cells.data(), filter);
      if (status != 0) return status;
    }
    return -1;
  }

  // Stamps of the packs written to the sink.
  std::vector<uint32_t> Written() const {
    // Only whole 2048-byte packs up to src_state.fill are read, so a trailing partial pack is
    // ignored; a fill of 6 * 2048 gives six stamps.
    std::vector<uint32_t> stamps;
    for (uint32_t at = 0; at + 2048 <= src_state.fill; at += 2048) stamps.push_back(pack_stamp(src_state.buffer + at));
    return stamps;
  }

  // All fields other than VobId, CellId and Angle stay zero-initialized.
  static _CELL_INFO Cell(uint16_t vob, uint8_t cell) {
    _CELL_INFO c{};
    c.VobId = vob;
    c.CellId = cell;
    c.Angle = 0x11;
    return c;
  }

  std::string dir_, path_;
  _STRIP_STATE strip_{};
  // These aliases point into strip_ and are declared after it, so they bind to the already
  // constructed member; strip_reset_state and the strip_* calls therefore share one storage.
  _STRIP_SETTINGS& settings_ = strip_.settings;
  _STREAM_STAT* streams_ = strip_.streams;
  _STREAM_STAT* subs_ = strip_.substreams;
};

// A VOB: video pack 100 before any navigation pack, then cells (1,1), (1,2),
// (2,1), each a navigation pack and two video packs.
std::vector<Pack> ThreeCells() {
  // nav_pack takes (VOB id, cell id, stamp); each pack's stamp is what Written reports for it.
  return {video_pack(100), nav_pack(1, 1, 10), video_pack(11),     video_pack(12), nav_pack(1, 2, 20),
          video_pack(21),  video_pack(22),     nav_pack(2, 1, 30), video_pack(31), video_pack(32)};
}

TEST_F(StripTest, KeepsThePacksOfTheTitlesCells) {
  struct Case {
    const char* name;
    std::vector<_CELL_INFO> cells;
    bool filter;
    std::vector<uint32_t> expected;
  };
  // Pack 100 comes before any navigation pack and is kept in every case. For example, cell (1,255)
  // keeps cells (1,1) and (1,2) and drops (2,1), which gives 100, 10, 11, 12, 20, 21, 22.
  const std::vector<Case> cases = {
      {"one cell", {Cell(1, 2)}, true, {100, 20, 21, 22}},
      {"two cells", {Cell(1, 1), Cell(2, 1)}, true, {100, 10, 11, 12, 30, 31, 32}},
      {"cell id 255 takes every cell of its VOB", {Cell(1, 255)}, true, {100, 10, 11, 12, 20, 21, 22}},
      {"VOB id 0xFFFF takes the cell id in every VOB", {Cell(0xFFFF, 1)}, true, {100, 10, 11, 12, 30, 31, 32}},
      {"cleared ids never match", {Cell(0, 0)}, true, {100}},
      {"no filter keeps everything", {Cell(1, 2)}, false, {100, 10, 11, 12, 20, 21, 22, 30, 31, 32}},
      {"no cells keeps everything", {}, true, {100, 10, 11, 12, 20, 21, 22, 30, 31, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case closes the previous run and empties the sink, so Written sees only this case's
    // packs.
    strip_close(&settings_);
    src_state.fill = 0;
    Open(ThreeCells());
    EXPECT_EQ(Run(c.cells, c.filter), STRIP_END);
    EXPECT_EQ(Written(), c.expected);
  }
}

TEST_F(StripTest, ACleared0x00CellDoesNotMatchANavigationPackWithZeroIds) {
  // The (0,0) navigation pack is not selected, and video pack 2 under it is dropped with it. No
  // pack comes before the first navigation pack here, so only 3 and 4 remain.
  Open({nav_pack(0, 0, 1), video_pack(2), nav_pack(1, 1, 3), video_pack(4)});
  EXPECT_EQ(Run({Cell(0, 0), Cell(1, 1)}), STRIP_END);
  EXPECT_EQ(Written(), (std::vector<uint32_t>{3, 4}));
}

TEST_F(StripTest, CountsPacketsBytesAndFirstTimeStamps) {
  // The first video PTS is 0, which reads as "not seen": the next one counts.
  Open({nav_pack(1, 1, 1), video_pack(2, 0), video_pack(3, 90000), video_pack(4, 180000), private1_pack(0x80, 5, 45000),
        private1_pack(0x81, 0)});
  EXPECT_EQ(Run({Cell(1, 1)}), STRIP_END);
  // Every pack read counts, including the navigation pack. It is the only source of the two 0xBF
  // packets.
  EXPECT_EQ(settings_.Packs, 6u);
  EXPECT_EQ(settings_.SystemHeaders, 1u);
  EXPECT_EQ(streams_[0xE0].Packets, 3u);
  // 2028 is what a 2048-byte pack leaves after its 14-byte pack header and the 6 bytes of start
  // code and length. Each of the three video packets also has 3 header bytes and 5 bytes of PTS
  // data.
  EXPECT_EQ(streams_[0xE0].Bytes, 3u * (2028 - 3 - 5));
  // PTS ticks are 90 per millisecond: 90000 gives 1000.0, and 45000 below gives 500.0.
  EXPECT_DOUBLE_EQ(streams_[0xE0].FirstPts, 1000.0);
  EXPECT_EQ(streams_[0xBF].Packets, 2u);
  EXPECT_EQ(streams_[0xBD].Packets, 2u);
  // The substream id is the first payload byte, after 5 bytes of header data.
  EXPECT_EQ(subs_[0x80].Packets, 1u);
  EXPECT_EQ(subs_[0x81].Packets, 1u);
  EXPECT_EQ(subs_[0x80].Bytes, 2028u - 3 - 5);
  EXPECT_DOUBLE_EQ(subs_[0x80].FirstPts, 500.0);
  // A private packet without a PTS leaves FirstPts at 0.
  EXPECT_EQ(subs_[0x81].FirstPts, 0.0);
  EXPECT_EQ(src_state.fill, 6u * 2048);
}

TEST_F(StripTest, DataThatDoesNotParseIsInvalid) {
  struct Case {
    const char* name;
    Pack pack;
  };
  std::vector<Case> cases;
  Pack bad_code = video_pack(1);
  bad_code[16] = 0x02;  // 00 00 02 E0
  cases.push_back({"start code without the 00 00 01 prefix", bad_code});
  Pack short_packet = video_pack(1);
  short_packet[18] = 0;
  short_packet[19] = 3;  // length 3 < header (3) + header data (0) + 1
  cases.push_back({"packet length shorter than its header", short_packet});
  Pack long_header = video_pack(1, 90000);
  long_header[22] = 0xFF;  // header data length beyond the packet length
  long_header[18] = 0;
  // A length of 100 is shorter than 3 header bytes plus 255 bytes of header data.
  long_header[19] = 100;
  cases.push_back({"header data longer than the packet", long_header});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    strip_close(&settings_);
    src_state.fill = 0;
    Open({nav_pack(1, 1, 1), c.pack, video_pack(3)});
    // Invalid data closes the stripper: IsOpen is cleared, Stream is null, and a further step
    // reports STRIP_NOT_OPEN.
    EXPECT_EQ(Run({Cell(1, 1)}), STRIP_INVALID);
    EXPECT_FALSE(settings_.IsOpen);
    EXPECT_EQ(settings_.Stream, nullptr);
    EXPECT_EQ(strip_step(&settings_, streams_, subs_, 0, nullptr, true), STRIP_NOT_OPEN);
  }
}

TEST_F(StripTest, ForcedFrameRateAndAspectRewriteTheSequenceHeader) {
  Pack video = video_pack(1);
  // Sequence header at the payload start: 720x480, aspect 2 (4:3), frame rate 4.
  const uint8_t sequence[8] = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x01, 0xE0, 0x24};
  // Offset 23 is the payload start of a video pack without a PTS: 14 pack-header bytes, 6 bytes of
  // start code and length, and 3 header bytes.
  std::memcpy(video.data() + 23, sequence, sizeof sequence);
  Open({nav_pack(1, 1, 1), video});
  settings_.ForceFrameRate = 3;
  settings_.ForceAspect = 3;
  ASSERT_EQ(strip_open(&settings_, streams_, subs_), 0);  // already open: derives the bits again
  EXPECT_EQ(Run({Cell(1, 1)}), STRIP_END);
  ASSERT_EQ(src_state.fill, 2u * 2048);
  // Byte 7 of the header holds aspect and frame rate as two nibbles, so forcing both to 3 turns
  // 0x24 into 0x33. Byte 4, the width, stays as it was.
  EXPECT_EQ(src_state.buffer[2048 + 23 + 7], 0x33);
  EXPECT_EQ(src_state.buffer[2048 + 23 + 4], 0x2D);
}

TEST_F(StripTest, OutIdsAreWrittenBackAndDroppedStreamsDoNotMarkThePack) {
  Open({video_pack(1), private1_pack(0x80, 0)});
  // The new id is written into the stream-id byte of the written pack, offset 17.
  streams_[0xE0].OutId = 0xE1;
  // With the private stream dropped, only the video pack reaches the sink (fill 2048).
  subs_[0x80].Keep = 0;
  EXPECT_EQ(Run({}), STRIP_END);
  ASSERT_EQ(src_state.fill, 2048u);
  EXPECT_EQ(src_state.buffer[17], 0xE1);
}

TEST_F(StripTest, ASinkThatRefusesEndsWithStatus6) {
  BoxRecorder boxes;
  std::vector<Pack> packs;
  // 600 packs make 1,228,800 bytes, more than the sink reports it can take.
  for (uint32_t i = 0; i < 600; ++i) packs.push_back(video_pack(i));  // 1.2 MB > preview limit
  Open(packs);
  EXPECT_EQ(Run({}), STRIP_SINK_FULL);
  EXPECT_FALSE(settings_.IsOpen);
  EXPECT_EQ(boxes.texts.size(), 1u);
  // The sink ends exactly full, one message box is shown, and the stripper closes itself.
  EXPECT_EQ(src_state.fill, SRC_PREVIEW_LIMIT);
}

TEST(StripOpen, AnUnreadableSourceShowsCantRead) {
  BoxRecorder boxes;
  _STRIP_SETTINGS settings{};
  _STREAM_STAT streams[256]{}, subs[256]{};
  settings.Source = "/nonexistent/VTS_01_1.VOB";
  EXPECT_EQ(strip_open(&settings, streams, subs), STRIP_CANT_READ);
  EXPECT_FALSE(settings.IsOpen);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], "Can't read\n \"/nonexistent/VTS_01_1.VOB\"");
  // Closing settings that never opened still returns 0.
  EXPECT_EQ(strip_close(&settings), 0);
}

TEST(StripNames, FormatTime) {
  struct Case {
    double ms;
    const char* text;
  };
  // Times are rounded to the nearest millisecond (999.5 gives 1.000, 4.4 gives .004). A negative
  // input keeps its sign even when it rounds to zero. Hours do not wrap at 24: 95443717 ms gives
  // 26:30:43.717.
  const Case cases[] = {
      {3600000.0 + 2 * 60000 + 3000 + 4.4, "1:02:03.004"},
      {-1500.0, "-0:00:01.500"},
      {0.0, "0:00:00.000"},
      {999.5, "0:00:01.000"},
      {-0.2, "-0:00:00.000"},
      {95443717.0, "26:30:43.717"},
  };
  for (const Case& c : cases) EXPECT_STREQ(strip_format_time(c.ms), c.text) << c.ms;
}

TEST(StripNames, StreamFrameRateAndAspectNames) {
  EXPECT_STREQ(strip_stream_name(0xC3), "MPEG1 Audio 3");
  EXPECT_STREQ(strip_stream_name(0xE7), "Video 7");
  EXPECT_STREQ(strip_stream_name(0xBD), "Private 1");
  EXPECT_STREQ(strip_stream_name(0xF8), "ITU-T Rec. H.222.1 type E");
  EXPECT_STREQ(strip_stream_name(0xC8), "other");
  // Known frame-rate and aspect codes show their number in brackets; unknown codes show [?].
  EXPECT_STREQ(strip_frame_rate_name(4), "[4] 29.97 (30000/1001) fps");
  EXPECT_STREQ(strip_frame_rate_name(9), "[?] unknown frame-rate");
  EXPECT_STREQ(strip_aspect_name(3), "[3] 16:9 display");
  EXPECT_STREQ(strip_aspect_name(0), "[?] unknown aspect-ratio");
}

}  // namespace
