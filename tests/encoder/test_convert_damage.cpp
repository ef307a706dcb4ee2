// Conversions of a damaged title (made at test time, every picture numbered
// by a bar code): the output holds every picture but those of the GOPs the
// damage lay in, read back from ffmpeg's decode of the file, and the outcome
// says how many sectors were skipped, also for damage where a clip begins.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/clip_session_harness.h"
#include "support/damage_material.h"
#include "support/source_material.h"

using namespace sylvo_test;

namespace {

constexpr int32_t kWidth = 352;

// The picture numbers of an output file, frame by frame, from ffmpeg's
// decode of its top rows (scaled to the title's width).
std::vector<int> OutputPictureNumbers(const std::string& file) {
  int status = 0;
  const std::string raw = capture_command("ffmpeg -nostdin -v error -i " + shell_quote(file) +
                                              " -map 0:v:0 -fps_mode passthrough -vf scale=352:240,crop=352:32:0:0"
                                              " -f rawvideo -pix_fmt gray -",
                                          &status);
  std::vector<int> numbers;
  const size_t size = size_t(kWidth) * 32;
  for (size_t at = 0; status == 0 && at + size <= raw.size(); at += size)
    numbers.push_back(ReadPictureNumber(reinterpret_cast<const uint8_t*>(raw.data()) + at, kWidth));
  return numbers;
}

// The numbers run up in order from `first`, each picture once, to the
// title's last picture; every picture missing lies in one of the GOPs allowed.
void ExpectPicturesFrom(const std::vector<int>& numbers, int first, const std::set<int>& gops) {
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.front(), first);
  int next = first;
  for (int n : numbers) {
    ASSERT_GE(n, next) << "a frame that is no picture of the title, out of order or repeated";
    for (; next < n; ++next)
      EXPECT_TRUE(gops.count(next / kDamageGop)) << "picture " << next << " (GOP " << next / kDamageGop << ") lost";
    next = n + 1;
  }
  EXPECT_EQ(next, kDamagePictures) << "the title's end";
}

int GopOfSector(const std::vector<int32_t>& navs, int32_t sector) {
  int gop = -1;
  for (int32_t nav : navs)
    if (nav <= sector) ++gop;
  return gop;
}

class ConvertDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    copy_ = CopyDamageTitleSet("convert_damage");
    ASSERT_FALSE(copy_.empty());
    vob_ = copy_ + "/VIDEO_TS/VTS_01_1.VOB";
    navs_ = NavPackSectors(read_file(vob_));
    ASSERT_EQ(navs_.size(), size_t(kDamagePictures / kDamageGop));
  }
  std::string copy_, vob_;
  std::vector<int32_t> navs_;
};

TEST_F(ConvertDamage, TheOutputLacksOnlyTheDamagedGopsAndSaysHowMuchWasSkipped) {
  struct Case {
    const char* what;
    int vobu;
    int32_t offset;
    int32_t count;
    int spread;  // GOPs either side of the damaged ones that may be lost too
    const char* text;
  };
  // Inside the second cell (VOBUs 4 to 6), and from there into the third.
  const Case cases[] = {
      {"a zeroed sector", 5, 30, 1, 0, "Convert complete; unreadable data skipped: 1 sectors"},
      {"200 zeroed sectors", 6, 20, 200, 1, "Convert complete; unreadable data skipped: 200 sectors"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const int32_t first = navs_[size_t(c.vobu)] + c.offset;
    ASSERT_TRUE(ZeroSectors(vob_, first, c.count));
    const int lo = GopOfSector(navs_, first) - c.spread, hi = GopOfSector(navs_, first + c.count - 1) + c.spread;
    std::set<int> gops;
    for (int g = lo; g <= hi; ++g) gops.insert(g);

    ClipSessionHarness w;
    ASSERT_TRUE(w.Load(copy_ + "/VIDEO_TS", 0, 3));
    const std::string out = scratch_dir("convert_damage_out") + "/damaged.mpg";
    w.UseProfile("VideoCD Format", out);
    w.AddClip(0, 6);
    const _CONVERT_OUTCOME o = w.Convert_();
    ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
    EXPECT_EQ(o.Text, c.text);
    EXPECT_EQ(o.DamageSkipped, c.count);
    EXPECT_EQ(o.RangesShort, 0) << "a range cut short by skipped damage is no source that ended early";
    EXPECT_TRUE(w.boxes.empty()) << w.boxes.front();
    EXPECT_EQ(w.Done().text, o.Text);
    EXPECT_EQ(DecodeErrors(out), "");
    EXPECT_EQ(Probe(out, "v:0", "stream=codec_name"), "mpeg1video");
    const std::vector<int> numbers = OutputPictureNumbers(out);
    EXPECT_EQ(long(numbers.size()), o.FramesDone);
    ExpectPicturesFrom(numbers, 0, gops);
    EXPECT_NEAR(DecodedAudioSeconds(out), o.FramesDone * 1001 / 30000.0, 0.1);
  }
}

TEST_F(ConvertDamage, DamageWhereAClipBeginsIsSkippedAndCounted) {
  ClipSessionHarness w;
  // The clip's first sector, damaged before the title is loaded.
  int32_t start = 0;
  {
    ClipSessionHarness probe;
    ASSERT_TRUE(probe.Load(copy_ + "/VIDEO_TS", 0, 3));
    probe.AddClip(3, 6);
    std::vector<ClipRange> ranges;
    probe->GatherCheckedClips(&ranges);
    ASSERT_EQ(ranges.size(), 1u);
    start = ranges[0].Clip.StartSector;
  }
  ASSERT_TRUE(ZeroSectors(vob_, start, 1));
  ASSERT_TRUE(w.Load(copy_ + "/VIDEO_TS", 0, 3));
  const std::string out = scratch_dir("convert_damage_start") + "/start.mpg";
  w.UseProfile("VideoCD Format", out);
  w.AddClip(3, 6);
  const _CONVERT_OUTCOME o = w.Convert_();
  ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
  EXPECT_EQ(o.Text, "Convert complete; unreadable data skipped: 1 sectors");
  EXPECT_EQ(o.DamageSkipped, 1);
  EXPECT_EQ(o.RangesSkipped, 0);
  EXPECT_TRUE(w.boxes.empty()) << w.boxes.front();
  EXPECT_EQ(DecodeErrors(out), "");
  // The clip starts at the first GOP that begins after the damaged sector,
  // as a seek to that sector would without damage.
  const bool at_nav = std::find(navs_.begin(), navs_.end(), start) != navs_.end();
  const int first = (GopOfSector(navs_, start) + (at_nav ? 0 : 1)) * kDamageGop;
  const std::vector<int> numbers = OutputPictureNumbers(out);
  EXPECT_EQ(long(numbers.size()), o.FramesDone);
  ExpectPicturesFrom(numbers, first, {});
}

}  // namespace
