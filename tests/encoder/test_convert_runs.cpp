// How a conversion runs over its ranges and ends: merged clips, the window
// messages, Stop, set-up failures that leave no file (and an existing file
// of the target's name untouched), outputs that would overwrite an input,
// and a damaged disc that converts to the end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "encoder/headless_window.h"
#include "encoder/output_setup.h"
#include "engine/source/drive.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace sylvo_test;
namespace fs = std::filesystem;

namespace {

// Names in the folder other than the ones listed (leftover temporary files).
std::vector<std::string> OtherFiles(const std::string& folder, const std::vector<std::string>& known) {
  std::vector<std::string> others;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
  }
  return others;
}

int Count(const HeadlessWindow& w, uint32_t message) {
  int n = 0;
  for (const ClipMessage& m : w.messages) n += m.message == message;
  return n;
}

TEST(ConvertRuns, TwoClipsApartGiveOneFileOfBothLengths) {
  // A ten-second title (no audio), so that the second clip's two seconds
  // lie inside the title wherever its seek lands.
  const std::string set = LongTitleSet();
  ASSERT_FALSE(set.empty());
  HeadlessWindow w;
  w.decode_mode = DEC_MODE_VIDEO;
  ASSERT_TRUE(w.Load(set + "/VIDEO_TS", 0, 3));
  const std::string folder = scratch_dir("convert_two_clips");
  const std::string out = folder + "/two.mpg";
  w.UseProfile("VideoCD Format", out);
  w.Options->audio_disable = 1;
  w.AddClip(0, 2);
  w.AddClip(4, 6);
  w.AddClip(1, 2, false);
  const _CONVERT_OUTCOME o = w.Convert_();
  ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
  EXPECT_EQ(o.Text, "Convert complete");
  EXPECT_EQ(DecodeErrors(out), "");
  // Each range is its own two seconds at 30000/1001: 59 frames.
  EXPECT_EQ(o.FramesDone, 118);
  EXPECT_EQ(CountVideoFrames(out), 118);
  // The progress range is the frames of the summed seconds (4 s: 119).
  ASSERT_FALSE(w.messages.empty());
  EXPECT_EQ(w.messages.front().message, uint32_t(WM_CLIP_RANGE));
  EXPECT_EQ(w.messages.front().lparam, 119);
  EXPECT_EQ(Count(w, WM_CLIP_PROGRESS), 118);
  // Slider position after the second range's first frame: (1 + 119) x 500 / 299.
  for (const ClipMessage& m : w.messages)
    if (m.message == WM_CLIP_PROGRESS && m.wparam == 60) {
      EXPECT_EQ(m.lparam, 120 * 500 / 299);
    }
  // Previews every 25 frames counted within each range: 0, 25, 50.
  EXPECT_EQ(Count(w, WM_CLIP_FRAME), 6);
  EXPECT_EQ(w.scaled, 118);
  EXPECT_EQ(w.messages.back().message, uint32_t(WM_CLIP_STATE));
  EXPECT_EQ(w.messages.back().wparam, 1);
  EXPECT_EQ(w.messages.back().text, "Convert complete");
  EXPECT_EQ(w.ConvertRunning, 0);
  EXPECT_EQ(w.PreviewReady, 1);
  EXPECT_EQ(OtherFiles(folder, {"two.mpg"}), std::vector<std::string>{});
  // The finished file has the usual permissions, not a temporary file's.
  const mode_t mask = umask(022);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(ConvertRuns, OverlappingClipsAreConvertedOnce) {
  HeadlessWindow w;
  ASSERT_TRUE(w.Load(media_path("ntsc/VIDEO_TS"), 0, 3, 1));
  const std::string out = scratch_dir("convert_overlap") + "/overlap.mpg";
  w.UseProfile("VideoCD Format", out);
  w.AddClip(1, 2);  // inside the next one
  w.AddClip(0, 3);
  w.AddClip(2, 3);  // its end inside
  const _CONVERT_OUTCOME o = w.Convert_();
  ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
  EXPECT_EQ(o.FramesDone, 89);
  EXPECT_EQ(CountVideoFrames(out), 89);
  EXPECT_NEAR(DecodedAudioSeconds(out), 89 * 1001 / 30000.0, 0.06);
  EXPECT_EQ(DecodeErrors(out), "");
}

TEST(ConvertRuns, StopGivesACompletePlayableFile) {
  HeadlessWindow w;
  ASSERT_TRUE(w.Load(media_path("ntsc/VIDEO_TS"), 0, 2, 1));
  const std::string out = scratch_dir("convert_stop") + "/stopped.vob";
  w.UseProfile("MPEG-2 Video Format", out);
  w.AddClip(0, 4);
  w.stop_after = 30;
  const _CONVERT_OUTCOME o = w.Convert_();
  EXPECT_EQ(o.Result, CONVERT_STOPPED) << o.Text;
  EXPECT_EQ(o.Text, "Convert complete");
  EXPECT_EQ(o.FramesDone, 30);
  EXPECT_EQ(w.messages.back().text, "Convert complete");
  // Every frame up to the stop, the B pictures held back included.
  EXPECT_EQ(CountVideoFrames(out), 30);
  EXPECT_EQ(DecodeErrors(out), "");
  EXPECT_NEAR(DecodedAudioSeconds(out), 30 / 25.0, 0.06);
}

// Set-up failures: each shows its message, leaves no file and leaves an
// existing file of the target's name as it was.
struct SetupFailure {
  const char* what;
  const char* file;
  void (*spoil)(_ENC_OPTIONS* opt);
  const char* message;
};

const SetupFailure kFailures[] = {
    {"unknown container", "clip.nosuchformat", [](_ENC_OPTIONS* o) { o->out_format = nullptr; },
     "Unable to find a suitable output format for"},
    {"codec refuses its parameters", "clip.mpg", [](_ENC_OPTIONS* o) { o->audio_sample_rate = 12345; },
     "Error while opening codec \"mp2\"  - maybe incorrect parameters such as bit_rate, rate, width or height"},
    {"stream copy", "clip.mpg", [](_ENC_OPTIONS* o) { o->video_copy = 1; }, "Stream copy is not possible"},
    {"second pass without statistics", "clip.mpg", [](_ENC_OPTIONS* o) { o->pass = 2; }, "Can't create log filename."},
    {"bad rate-control override", "clip.mpg", [](_ENC_OPTIONS* o) { o->rc_override = "0,10"; },
     "Error parsing rc_override"},
};

TEST(ConvertRuns, ASetUpFailureReportsAndLeavesNoFile) {
  for (const SetupFailure& f : kFailures) {
    HeadlessWindow w;
    ASSERT_TRUE(w.Load(media_path("pal/VIDEO_TS"), 0, 2));
    const std::string folder = scratch_dir("convert_setup_failure");
    const std::string out = folder + "/" + f.file;
    w.UseProfile("VideoCD Format", out);
    f.spoil(w.Options);
    // An earlier file of that name.
    ASSERT_TRUE(write_file(out, "earlier", 7));
    const _CONVERT_OUTCOME o = w.Convert_();
    EXPECT_EQ(o.Result, CONVERT_FAILED) << f.what;
    ASSERT_EQ(w.boxes.size(), 1u) << f.what;
    EXPECT_NE(w.boxes[0].find(f.message), std::string::npos) << f.what << ": " << w.boxes[0];
    EXPECT_EQ(o.Text, w.boxes[0]);
    EXPECT_NE(w.Options->error_code, 0) << f.what;
    for (const ClipMessage& m : w.messages) EXPECT_NE(m.message, uint32_t(WM_CLIP_STATE)) << f.what;
    std::vector<uint8_t> kept = read_file(out);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier") << f.what;
    EXPECT_EQ(OtherFiles(folder, {f.file}), std::vector<std::string>{}) << f.what;
  }
}

TEST(ConvertRuns, ClipsThatCannotBeReachedConvertNothing) {
  HeadlessWindow w;
  ASSERT_TRUE(w.Load(media_path("pal/VIDEO_TS"), 0, 2));
  const std::string folder = scratch_dir("convert_unreachable");
  const std::string out = folder + "/none.mpg";
  ASSERT_TRUE(write_file(out, "earlier", 7));
  w.UseProfile("VideoCD Format", out);
  w.AddClip(100, 102);  // past the title's end
  const _CONVERT_OUTCOME o = w.Convert_();
  EXPECT_EQ(o.Result, CONVERT_FAILED);
  EXPECT_EQ(o.RangesSkipped, 1);
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0], "Nothing was converted: no clip could be reached.");
  std::vector<uint8_t> kept = read_file(out);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier");
  EXPECT_EQ(OtherFiles(folder, {"none.mpg"}), std::vector<std::string>{});
}

TEST(ConvertRuns, AnOutputThatIsAnInputIsRefused) {
  // A copy of the title set, so that a fault here cannot spoil the material.
  const std::string folder = scratch_dir("convert_onto_input");
  fs::copy(media_path("pal/VIDEO_TS"), folder + "/VIDEO_TS");
  const std::string vob = folder + "/VIDEO_TS/VTS_01_1.VOB";
  const std::vector<uint8_t> before = read_file(vob);
  const std::string other_name = folder + "/link.mpg";
  ASSERT_EQ(link(vob.c_str(), other_name.c_str()), 0);
  for (const std::string& target : {vob, other_name}) {
    HeadlessWindow w;
    ASSERT_TRUE(w.Load(folder + "/VIDEO_TS", 0, 2));
    w.UseProfile("VideoCD Format", target);
    w.AddClip(0, 1);
    const _CONVERT_OUTCOME o = w.Convert_();
    EXPECT_EQ(o.Result, CONVERT_FAILED);
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_NE(w.boxes[0].find("is one of the source files"), std::string::npos) << w.boxes[0];
  }
  EXPECT_EQ(read_file(vob), before);
}

TEST(ConvertRuns, PassLogsAreWrittenBesideTheOutput) {
  HeadlessWindow w;
  ASSERT_TRUE(w.Load(media_path("pal/VIDEO_TS"), 0, 2));
  const std::string folder = scratch_dir("convert_pass_log_place");
  w.UseProfile("MPEG-1 Video Format", folder + "/p.mpg");
  w.Options->pass = 1;
  w.AddClip(0, 1);
  const std::string cwd = fs::current_path().string();
  ASSERT_EQ(w.Convert_().Result, CONVERT_DONE);
  EXPECT_TRUE(fs::exists(folder + "/ffmpeg2pass-0.log"));
  EXPECT_GT(fs::file_size(folder + "/ffmpeg2pass-0.log"), 0u);
  EXPECT_FALSE(fs::exists(cwd + "/ffmpeg2pass-0.log"));
  // An output named like a pass log is refused.
  HeadlessWindow again;
  ASSERT_TRUE(again.Load(media_path("pal/VIDEO_TS"), 0, 2));
  again.UseProfile("MPEG-1 Video Format", folder + "/ffmpeg2pass-0.log");
  again.Options->out_format = av_guess_format("mpeg", nullptr, nullptr);
  again.AddClip(0, 1);
  EXPECT_EQ(again.Convert_().Result, CONVERT_FAILED);
  ASSERT_EQ(again.boxes.size(), 1u);
  EXPECT_NE(again.boxes[0].find("pass statistics file"), std::string::npos) << again.boxes[0];
}

// A disc image with an unreadable sector past the preview read: the
// conversion skips the sector, goes on to the end of the title and says how
// much it skipped.
TEST(ConvertRuns, ADamagedDiscConvertsToTheEndAndSaysSo) {
  const std::string set = LongTitleSet();
  ASSERT_FALSE(set.empty());
  const std::string iso = set + "/long.iso";
  const char* const mount = "/media/sylvo-convert-dvd";
  std::vector<uint8_t> vob = read_file(set + "/VIDEO_TS/VTS_01_1.VOB");
  std::vector<uint8_t> image = read_file(iso);
  uint32_t vob_first = 0;
  for (size_t at = 0; at + vob.size() <= image.size(); at += 2048)
    if (std::memcmp(image.data() + at, vob.data(), 2048) == 0 &&
        std::memcmp(image.data() + at, vob.data(), vob.size()) == 0) {
      vob_first = static_cast<uint32_t>(at / 2048);
      break;
    }
  ASSERT_NE(vob_first, 0u);
  ASSERT_TRUE(aspi_register_image(mount, iso.c_str()));
  {
    HeadlessWindow w;
    w.decode_mode = DEC_MODE_VIDEO;  // the title has no audio
    ASSERT_TRUE(w.Load(set + "/VIDEO_TS", 0, 3, 0, {std::string(mount) + "/VIDEO_TS/VTS_01_1.VOB"}, 1));
    ASSERT_TRUE(aspi_image_set_unreadable(mount, vob_first + 700, 1));
    const std::string out = scratch_dir("convert_damaged") + "/damaged.mpg";
    w.UseProfile("VideoCD Format", out);
    w.Options->audio_disable = 1;
    w.AddClip(0, 9);
    const _CONVERT_OUTCOME o = w.Convert_();
    EXPECT_EQ(o.Result, CONVERT_DONE) << o.Text;
    EXPECT_EQ(o.DamageSkipped, 1) << "sectors";
    EXPECT_EQ(o.Text, "Convert complete; unreadable data skipped: 1 sectors");
    EXPECT_EQ(w.messages.back().text, o.Text);
    // Nine seconds' frames: the pictures after the damage make up for the
    // GOP it cost.
    EXPECT_EQ(o.FramesDone, 269) << "frames go on after the damage";
    EXPECT_EQ(o.RangesShort, 0);
    EXPECT_EQ(CountVideoFrames(out), o.FramesDone);
    EXPECT_EQ(DecodeErrors(out), "");
  }
  aspi_clear_images();
}

}  // namespace
