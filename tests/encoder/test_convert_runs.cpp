// How a conversion runs over its ranges and ends: merged clips, the window
// messages, Stop, set-up failures that leave no file (and an existing file
// of the target's name untouched), outputs that would overwrite an input,
// and a damaged disc that converts to the end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "encoder/output_setup.h"
#include "engine/source/drive.h"
#include "support/clip_session_harness.h"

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

int Count(const std::vector<ClipMessage>& messages, uint32_t message) {
  int n = 0;
  for (const ClipMessage& m : messages) n += m.message == message;
  return n;
}
int Count(const ClipSessionHarness& w, uint32_t message) { return Count(w.messages, message); }

TEST(ConvertRuns, TwoClipsApartGiveOneFileOfBothLengths) {
  // A ten-second title (no audio), so that the second clip's two seconds
  // lie inside the title wherever its seek lands.
  const std::string set = LongTitleSet();
  ASSERT_FALSE(set.empty());
  ClipSessionHarness w;
  ASSERT_TRUE(w.Load(set + "/VIDEO_TS", 0, 3));
  const std::string folder = scratch_dir("convert_two_clips");
  const std::string out = folder + "/two.mpg";
  w.UseProfile("VideoCD Format", out);
  w->Options->audio_disable = 1;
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
  // The worker's "started" and "ended" states frame the driver's messages.
  ASSERT_GE(w.messages.size(), 3u);
  EXPECT_EQ(w.messages.front().message, uint32_t(WM_CLIP_STATE));
  EXPECT_EQ(w.messages.front().wparam, 2);
  EXPECT_EQ(w.messages.back().message, uint32_t(WM_CLIP_STATE));
  EXPECT_EQ(w.messages.back().wparam, 0);
  EXPECT_EQ(w.messages.back().text, "Convert !");
  const std::vector<ClipMessage> driver = w.DriverMessages();
  // The progress range is the frames the ranges write, each counted alone
  // (not the frames of their summed seconds), so the gauge ends full.
  EXPECT_EQ(driver.front().message, uint32_t(WM_CLIP_RANGE));
  EXPECT_EQ(driver.front().lparam, 118);
  EXPECT_EQ(Count(w, WM_CLIP_RANGE), 1);
  EXPECT_EQ(Count(w, WM_CLIP_PROGRESS), 118);
  // Slider position after the second range's first frame: (1 + 119) x 500 / 299.
  for (const ClipMessage& m : w.messages)
    if (m.message == WM_CLIP_PROGRESS && m.wparam == 60) {
      EXPECT_EQ(m.lparam, 120 * 500 / 299);
    }
  // Previews every 25 frames counted within each range: 0, 25, 50.
  EXPECT_EQ(Count(w, WM_CLIP_FRAME), 6);
  EXPECT_EQ(driver.back().message, uint32_t(WM_CLIP_STATE));
  EXPECT_EQ(driver.back().wparam, 1);
  EXPECT_EQ(driver.back().text, "Convert complete");
  EXPECT_EQ(w->ConvertRunning, 0);
  EXPECT_EQ(w->PreviewReady, 1);
  EXPECT_EQ(OtherFiles(folder, {"two.mpg"}), std::vector<std::string>{});
  // The finished file has the usual permissions, not a temporary file's.
  const mode_t mask = umask(022);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// The production session, noting for every preview scale which picture it
// was and how far the conversion had come.
class ScaleRecordingSession : public ClipSession {
 public:
  ScaleRecordingSession(_VOB_INFO* item, RecordingView* view) : ClipSession(item, 64, 48, view), view_(view) {}
  struct Scale {
    uint32_t picture;
    int progress_before;  // WM_CLIP_PROGRESS messages before the scale
    int frames_before;    // WM_CLIP_FRAME messages before the scale
  };
  void ScaleFrame(const _FRAME_INFO& frame, int32_t w, int32_t h, _FRAME_INFO* preview) override {
    ClipSession::ScaleFrame(frame, w, h, preview);
    scales.push_back(
        {frame.PictureNumber, Count(view_->messages, WM_CLIP_PROGRESS), Count(view_->messages, WM_CLIP_FRAME)});
  }
  std::vector<Scale> scales;

 private:
  RecordingView* view_;
};

TEST(ConvertRuns, OnlyThePostedFramesAreScaledForThePreview) {
  ClipSessionHarness w;
  ScaleRecordingSession* session = nullptr;
  w.make_session = [&](_VOB_INFO* item, RecordingView* view) {
    auto made = std::make_unique<ScaleRecordingSession>(item, view);
    session = made.get();
    return made;
  };
  ASSERT_TRUE(w.Load(media_path("ntsc/VIDEO_TS"), 0, 3));
  const std::string out = scratch_dir("convert_preview_scales") + "/preview.mpg";
  w.UseProfile("VideoCD Format", out);
  w->Options->audio_disable = 1;
  w.AddClip(0, 2);
  const _CONVERT_OUTCOME o = w.Convert_();
  ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
  ASSERT_EQ(o.FramesDone, 59);
  // Frames 0, 25 and 50, each scaled while it is the frame in hand (its
  // progress not yet sent) and just before its own WM_CLIP_FRAME.
  ASSERT_NE(session, nullptr);
  const auto& scales = session->scales;
  ASSERT_EQ(scales.size(), 3u);
  for (size_t i = 0; i < scales.size(); ++i) {
    EXPECT_EQ(scales[i].picture, 25 * i);
    EXPECT_EQ(scales[i].progress_before, int(25 * i));
    EXPECT_EQ(scales[i].frames_before, int(i));
  }
  EXPECT_EQ(Count(w, WM_CLIP_FRAME), 3);
  EXPECT_EQ(DecodeErrors(out), "");
}

TEST(ConvertRuns, OverlappingClipsAreConvertedOnce) {
  ClipSessionHarness w;
  ASSERT_TRUE(w.Load(media_path("ntsc/VIDEO_TS"), 0, 3, 1));
  const std::string out = scratch_dir("convert_overlap") + "/overlap.mpg";
  w.UseProfile("VideoCD Format", out);
  w.AddClip(1, 2);  // inside the next one
  w.AddClip(0, 3);
  w.AddClip(2, 3);  // its end inside
  const _CONVERT_OUTCOME o = w.Convert_();
  ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
  // 0 to 3 s, where the third chapter begins: a whole second on a cell's
  // edge counts the pictures before it, 90 (its truncated seconds gave 89).
  EXPECT_EQ(o.FramesDone, 90);
  EXPECT_EQ(CountVideoFrames(out), 90);
  EXPECT_NEAR(DecodedAudioSeconds(out), 90 * 1001 / 30000.0, 0.06);
  EXPECT_EQ(DecodeErrors(out), "");
}

TEST(ConvertRuns, StopGivesACompletePlayableFile) {
  ClipSessionHarness w;
  ASSERT_TRUE(w.Load(media_path("ntsc/VIDEO_TS"), 0, 2, 1));
  const std::string out = scratch_dir("convert_stop") + "/stopped.vob";
  w.UseProfile("MPEG-2 Video Format", out);
  w.AddClip(0, 4);
  w.stop_after = 30;
  const _CONVERT_OUTCOME o = w.Convert_();
  EXPECT_EQ(o.Result, CONVERT_STOPPED) << o.Text;
  // Never "complete": how much of the clip's four seconds was converted
  // (30 frames at 30000/1001).
  EXPECT_EQ(o.Text, "Stopped at 00:00:01 of 00:00:04");
  EXPECT_EQ(o.FramesDone, 30);
  EXPECT_EQ(w.Done().text, o.Text);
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
    ClipSessionHarness w;
    ASSERT_TRUE(w.Load(media_path("pal/VIDEO_TS"), 0, 2));
    const std::string folder = scratch_dir("convert_setup_failure");
    const std::string out = folder + "/" + f.file;
    w.UseProfile("VideoCD Format", out);
    f.spoil(w->Options);
    // An earlier file of that name.
    ASSERT_TRUE(write_file(out, "earlier", 7));
    const _CONVERT_OUTCOME o = w.Convert_();
    EXPECT_EQ(o.Result, CONVERT_FAILED) << f.what;
    // Replacing it was asked (and answered yes); the failure keeps it all the same.
    ASSERT_EQ(w.boxes.size(), 2u) << f.what;
    EXPECT_EQ(w.boxes[0], out + " already exists. Replace it?");
    EXPECT_NE(w.boxes[1].find(f.message), std::string::npos) << f.what << ": " << w.boxes[1];
    EXPECT_EQ(o.Text, w.boxes[1]);
    EXPECT_NE(w->Options->error_code, 0) << f.what;
    EXPECT_EQ(w.Done().message, 0u) << f.what << ": no \"Convert complete\"";
    std::vector<uint8_t> kept = read_file(out);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier") << f.what;
    EXPECT_EQ(OtherFiles(folder, {f.file}), std::vector<std::string>{}) << f.what;
  }
}

TEST(ConvertRuns, ClipsThatCannotBeReachedConvertNothing) {
  ClipSessionHarness w;
  ASSERT_TRUE(w.Load(media_path("pal/VIDEO_TS"), 0, 2));
  const std::string folder = scratch_dir("convert_unreachable");
  const std::string out = folder + "/none.mpg";
  ASSERT_TRUE(write_file(out, "earlier", 7));
  w.UseProfile("VideoCD Format", out);
  w.AddClip(100, 102);  // past the title's end
  const _CONVERT_OUTCOME o = w.Convert_();
  EXPECT_EQ(o.Result, CONVERT_FAILED);
  EXPECT_EQ(o.RangesSkipped, 1);
  // The engine's own word on the failed seek comes first.
  ASSERT_FALSE(w.boxes.empty());
  EXPECT_EQ(w.boxes.back(), "Nothing was converted: no clip could be reached.");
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
    ClipSessionHarness w;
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
  ClipSessionHarness w;
  ASSERT_TRUE(w.Load(media_path("pal/VIDEO_TS"), 0, 2));
  const std::string folder = scratch_dir("convert_pass_log_place");
  w.UseProfile("MPEG-1 Video Format", folder + "/p.mpg");
  w->Options->pass = 1;
  w.AddClip(0, 1);
  const std::vector<std::string> here = folder_names(fs::current_path().string());
  ASSERT_EQ(w.Convert_().Result, CONVERT_DONE);
  const std::string log = enc_pass_log_name(w->Options, 0);
  EXPECT_EQ(folder_names(folder), (std::vector<std::string>{log.substr(folder.size() + 1), "p.mpg"}));
  EXPECT_GT(fs::file_size(log), 0u);
  EXPECT_EQ(folder_names(fs::current_path().string()), here);
  // An output named like a pass log is refused.
  ClipSessionHarness again;
  ASSERT_TRUE(again.Load(media_path("pal/VIDEO_TS"), 0, 2));
  again.UseProfile("MPEG-1 Video Format", folder + "/stats-0.log");
  again->Options->pass_log_prefix = "stats";
  again->Options->out_format = av_guess_format("mpeg", nullptr, nullptr);
  again.AddClip(0, 1);
  ASSERT_TRUE(write_file(folder + "/stats-0.log", "x", 1));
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
    ClipSessionHarness w;
    ASSERT_TRUE(w.Load(set + "/VIDEO_TS", 0, 3, 0, {std::string(mount) + "/VIDEO_TS/VTS_01_1.VOB"}, 1));
    ASSERT_TRUE(aspi_image_set_unreadable(mount, vob_first + 700, 1));
    const std::string out = scratch_dir("convert_damaged") + "/damaged.mpg";
    w.UseProfile("VideoCD Format", out);
    w->Options->audio_disable = 1;
    w.AddClip(0, 9);
    const _CONVERT_OUTCOME o = w.Convert_();
    EXPECT_EQ(o.Result, CONVERT_DONE) << o.Text;
    EXPECT_EQ(o.DamageSkipped, 1) << "sectors";
    EXPECT_EQ(o.Text, "Convert complete; unreadable data skipped: 1 sectors");
    EXPECT_EQ(w.Done().text, o.Text);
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
