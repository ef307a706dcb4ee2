// A conversion with a subtitle track reads the title back before a range's
// start once: the retries of a seek that reached no picture start where
// the reading got to, inside what the first try read.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "engine/decoder/session.h"
#include "engine/source/ifo.h"
#include "engine/source/source_reader.h"
#include "support/clip_session_harness.h"
#include "support/damage_material.h"
#include "support/testsupport.h"

using namespace sylvo_test;

namespace {

struct RetryCase {
  const char* name;
  bool clip_before;  // a first clip, 0-1 s, whose decoding reads on past the damaged clip's start
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class ConvertReadBack : public ::testing::TestWithParam<RetryCase> {};

// The subs set copied, its title unreadable from the clip at 2-3 s to its
// end: that clip's seek reaches no picture, and is tried again from where
// each try got. Alone it reads the title before it back once; after a clip
// whose decoding read past its start it reads nothing back.
TEST_P(ConvertReadBack, ARangeWhoseSeekIsRetriedReadsBackOnce) {
  const RetryCase& c = GetParam();
  const std::string from = media_path("subs/VIDEO_TS");
  const std::string copy = scratch_dir(std::string("convert_readback_") + c.name);
  std::error_code ec;
  std::filesystem::copy(from, copy + "/VIDEO_TS", std::filesystem::copy_options::recursive, ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::string vob = copy + "/VIDEO_TS/VTS_01_1.VOB";
  const int64_t sectors = static_cast<int64_t>(std::filesystem::file_size(vob) / 2048);

  int32_t start = 0, title_first = 0;
  {
    ClipSessionHarness probe;
    probe.item().SourceSettings.SubtitleTrack = 1;
    ASSERT_TRUE(probe.Load(copy + "/VIDEO_TS", 0, 3));
    probe.AddClip(2, 3);
    std::vector<ClipRange> ranges;
    probe->GatherCheckedClips(&ranges);
    ASSERT_EQ(ranges.size(), 1u);
    start = ranges[0].Clip.StartSector;
    ASSERT_GT(src_titles.Count, 0);
    title_first = src_titles.Items[0].Cells[0].FirstSector;
  }
  ASSERT_GT(start, title_first);
  ASSERT_GT(sectors, start);
  ASSERT_TRUE(ZeroSectors(vob, start, sectors - start));

  ClipSessionHarness w;
  w.item().SourceSettings.SubtitleTrack = 1;
  ASSERT_TRUE(w.Load(copy + "/VIDEO_TS", 0, 3));
  ASSERT_GE(w.item().SourceSettings.SubpictureStream, 0);
  w.UseProfile("VideoCD Format", copy + "/clip.mpg");
  if (c.clip_before) w.AddClip(0, 1);
  w.AddClip(2, 3);
  const uint32_t before = dec_read_back_sectors;
  const _CONVERT_OUTCOME o = w.Convert_();
  EXPECT_EQ(o.RangesSkipped, 1) << o.Text;
  // Each failed try says so once: there were several.
  ASSERT_GE(w.boxes.size(), 2u) << "the seek was not tried again";
  const uint32_t read_back = dec_read_back_sectors - before;
  EXPECT_EQ(read_back, c.clip_before ? 0u : uint32_t(start - title_first));
  std::printf("%s: read back %u sectors over %zu tries of the range's seek (a read-back of its own: %d)\n", c.name,
              read_back, w.boxes.size(), start - title_first);
}

INSTANTIATE_TEST_SUITE_P(Clips, ConvertReadBack,
                         ::testing::Values(RetryCase{"alone", false}, RetryCase{"after_a_clip", true}),
                         [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

}  // namespace
