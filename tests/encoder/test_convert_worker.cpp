// The conversion on a worker thread, as the clip window runs it: every
// window message waits for the UI thread's answer, Stop comes from the UI
// thread, message boxes are shown there; and the codec log reaches the
// window's callback only while the codecs are opened.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <semaphore>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "encoder/headless_window.h"

using namespace sylvo_test;

namespace {

// Posts each message to the "UI thread" (the test's main thread) and waits
// on a semaphore the handler releases.
class WorkerWindow : public HeadlessWindow {
 public:
  void SendClipMessage(uint32_t message, intptr_t wparam, intptr_t lparam) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back({message, wparam, lparam, ""});
      ++outstanding_;
    }
    posted_.notify_one();
    ack_.acquire();
    std::lock_guard<std::mutex> lock(mutex_);
    --outstanding_;
  }
  int WorkerMessageBox(const char* text, unsigned, const char*) override {
    box_text_ = text;
    int32_t answer = 0;
    SendClipMessage(WM_CLIP_MESSAGEBOX, 0, reinterpret_cast<intptr_t>(&answer));
    return answer;
  }

  // The UI thread's loop: handles messages until the redraw that follows
  // the worker's end.
  void Serve(int32_t stop_at) {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      posted_.wait(lock, [&] { return !queue_.empty(); });
      ClipMessage m = queue_.front();
      queue_.pop_front();
      max_outstanding = std::max(max_outstanding, outstanding_);
      lock.unlock();
      if (m.message == WM_CLIP_FRAME || m.message == WM_CLIP_STATE) m.text = reinterpret_cast<const char*>(m.lparam);
      if (m.message == WM_CLIP_MESSAGEBOX) {
        boxes.push_back(box_text_);
        *reinterpret_cast<int32_t*>(m.lparam) = 1;
      }
      if (m.message == WM_CLIP_PROGRESS && stop_at > 0 && m.wparam >= stop_at) {
        // The Stop button.
        StopRequested = 1;
        src_cancel = 1;
      }
      messages.push_back(m);
      ack_.release();
      if (m.message == WM_CLIP_REDRAW) return;
    }
  }

  int max_outstanding = 0;

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<ClipMessage> queue_;
  int outstanding_ = 0;
  std::binary_semaphore ack_{0};
  std::string box_text_;
};

_CONVERT_OUTCOME RunOnWorker(WorkerWindow& w, int32_t stop_at) {
  _CONVERT_OUTCOME outcome;
  std::thread worker([&] { outcome = enc_run_conversion(&w); });
  // Wakes the loop once the worker has ended.
  std::thread waker([&] {
    worker.join();
    w.SendClipMessage(WM_CLIP_REDRAW, 0, 0);
  });
  w.Serve(stop_at);
  waker.join();
  return outcome;
}

TEST(ConvertWorker, MessagesAreAnsweredOneAtATimeAndStopComesFromTheUiThread) {
  WorkerWindow w;
  ASSERT_TRUE(w.Load(media_path("ntsc/VIDEO_TS"), 0, 3, 1));
  const std::string out = scratch_dir("convert_worker") + "/worker.mpg";
  w.UseProfile("VideoCD Format", out);
  w.AddClip(0, 4);
  const _CONVERT_OUTCOME o = RunOnWorker(w, 20);
  EXPECT_EQ(o.Result, CONVERT_STOPPED) << o.Text;
  EXPECT_EQ(w.max_outstanding, 1);
  // The frame in hand when Stop was seen ends the run.
  EXPECT_GE(o.FramesDone, 20);
  EXPECT_LE(o.FramesDone, 21);
  EXPECT_EQ(CountVideoFrames(out), o.FramesDone);
  EXPECT_EQ(DecodeErrors(out), "");
  bool done_state = false;
  for (const ClipMessage& m : w.messages) done_state |= m.message == WM_CLIP_STATE && m.text == "Convert complete";
  EXPECT_TRUE(done_state);
}

TEST(ConvertWorker, SetUpMessagesAreShownByTheUiThread) {
  WorkerWindow w;
  ASSERT_TRUE(w.Load(media_path("pal/VIDEO_TS"), 0, 2));
  w.UseProfile("VideoCD Format", scratch_dir("convert_worker_box") + "/box.mpg");
  w.Options->pass = 2;  // no statistics from a first pass
  w.AddClip(0, 1);
  const _CONVERT_OUTCOME o = RunOnWorker(w, 0);
  EXPECT_EQ(o.Result, CONVERT_FAILED);
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0], "Can't create log filename.");
}

std::mutex g_log_mutex;
std::string g_log;

void CaptureLog(void*, int, const char* format, va_list args) {
  char line[1024];
  std::vsnprintf(line, sizeof line, format, args);
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log += line;
}

TEST(ConvertWorker, TheCodecLogGoesToTheWindowWhileCodecsOpen) {
  HeadlessWindow w;
  ASSERT_TRUE(w.Load(media_path("pal/VIDEO_TS"), 0, 2));
  w.UseProfile("VideoCD Format", scratch_dir("convert_codec_log") + "/log.mpg");
  w.Options->audio_sample_rate = 12345;  // the audio encoder refuses it, and says so
  w.CodecLogCallback = CaptureLog;
  w.AddClip(0, 1);
  EXPECT_EQ(w.Convert_().Result, CONVERT_FAILED);
  {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    EXPECT_NE(g_log.find("12345"), std::string::npos) << g_log;
    g_log.clear();
  }
  av_log(nullptr, AV_LOG_ERROR, "after the conversion\n");
  std::lock_guard<std::mutex> lock(g_log_mutex);
  EXPECT_EQ(g_log, "") << "the library's own log is back";
}

}  // namespace
