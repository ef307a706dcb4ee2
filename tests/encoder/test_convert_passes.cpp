// Two-pass encoding: the first pass writes its statistics beside the
// output, the second reads them, hits the requested video bit rate and
// removes them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "encoder/output_setup.h"
#include "support/clip_session_harness.h"

using namespace sylvo_test;

namespace {

// Video bit rate of the file: the video packets' bytes over the frames' time.
double VideoBitRate(const std::string& file, double fps) {
  const std::string sizes = capture_command(
      "ffprobe -v error -select_streams v:0 -show_entries packet=size "
      "-of csv=p=0 " +
      shell_quote(file));
  std::istringstream in(sizes);
  double bytes = 0;
  long packets = 0;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) {
      bytes += std::strtod(line.c_str(), nullptr);
      ++packets;
    }
  return packets > 0 ? bytes * 8 / (double(CountVideoFrames(file)) / fps) : 0;
}

TEST(ConvertPasses, TheSecondPassHitsTheRequestedBitRate) {
  const std::string folder = scratch_dir("convert_passes");
  const std::string out = folder + "/two_pass.mpg";
  constexpr int32_t kRate = 600000;
  for (int32_t pass = 1; pass <= 2; ++pass) {
    ClipSessionHarness w;
    ASSERT_TRUE(w.Load(media_path("pal/VIDEO_TS"), 0, 2));
    w.UseProfile("MPEG-1 Video Format", out);
    w->Options->frame_width = 352;
    w->Options->frame_height = 288;
    w->Options->video_bitrate = kRate;
    w->Options->pass = pass;
    w.AddClip(0, 3);
    const _CONVERT_OUTCOME o = w.Convert_();
    ASSERT_EQ(o.Result, CONVERT_DONE) << "pass " << pass << ": " << o.Text;
    // The second pass replaces the first one's file: asked, and answered yes.
    EXPECT_EQ(w.boxes,
              pass == 1 ? std::vector<std::string>{} : std::vector<std::string>{out + " already exists. Replace it?"});
    // The first pass leaves its statistics beside the output; the second,
    // done with them, removes them.
    const std::string log = enc_pass_log_name(w->Options, 0);
    EXPECT_EQ(log.rfind(folder + "/", 0), 0u) << log;
    EXPECT_EQ(std::filesystem::exists(log), pass == 1) << "pass " << pass;
    EXPECT_EQ(DecodeErrors(out), "");
    // The clip ends at the last second the list shows (3 of 3.84 s), which
    // stands for the title's end: all of its 96 pictures.
    EXPECT_EQ(CountVideoFrames(out), 96);
  }
  const double rate = VideoBitRate(out, 25.0);
  EXPECT_NEAR(rate, kRate, kRate * 0.10);
}

}  // namespace
