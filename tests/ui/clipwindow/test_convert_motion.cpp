// Motion as the source has it: titles whose every picture carries its number
// in a bar code, made into items as the main window makes them (default
// settings, a profile chosen from the list's profile entries) and converted
// whole; the numbers read back from ffmpeg's decode of every output picture.
// At the profile's own rate every picture is there once, in order; a film or
// a title of the other rate starts at its first picture and repeats or skips
// at even spacing; the AVI outputs' time stamps run without a gap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "encoder/profiles.h"
#include "support/clip_session_harness.h"
#include "support/damage_material.h"
#include "ui/items/item_maker.h"
#include "ui/items/item_menus.h"

using namespace sylvo_test;

namespace {

struct Title {
  const char* what;
  std::string folder;  // holds VIDEO_TS
  int pictures;        // source pictures (film: coded pictures)
  int height;          // picture height (the bar code is in its top 32 rows of 352)
  bool fields;         // numbered per field: a frame's number is its top field's / 2
};

Title Ntsc() { return {"NTSC", DamageTitleSet(), kDamagePictures, 240, false}; }
Title Pal() { return {"PAL", NumberedTitleSet(NUMBERED_PAL), 150, 288, false}; }
Title Film() { return {"film", NumberedTitleSet(NUMBERED_FILM), 96, 480, false}; }
Title Interlaced() { return {"interlaced", NumberedTitleSet(NUMBERED_INTERLACED), 120, 240, true}; }

// The source picture of each output frame, from ffmpeg's decode of the
// file's pictures as stored (scaled back to the title's size); -1 where the
// bar code cannot be read.
std::vector<int> OutputPictureNumbers(const std::string& file, const Title& title) {
  int status = 0;
  const std::string raw =
      capture_command("ffmpeg -nostdin -v error -i " + shell_quote(file) +
                          " -map 0:v:0 -fps_mode passthrough -vf scale=352:" + std::to_string(title.height) +
                          ",crop=352:32:0:0 -f rawvideo -pix_fmt gray -",
                      &status);
  std::vector<int> numbers;
  const size_t size = size_t(352) * 32;
  for (size_t at = 0; status == 0 && at + size <= raw.size(); at += size) {
    const int n = ReadPictureNumber(reinterpret_cast<const uint8_t*>(raw.data()) + at, 352);
    numbers.push_back(title.fields && n >= 0 ? n / 2 : n);
  }
  return numbers;
}

std::string Joined(const std::vector<int>& numbers) {
  std::string text;
  for (int n : numbers) text += std::to_string(n) + " ";
  return text;
}

// Output frames at which the picture shown differs from the one before by
// `step` (a repeat: 0, a skip: 2 or more).
std::vector<size_t> FramesWhere(const std::vector<int>& numbers, bool repeat) {
  std::vector<size_t> at;
  for (size_t i = 1; i < numbers.size(); ++i)
    if (repeat ? numbers[i] == numbers[i - 1] : numbers[i] > numbers[i - 1] + 1) at.push_back(i);
  return at;
}

// The distances between successive frames of `at`.
std::vector<size_t> Spacing(const std::vector<size_t>& at) {
  std::vector<size_t> gaps;
  for (size_t i = 1; i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);
  return gaps;
}

class ConvertMotion : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSourceSettings(&source_template_);
    InitConvertSettings(&convert_template_);
    InitConvertSettingsExtras(&convert_template_);
  }
  void TearDown() override { dec_close(); }

  // Makes the title's item as File > Open does, chooses the profile from
  // the list's profile entries and converts the whole title; the output
  // picture numbers, or empty with a failure.
  std::vector<int> Convert(const Title& title, const char* profile_name, const std::string& file) {
    const std::string ifo = title.folder + "/VIDEO_TS/VTS_01_0.IFO";
    std::unique_ptr<_VOB_INFO> item =
        MakeSourceItem(ifo, true, &source_template_, convert_template_, &opt_output_profiles[0]);
    if (!item) {
      ADD_FAILURE() << "no item";
      return {};
    }
    const _OUTPUT_PROFILE* profile = FindOutputProfile(profile_name);
    EXPECT_TRUE(ApplyProfileToItems({item.get()}, profile).empty());
    const std::string out = scratch_dir("convert_motion") + "/" + file;
    std::snprintf(item->EncOptions.output_file, sizeof item->EncOptions.output_file, "%s", out.c_str());
    RecordingView view;
    ClipSession session(item.get(), 64, 48, &view);
    if (!session.LoadTitle()) {
      ADD_FAILURE() << "the title does not load";
      return {};
    }
    const _CONVERT_OUTCOME o = session.ConvertNow();
    EXPECT_EQ(o.Result, CONVERT_DONE) << o.Text;
    EXPECT_TRUE(view.boxes.empty()) << view.boxes.front();
    EXPECT_EQ(DecodeErrors(out), "");
    const std::vector<int> numbers = OutputPictureNumbers(out, title);
    EXPECT_EQ(long(numbers.size()), o.FramesDone);
    output_ = out;
    return numbers;
  }

  _SOURCE_SETTINGS source_template_;
  _CONVERT_SETTINGS convert_template_;
  std::string output_;
};

TEST_F(ConvertMotion, AtTheProfilesOwnRateEveryPictureIsThereOnceInOrder) {
  struct Case {
    Title (*title)();
    const char* profile;
    const char* file;
    const char* rate;  // the output's r_frame_rate
  };
  const Case cases[] = {
      {Ntsc, "VideoCD Format", "ntsc_vcd.mpg", "30000/1001"},
      {Ntsc, "Super VideoCD Format", "ntsc_svcd.vob", "30000/1001"},
      {Pal, "MPEG-1 Video Format", "pal_mpeg1.mpg", "25/1"},
      {Pal, "MPEG-2 Video Format", "pal_mpeg2.vob", "25/1"},
  };
  for (const Case& c : cases) {
    const Title title = c.title();
    ASSERT_FALSE(title.folder.empty());
    SCOPED_TRACE(std::string(title.what) + " to " + c.profile);
    const std::vector<int> numbers = Convert(title, c.profile, c.file);
    EXPECT_EQ(Probe(output_, "v:0", "stream=r_frame_rate"), c.rate);
    std::vector<int> every(size_t(title.pictures));
    for (int i = 0; i < title.pictures; ++i) every[size_t(i)] = i;
    EXPECT_EQ(numbers, every) << Joined(numbers);
  }
}

TEST_F(ConvertMotion, FilmRepeatsOnePictureInFiveAt2997AndEvenlyAt25) {
  const Title film = Film();
  ASSERT_FALSE(film.folder.empty());
  struct Case {
    const char* profile;
    const char* file;
    long frames;  // the film's 4.004 s at the output rate, its last picture's frame included
  };
  const Case cases[] = {
      {"Super VideoCD Format", "film_svcd.vob", 120},
      {"MPEG-2 Video Format", "film_mpeg2.vob", 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    const std::vector<int> numbers = Convert(film, c.profile, c.file);
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.front(), 0);
    EXPECT_EQ(numbers.back(), film.pictures - 1);
    EXPECT_EQ(long(numbers.size()), c.frames);
    // Every picture, in order, none skipped.
    for (size_t i = 1; i < numbers.size(); ++i)
      ASSERT_TRUE(numbers[i] == numbers[i - 1] || numbers[i] == numbers[i - 1] + 1) << Joined(numbers);
    EXPECT_TRUE(FramesWhere(numbers, false).empty());
    const std::vector<size_t> gaps = Spacing(FramesWhere(numbers, true));
    ASSERT_FALSE(gaps.empty()) << Joined(numbers);
    const auto [least, most] = std::minmax_element(gaps.begin(), gaps.end());
    if (c.frames == 120) {
      // As 3:2 pulldown's fields show it: one picture in every five twice.
      EXPECT_EQ(*least, 5u) << Joined(numbers);
      EXPECT_EQ(*most, 5u) << Joined(numbers);
    } else {
      // 24000/1001 to 25: a repeat every 24 or 25 frames.
      EXPECT_GE(*least, 24u) << Joined(numbers);
      EXPECT_LE(*most, 25u) << Joined(numbers);
    }
  }
}

TEST_F(ConvertMotion, AtTheOtherRateTheFirstPictureLeadsAndSkipsOrRepeatsAreEven) {
  struct Case {
    Title (*title)();
    const char* profile;
    const char* file;
    bool repeats;        // a faster output repeats, a slower one skips
    size_t least, most;  // the spacing of the repeats or skips
  };
  const Case cases[] = {
      // 30000/1001 to 25: 1001 pictures to 1200 frames, a skip every 5 or 6.
      {Ntsc, "MPEG-2 Video Format", "ntsc_mpeg2.vob", false, 5, 6},
      {Interlaced, "MPEG-1 Video Format", "interlaced_mpeg1.mpg", false, 5, 6},
      // 25 to 30000/1001: 1000 pictures to 1200 frames less one in 1001,
      // a repeat every 6 or 7 frames.
      {Pal, "VideoCD Format", "pal_vcd.mpg", true, 6, 7},
  };
  for (const Case& c : cases) {
    const Title title = c.title();
    ASSERT_FALSE(title.folder.empty());
    SCOPED_TRACE(std::string(title.what) + " to " + c.profile);
    const std::vector<int> numbers = Convert(title, c.profile, c.file);
    ASSERT_GT(numbers.size(), 60u);
    EXPECT_EQ(numbers.front(), 0) << Joined(numbers);
    for (size_t i = 1; i < numbers.size(); ++i) {
      const int step = numbers[i] - numbers[i - 1];
      ASSERT_TRUE(c.repeats ? step == 0 || step == 1 : step == 1 || step == 2) << Joined(numbers);
    }
    const std::vector<size_t> gaps = Spacing(FramesWhere(numbers, c.repeats));
    ASSERT_FALSE(gaps.empty()) << Joined(numbers);
    const auto [least, most] = std::minmax_element(gaps.begin(), gaps.end());
    EXPECT_GE(*least, c.least) << Joined(numbers);
    EXPECT_LE(*most, c.most) << Joined(numbers);
  }
}

TEST_F(ConvertMotion, AviTimeStampsRunFromTheFirstPictureWithoutAGap) {
  const Title ntsc = Ntsc();
  ASSERT_FALSE(ntsc.folder.empty());
  for (const char* profile : {"AVI - Audio-Video Interleaved", "DivX Movie"}) {
    SCOPED_TRACE(profile);
    const std::vector<int> numbers = Convert(ntsc, profile, "stamps.avi");
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.front(), 0);
    const std::string stamps = capture_command(
        "ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 " + shell_quote(output_));
    std::string expected;
    for (size_t i = 0; i < numbers.size(); ++i) expected += std::to_string(i) + "\n";
    EXPECT_EQ(stamps, expected);
    // As many pictures as index entries.
    EXPECT_EQ(Probe(output_, "v:0", "stream=nb_frames"), std::to_string(numbers.size()));
  }
}

}  // namespace
