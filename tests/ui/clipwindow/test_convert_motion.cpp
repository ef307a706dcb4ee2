// Motion as the source has it, through the clip window: titles whose every
// picture carries its number in a bar code, made into items as the main
// window makes them (default settings, a profile chosen from the list's
// profile entries) and converted whole; the numbers read back from ffmpeg's
// decode of every output picture. At the profile's own rate every picture
// is there once, in order; at another rate the output holds every frame the
// engine hands out for the item's settings, once and in order (which
// pictures those are is the engine's cadence, tested with the engine in
// tests/engine/decoder/test_session_cadence.cpp); the AVI outputs' time
// stamps run without a gap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "encoder/profiles.h"
#include "support/clip_session_harness.h"
#include "support/damage_material.h"
#include "support/session_helpers.h"
#include "ui/items/item_maker.h"
#include "ui/items/item_menus.h"

using namespace sylvo_test;

namespace {

// The source picture of each output frame, from ffmpeg's decode of the
// file's pictures as stored (scaled back to the title's size); -1 where the
// bar code cannot be read.
std::vector<int> OutputPictureNumbers(const std::string& file, const NumberedTitleFacts& title) {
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

// The engine's settings of an item's source settings, for a session of the
// engine's own on the same title; the settings that choose the pictures
// are those the engine's cadence tests take.
SessionSettings EngineSettingsOf(const _SOURCE_SETTINGS& source) {
  const SessionSettings s{.audio_track = source.AudioStream,
                          .audio_format_code = source.AudioFormat,
                          .sub_track = source.SubpictureStream,
                          .audio_mode_setting = source.AudioMode,
                          .fps_index = source.FrameRateIndex,
                          .detect_film = source.Detect24Hz,
                          .force_film = source.Force24Hz,
                          .title = source.TitleIndex,
                          .angle = source.CameraAngle,
                          .idct_choice = source.IdctChoice,
                          .field_op = source.FieldOperation,
                          .audio_gain = source.AudioGain};
  const SessionSettings usual = ConversionSessionSettings(s.fps_index);
  EXPECT_EQ(s.detect_film, usual.detect_film);
  EXPECT_EQ(s.force_film, usual.force_film);
  EXPECT_EQ(s.field_op, usual.field_op);
  EXPECT_EQ(s.angle, usual.angle);
  EXPECT_EQ(source.LumaFilter, 0);
  return s;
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
  std::vector<int> Convert(const NumberedTitleFacts& title, const char* profile_name, const std::string& file) {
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
    session_settings_ = EngineSettingsOf(session.Source);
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
  SessionSettings session_settings_;  // what the engine was opened with
};

TEST_F(ConvertMotion, AtTheProfilesOwnRateEveryPictureIsThereOnceInOrder) {
  struct Case {
    NumberedTitleFacts (*title)();
    const char* profile;
    const char* file;
    const char* rate;  // the output's r_frame_rate
  };
  const Case cases[] = {
      {NumberedNtsc, "VideoCD Format", "ntsc_vcd.mpg", "30000/1001"},
      {NumberedNtsc, "Super VideoCD Format", "ntsc_svcd.vob", "30000/1001"},
      {NumberedPal, "MPEG-1 Video Format", "pal_mpeg1.mpg", "25/1"},
      {NumberedPal, "MPEG-2 Video Format", "pal_mpeg2.vob", "25/1"},
  };
  for (const Case& c : cases) {
    const NumberedTitleFacts title = c.title();
    ASSERT_FALSE(title.folder.empty());
    SCOPED_TRACE(std::string(title.what) + " to " + c.profile);
    const std::vector<int> numbers = Convert(title, c.profile, c.file);
    EXPECT_EQ(Probe(output_, "v:0", "stream=r_frame_rate"), c.rate);
    std::vector<int> every(size_t(title.pictures));
    for (int i = 0; i < title.pictures; ++i) every[size_t(i)] = i;
    EXPECT_EQ(numbers, every) << Joined(numbers);
  }
}

// A film, and titles converted to the other rate: the output shows the
// frames the engine hands out for the item's settings, each once, in order
// and none left out (the film's last picture included).
TEST_F(ConvertMotion, AtAnotherRateTheOutputHoldsTheEnginesFramesInOrder) {
  struct Case {
    NumberedTitleFacts (*title)();
    const char* profile;
    const char* file;
  };
  const Case cases[] = {
      {NumberedFilm, "Super VideoCD Format", "film_svcd.vob"},
      {NumberedFilm, "MPEG-2 Video Format", "film_mpeg2.vob"},
      {NumberedNtsc, "MPEG-2 Video Format", "ntsc_mpeg2.vob"},
      {NumberedInterlaced, "MPEG-1 Video Format", "interlaced_mpeg1.mpg"},
      {NumberedPal, "VideoCD Format", "pal_vcd.mpg"},
  };
  for (const Case& c : cases) {
    const NumberedTitleFacts title = c.title();
    ASSERT_FALSE(title.folder.empty());
    SCOPED_TRACE(std::string(title.what) + " to " + c.profile);
    const std::vector<int> numbers = Convert(title, c.profile, c.file);
    ASSERT_GT(numbers.size(), 60u);
    // The engine's own frames for the item, as the conversion opened it.
    dec_close();
    const std::vector<int> engine = SessionPictureNumbers(title, session_settings_);
    EXPECT_EQ(numbers, engine) << "output: " << Joined(numbers) << "\nengine: " << Joined(engine);
  }
}

TEST_F(ConvertMotion, AviTimeStampsRunFromTheFirstPictureWithoutAGap) {
  const NumberedTitleFacts ntsc = NumberedNtsc();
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
