// A title set's VOB files are pieces of one sector space: each lies where
// its navigation packs place it, so that a file cut short in the middle of a
// set is data missing from the title, not a shift of every cell after it.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/source/source_reader.h"
#include "support/clip_session_harness.h"
#include "support/damage_material.h"

using namespace sylvo_test;

namespace {

constexpr int32_t kWidth = 352;

// The title's VOB split at sector boundaries into three files, as a longer
// title set is split (each cut inside a VOBU, so that the next file does not
// begin with a navigation pack), and the middle file then cut to half its
// length: the third file keeps the place its navigation packs give it, so
// that the cells after the cut keep their IFO addresses. Every picture whose
// data the files still hold is converted (each one ffmpeg decodes from the
// first and the third file alone among them), only those from the cut to the
// next I picture after it are lost, the outcome names the missing sectors,
// and the title's duration stays the IFO's.
TEST(SplitVobs, AMiddleVobCutShortIsMissingDataNotAShift) {
  const std::string copy = CopyDamageTitleSet("split_vobs");
  ASSERT_FALSE(copy.empty());
  const std::string vob = copy + "/VIDEO_TS/VTS_01_1.VOB";
  const std::vector<uint8_t> whole = read_file(vob);
  const std::vector<int32_t> navs = NavPackSectors(whole);
  ASSERT_EQ(navs.size(), size_t(kDamagePictures / kDamageGop));
  const std::vector<PictureData> pictures = PictureSectors(whole);
  ASSERT_EQ(pictures.size(), size_t(kDamagePictures));
  const int32_t sectors = static_cast<int32_t>(whole.size() / 2048);
  const int32_t first_split = navs[5] + 10, second_split = navs[10] + 7;
  ASSERT_LT(second_split, sectors);
  struct Case {
    const char* what;
    int32_t middle_sectors;  // the middle file's length
  };
  const Case cases[] = {
      {"the split files whole", second_split - first_split},
      {"the middle file cut to half", (second_split - first_split) / 2},
  };
  // The pictures ffmpeg decodes from a file of the title's data alone.
  auto decoded_numbers = [](const std::string& file) {
    int status = 0;
    const std::string raw = capture_command("ffmpeg -nostdin -v quiet -i " + shell_quote(file) +
                                                " -map 0:v:0 -fps_mode passthrough -vf crop=352:32:0:0"
                                                " -f rawvideo -pix_fmt gray -",
                                            &status);
    std::set<int> numbers;
    const size_t size = size_t(kWidth) * 32;
    for (size_t at = 0; at + size <= raw.size(); at += size)
      if (const int n = ReadPictureNumber(reinterpret_cast<const uint8_t*>(raw.data()) + at, kWidth); n >= 0)
        numbers.insert(n);
    return numbers;
  };
  double uncut_duration = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = copy + "/VIDEO_TS/";
    auto piece = [&](int32_t from, int32_t sectors) {
      return std::vector<uint8_t>(whole.begin() + int64_t(from) * 2048, whole.begin() + int64_t(from + sectors) * 2048);
    };
    const std::vector<uint8_t> parts[3] = {piece(0, first_split), piece(first_split, c.middle_sectors),
                                           piece(second_split, sectors - second_split)};
    for (int i = 0; i < 3; ++i) {
      const std::string name = folder + "VTS_01_" + std::to_string(i + 1) + ".VOB";
      ASSERT_TRUE(write_file(name, parts[i].data(), parts[i].size())) << name;
    }
    const int32_t hole_first = first_split + c.middle_sectors, hole = second_split - hole_first;
    const std::set<int> lost = hole > 0 ? PicturesLostTo(pictures, hole_first, hole) : std::set<int>{};

    ClipSessionHarness w;
    ASSERT_TRUE(w.Load(copy + "/VIDEO_TS", 0, 3));
    EXPECT_EQ(src_get_file_first(1), first_split);
    EXPECT_EQ(src_get_file_first(2), second_split) << "the third file's place in the title";
    if (hole == 0) uncut_duration = w->Source.Duration;
    else EXPECT_EQ(w->Source.Duration, uncut_duration) << "the title's duration is the IFO's";
    EXPECT_NEAR(w->Source.Duration, kDamagePictures * 1001 / 30000.0, 0.1);

    const std::string out = scratch_dir("split_vobs_out") + "/middle_cut.mpg";
    w.UseProfile("VideoCD Format", out);
    w.AddClip(0, 6);
    const _CONVERT_OUTCOME o = w.ConvertOnWorker();
    ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
    EXPECT_TRUE(w.boxes.empty()) << w.boxes.front();
    EXPECT_EQ(w.Done().text, o.Text);
    EXPECT_EQ(o.DataMissing, hole);
    EXPECT_EQ(o.DamageSkipped, 0);
    EXPECT_EQ(o.RangesShort, 0) << "the data after the cut is the title's, not a source that ended";
    EXPECT_EQ(o.Text, hole == 0 ? std::string("Convert complete")
                                : "Convert complete; data missing from the VOB files skipped: " + std::to_string(hole) +
                                      " sectors");
    EXPECT_EQ(DecodeErrors(out), "");
    EXPECT_EQ(Probe(out, "v:0", "stream=codec_name"), "mpeg1video");
    const std::vector<int> numbers = OutputPictureNumbers(out);
    EXPECT_EQ(long(numbers.size()), o.FramesDone);
    ExpectEveryPictureBut(numbers, 0, kDamagePictures - 1, lost);
    const std::set<int> converted(numbers.begin(), numbers.end());
    for (const int i : {0, 2}) {
      const std::string name = folder + "VTS_01_" + std::to_string(i + 1) + ".VOB";
      const std::set<int> reference = decoded_numbers(name);
      EXPECT_GT(reference.size(), size_t(kDamageGop)) << name;
      for (const int n : reference) EXPECT_TRUE(converted.count(n)) << "picture " << n << " of " << name;
    }
    EXPECT_NEAR(DecodedAudioSeconds(out), o.FramesDone * 1001 / 30000.0, 0.1);
  }
}

}  // namespace
