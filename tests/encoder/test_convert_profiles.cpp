// Each output profile converts a two-second clip of a DVD title headless
// into a file that ffprobe reads as the profile's kind and ffmpeg decodes
// without a single error. The encoders are drained, so the video holds
// exactly the clip's frames at the output rate.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/clip_session_harness.h"

using namespace sylvo_test;

namespace {

struct ProfileCase {
  const char* profile;
  const char* file;
  int32_t fps_index;              // output rate the engine is opened with (the profile's rate)
  const char* format;             // ffprobe format_name
  const char* video;              // codec name, "" when there is no video stream
  const char* size;               // "WxH"
  const char* rate;               // r_frame_rate
  const char* audio;              // codec name
  long audio_bitrate;             // bit/s
  long min_bitrate, max_bitrate;  // whole-file bit-rate class
  long video_bitrate;             // nominal video rate in the sequence header; 0: not checked
  bool packs_2324;                // Video CD / Super Video CD sectors
};

const ProfileCase kCases[] = {
    {"VideoCD Format", "vcd.mpg", 3, "mpeg", "mpeg1video", "352x240", "30000/1001", "mp2", 224000, 1200000, 1700000,
     1150000, true},
    {"MPEG-1 Video Format", "mpeg1.mpg", 2, "mpeg", "mpeg1video", "720x480", "25/1", "mp2", 192000, 900000, 2000000, 0,
     false},
    {"MPEG-2 Video Format", "mpeg2.vob", 2, "mpeg", "mpeg2video", "720x480", "25/1", "mp2", 64000, 3000000, 9000000, 0,
     false},
    {"Super VideoCD Format", "svcd.vob", 3, "mpeg", "mpeg2video", "480x480", "30000/1001", "mp2", 224000, 1500000,
     3200000, 0, true},
    {"AVI - Audio-Video Interleaved", "avi.avi", 2, "avi", "msmpeg4v3", "720x480", "25/1", "mp3", 128000, 150000,
     1200000, 0, false},
    {"DivX Movie", "divx.avi", 2, "avi", "msmpeg4v3", "720x480", "25/1", "mp3", 128000, 150000, 1200000, 0, false},
    {"MP3 - MPEG Layer-3 Audio", "audio.mp3", 2, "mp3", "", "", "", "mp3", 128000, 100000, 160000, 0, false},
};

class ConvertProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ConvertProfile, AClipBecomesAFileOfTheProfilesKind) {
  const ProfileCase& c = GetParam();
  ClipSessionHarness w;
  ASSERT_TRUE(w.Load(media_path("ntsc/VIDEO_TS"), 0, c.fps_index, 1));
  const std::string out = scratch_dir("convert_profile") + "/" + c.file;
  w.UseProfile(c.profile, out);
  w.AddClip(0, 2);
  const _CONVERT_OUTCOME o = w.Convert_();
  ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
  EXPECT_EQ(o.Text, "Convert complete");
  EXPECT_TRUE(w.boxes.empty()) << w.boxes.front();
  EXPECT_EQ(DecodeErrors(out), "");
  EXPECT_EQ(Probe(out, "", "format=format_name"), c.format);
  const long rate = std::strtol(Probe(out, "", "format=bit_rate").c_str(), nullptr, 10);
  EXPECT_GE(rate, c.min_bitrate);
  EXPECT_LE(rate, c.max_bitrate);
  if (c.video[0] != '\0') {
    EXPECT_EQ(Probe(out, "v:0", "stream=codec_name"), c.video);
    EXPECT_EQ(Probe(out, "v:0", "stream=width") + "x" + Probe(out, "v:0", "stream=height"), c.size);
    EXPECT_EQ(Probe(out, "v:0", "stream=r_frame_rate"), c.rate);
    // Two seconds at the output rate, truncated; nothing held back.
    EXPECT_EQ(CountVideoFrames(out), SecondsToFrames(c.fps_index, 2.0));
    EXPECT_EQ(o.FramesDone, SecondsToFrames(c.fps_index, 2.0));
  } else {
    EXPECT_EQ(Probe(out, "v", "stream=codec_name"), "");
  }
  EXPECT_EQ(Probe(out, "a:0", "stream=codec_name"), c.audio);
  EXPECT_EQ(Probe(out, "a:0", "stream=sample_rate"), "44100");
  EXPECT_EQ(Probe(out, "a:0", "stream=channels"), "2");
  EXPECT_EQ(std::strtol(Probe(out, "a:0", "stream=bit_rate").c_str(), nullptr, 10), c.audio_bitrate);
  // The audio lasts as long as the clip, give or take an encoder frame and
  // the encoder's priming.
  EXPECT_NEAR(DecodedAudioSeconds(out), 2.0, 0.08);
  if (c.video_bitrate) {
    EXPECT_EQ(std::strtol(Probe(out, "v:0", "stream=bit_rate").c_str(), nullptr, 10), c.video_bitrate);
  }
  if (c.packs_2324) {
    // Each 2324-byte sector of a Video CD stream starts with a pack header.
    std::vector<uint8_t> bytes = read_file(out);
    ASSERT_EQ(bytes.size() % 2324, 0u);
    for (size_t at = 0; at < bytes.size(); at += 2324)
      ASSERT_TRUE(bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 && bytes[at + 3] == 0xBA) << at;
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, ConvertProfile, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ProfileCase>& info) {
                           std::string name = info.param.file;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
