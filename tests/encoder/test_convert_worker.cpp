// The conversion on the clip session's worker thread, as the clip window
// runs it: every window message waits for the UI thread's answer, Stop comes
// from the UI thread, message boxes are shown there; and the codec log
// reaches the window's callback during the conversion, the library's own
// log afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "support/clip_session_harness.h"

using namespace sylvo_test;

namespace {

TEST(ConvertWorker, MessagesAreAnsweredOneAtATimeAndStopComesFromTheUiThread) {
  ClipSessionHarness w;
  ASSERT_TRUE(w.Load(media_path("ntsc/VIDEO_TS"), 0, 3, 1));
  const std::string out = scratch_dir("convert_worker") + "/worker.mpg";
  w.UseProfile("VideoCD Format", out);
  w.AddClip(0, 4);
  // While a message is being handled the worker must be waiting: lingering
  // in the handler and then delivering whatever was posted meanwhile would
  // nest a second message here.
  const std::thread::id ui = std::this_thread::get_id();
  int depth = 0, max_depth = 0;
  bool off_thread = false;
  w.view().on_progress = [&](int32_t done) {
    off_thread = off_thread || std::this_thread::get_id() != ui;
    max_depth = std::max(max_depth, ++depth);
    if (done % 4 == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      QCoreApplication::sendPostedEvents(&w.session());
    }
    --depth;
  };
  w.stop_after = 20;
  const _CONVERT_OUTCOME o = w.ConvertOnWorker();
  EXPECT_EQ(o.Result, CONVERT_STOPPED) << o.Text;
  EXPECT_EQ(max_depth, 1);
  EXPECT_FALSE(off_thread);
  // The frame in hand when Stop was seen ends the run.
  EXPECT_GE(o.FramesDone, 20);
  EXPECT_LE(o.FramesDone, 21);
  EXPECT_EQ(CountVideoFrames(out), o.FramesDone);
  EXPECT_EQ(DecodeErrors(out), "");
  // A stop is never told as complete: about 20 frames of the clip's four seconds.
  EXPECT_EQ(w.Done().text, "Stopped at 00:00:00 of 00:00:04");
  EXPECT_EQ(w.messages.back().message, uint32_t(WM_CLIP_STATE));
  EXPECT_EQ(w.messages.back().wparam, 0);
}

TEST(ConvertWorker, SetUpMessagesAreShownByTheUiThread) {
  ClipSessionHarness w;
  ASSERT_TRUE(w.Load(media_path("pal/VIDEO_TS"), 0, 2));
  w.UseProfile("VideoCD Format", scratch_dir("convert_worker_box") + "/box.mpg");
  w->Options->pass = 2;  // no statistics from a first pass
  w.AddClip(0, 1);
  const _CONVERT_OUTCOME o = w.ConvertOnWorker();
  EXPECT_EQ(o.Result, CONVERT_FAILED);
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0], "Can't create log filename.");
  EXPECT_EQ(w.view().box_threads[0], std::this_thread::get_id());
}

TEST(ConvertWorker, TheCodecLogGoesToTheWindowWhileCodecsOpen) {
  ClipSessionHarness w;
  ASSERT_TRUE(w.Load(media_path("pal/VIDEO_TS"), 0, 2));
  w.UseProfile("VideoCD Format", scratch_dir("convert_codec_log") + "/log.mpg");
  w->Options->audio_sample_rate = 12345;  // the audio encoder refuses it, and says so
  w->CodecLogCallback = CodecLogCapture::Callback;
  w.AddClip(0, 1);
  EXPECT_EQ(w.Convert_().Result, CONVERT_FAILED);
  const std::string log = CodecLogCapture::Take();
  EXPECT_NE(log.find("12345"), std::string::npos) << log;
  av_log(nullptr, AV_LOG_ERROR, "after the conversion\n");
  EXPECT_EQ(CodecLogCapture::Take(), "") << "the library's own log is back";
}

}  // namespace
