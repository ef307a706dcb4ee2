// The output profile table, the profile presets and the output file name.
#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "encoder/profiles.h"

namespace {

TEST(ProfileTable, SevenProfilesInMenuOrderThenTheEndMark) {
  struct Row {
    const char* name;
    const char* extension;
    void (*preset)(const _OUTPUT_PROFILE*, _ENC_OPTIONS*);
    _PROFILE_PAGES pages;
  };
  const Row rows[] = {
      {"VideoCD Format", "mpg", opt_preset_vcd, PROFILE_PAGES_VCD},
      {"MPEG-1 Video Format", "mpg", opt_preset_mpeg1, PROFILE_PAGES_VCD},
      {"MPEG-2 Video Format", "vob", opt_preset_mpeg2, PROFILE_PAGES_MPEG2},
      {"Super VideoCD Format", "vob", opt_preset_svcd, PROFILE_PAGES_MPEG2},
      {"AVI - Audio-Video Interleaved", "avi", opt_preset_avi, PROFILE_PAGES_AVI},
      {"DivX Movie", "avi", opt_preset_avi, PROFILE_PAGES_AVI},
      {"MP3 - MPEG Layer-3 Audio", "mp3", opt_preset_mp3, PROFILE_PAGES_MP3},
  };
  for (int i = 0; i < OUTPUT_PROFILE_COUNT; ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_STREQ(opt_output_profiles[i].Name, rows[i].name);
    EXPECT_STREQ(opt_output_profiles[i].Extension, rows[i].extension);
    EXPECT_EQ(opt_output_profiles[i].Preset, rows[i].preset);
    EXPECT_EQ(opt_output_profiles[i].PageFiller, rows[i].pages);
  }
  EXPECT_EQ(opt_output_profiles[OUTPUT_PROFILE_COUNT].Name, nullptr);
}

TEST(ProfileTable, LookupIgnoresCase) {
  EXPECT_EQ(FindOutputProfile("divx movie"), &opt_output_profiles[5]);
  EXPECT_EQ(FindOutputProfile("VIDEOCD FORMAT"), &opt_output_profiles[0]);
  EXPECT_EQ(FindOutputProfile("DivX"), nullptr);
  EXPECT_EQ(FindOutputProfile(""), nullptr);
  EXPECT_EQ(FindOutputProfile(nullptr), nullptr);
}

TEST(ProfilePreset, VideoCdOnAFreshRecord) {
  _ENC_OPTIONS opt;
  opt_apply_profile(&opt_output_profiles[0], &opt);
  EXPECT_EQ(opt.error_flag, 0) << opt.error_text;
  EXPECT_EQ(opt.video_codec_id, AV_CODEC_ID_MPEG1VIDEO);
  EXPECT_EQ(opt.audio_codec_id, AV_CODEC_ID_MP2);
  ASSERT_NE(opt.out_format, nullptr);
  EXPECT_STREQ(opt.out_format->name, "vcd");
  EXPECT_EQ(opt.frame_width, 352);
  EXPECT_EQ(opt.frame_height, 240);
  EXPECT_EQ(opt.frame_rate, 30000);
  EXPECT_EQ(opt.frame_rate_base, 1001);
  EXPECT_EQ(opt.gop_size, 18);
  EXPECT_STREQ(opt.profile_name, "VideoCD Format");
}

}  // namespace
