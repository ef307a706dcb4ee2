// Converting a clip of a DVD title into a Video CD stream, headless.
#include <gtest/gtest.h>

#include <filesystem>

#include "encoder/headless_window.h"

using namespace sylvo_test;

namespace {

TEST(ConvertVcd, ANtscClipBecomesAValidVideoCdStream) {
  HeadlessWindow w;
  ASSERT_TRUE(w.Load(media_path("ntsc/VIDEO_TS"), 0, 3, 1));
  const std::string out = scratch_dir("convert_vcd") + "/clip.mpg";
  w.UseProfile("VideoCD Format", out);
  w.AddClip(0, 3);
  const _CONVERT_OUTCOME o = w.Convert_();
  ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
  EXPECT_EQ(o.Text, "Convert complete");
  EXPECT_TRUE(w.boxes.empty());
  EXPECT_EQ(DecodeErrors(out), "");
  EXPECT_EQ(Probe(out, "", "format=format_name"), "mpeg");
  EXPECT_EQ(Probe(out, "v:0", "stream=codec_name"), "mpeg1video");
  EXPECT_EQ(Probe(out, "v:0", "stream=width"), "352");
  EXPECT_EQ(Probe(out, "v:0", "stream=height"), "240");
  EXPECT_EQ(Probe(out, "v:0", "stream=r_frame_rate"), "30000/1001");
  EXPECT_EQ(Probe(out, "a:0", "stream=codec_name"), "mp2");
  EXPECT_EQ(Probe(out, "a:0", "stream=sample_rate"), "44100");
  EXPECT_EQ(Probe(out, "a:0", "stream=bit_rate"), "224000");
  EXPECT_EQ(CountVideoFrames(out), 89);  // 3 s at 30000/1001, truncated
  // Video CD packs are 2324 bytes, each starting with a pack header.
  std::vector<uint8_t> bytes = read_file(out);
  ASSERT_EQ(bytes.size() % 2324, 0u);
  for (size_t at = 0; at < bytes.size(); at += 2324)
    ASSERT_TRUE(bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 && bytes[at + 3] == 0xBA) << at;
}

}  // namespace
