// The production clip session over a test title, without a window: a view
// that records every message and message box it is sent (and can press
// Stop), an item made the way the clip window's tests make theirs, and the
// reference-tool checks the conversion tests share. Header-only: the
// targets that include it link the windows' libraries, the support library
// does not.
#pragma once
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "encoder/clip_ranges.h"
#include "encoder/conversion_sink.h"
#include "encoder/options.h"
#include "encoder/profiles.h"
#include "engine/engine.h"
#include "host/hooks.h"
#include "support/session_helpers.h"
#include "support/testsupport.h"
#include "ui/clipwindow/clip_session.h"
#include "ui/items/vob_info.h"

namespace sylvo_test {

struct ClipMessage {
  uint32_t message;
  intptr_t wparam;   // WM_CLIP_PROGRESS: frames done; WM_CLIP_STATE: the state
  intptr_t lparam;   // WM_CLIP_PROGRESS: slider position; WM_CLIP_RANGE: total frames
  std::string text;  // WM_CLIP_FRAME and WM_CLIP_STATE texts
};

// A Qt application for the event loop that answers a worker (the widget
// tests make their own).
inline void EnsureCoreApplication() {
  static int argc = 1;
  static char name[] = "sylvo_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
}

// Records what a session tells its window; answers every box with OK, and
// yes/no questions with question_answers in turn, then question_answer.
class RecordingView : public ClipSessionView {
 public:
  void ClipFrame(const _FRAME_INFO& preview, const char* text) override {
    messages.push_back({WM_CLIP_FRAME, 0, 0, text});
    if (on_frame) on_frame(preview);
  }
  void ClipProgress(int32_t done, int32_t position) override {
    messages.push_back({WM_CLIP_PROGRESS, done, position, ""});
    if (on_progress) on_progress(done);
    if (stop_after > 0 && done >= stop_after && session != nullptr) session->RequestStop();
  }
  void ClipRange(int32_t total) override { messages.push_back({WM_CLIP_RANGE, 0, total, ""}); }
  void ClipState(_CLIP_STATE state, const char* text) override { messages.push_back({WM_CLIP_STATE, state, 0, text}); }
  int ClipMessageBox(const char* text, const char*, unsigned type) override {
    boxes.push_back(text);
    box_threads.push_back(std::this_thread::get_id());
    if ((type & 0x0F) != MB_YESNO) return IDOK;
    if (question_answers.empty()) return question_answer;
    const int answer = question_answers.front();
    question_answers.erase(question_answers.begin());
    return answer;
  }
  void TitleLoadedChanged(int32_t loaded) override { loaded_changes.push_back(loaded); }

  ClipSession* session = nullptr;
  std::vector<ClipMessage> messages;
  std::vector<std::string> boxes;
  std::vector<std::thread::id> box_threads;  // where each box was shown
  std::vector<int32_t> loaded_changes;
  int32_t stop_after = 0;                                    // frames after which Stop is pressed
  int question_answer = IDYES;                               // the answer to a yes/no question
  std::vector<int> question_answers;                         // answers to the first questions, in order
  std::function<void(int32_t done)> on_progress;             // runs as each progress message is handled
  std::function<void(const _FRAME_INFO& preview)> on_frame;  // runs as each preview frame is handled
};

class ClipSessionHarness {
  RecordingView view_;

 public:
  ClipSessionHarness() : item_(std::make_unique<_VOB_INFO>()) {
    InitSourceSettings(&item_->SourceSettings);
    InitConvertSettings(&item_->ConvertSettings);
    item_->ConvertSettings.PreviewInterval = 25;
    opt_set_defaults(&item_->EncOptions);
  }
  ~ClipSessionHarness() {
    session_.reset();
    dec_close();
    src_cancel = 0;
  }

  // Loads title `title` of a title set folder (its VIDEO_TS) with the output
  // rate index and audio slot, as a clip window loads its item (a small
  // preview keeps the tests fast). Files given instead of the VOB files
  // beside the IFO (a drive's paths) are opened as the window's Open menu
  // opens a file over the loaded title list.
  bool Load(const std::string& video_ts, int32_t title, int32_t fps_index, int32_t audio_track = 0,
            std::vector<std::string> files = {}, int32_t drive_access = 1) {
    item_->Kind = VOB_KIND_TITLE_SET;
    item_->SourcePath = video_ts + "/VTS_01_0.IFO";
    return LoadItem(title, fps_index, audio_track, std::move(files), drive_access);
  }

  // Loads a plain MPEG file.
  bool LoadPlainFile(const std::string& path, int32_t fps_index, int32_t audio_track = 0) {
    item_->Kind = VOB_KIND_PLAIN_FILE;
    item_->SourcePath = path;
    return LoadItem(0, fps_index, audio_track, {}, 1);
  }

  // Applies a profile as the main window does for a new item (a 720x480
  // frame first) and names the output.
  void UseProfile(const char* name, const std::string& output) {
    _ENC_OPTIONS& options = item_->EncOptions;
    opt_set_defaults(&options);
    options.frame_width = 720;
    options.frame_height = 480;
    opt_apply_profile(FindOutputProfile(name), &options);
    std::snprintf(options.output_file, sizeof options.output_file, "%s", output.c_str());
  }

  // Replaces the title's clips by the ones added here.
  void AddClip(uint32_t start, uint32_t end, bool checked = true) {
    if (!own_clips_) {
      own_clips_ = true;
      for (int i = static_cast<int>(session_->Clips().size()) - 1; i >= 0; --i) session_->SetChecked(i, false);
    }
    _CLIP_INFO c{};
    c.StartTime = start;
    c.EndTime = end;
    c.Checked = checked ? 1 : 0;
    std::snprintf(c.Name, sizeof c.Name, "%u - %u", start, end);
    session_->AddClip(c);
  }

  // Converts on this thread, as the worker would.
  _CONVERT_OUTCOME Convert_() { return session_->ConvertNow(); }

  // Converts on the session's worker while this thread runs the event loop
  // and answers the worker's messages, as the clip window's thread does.
  _CONVERT_OUTCOME ConvertOnWorker() {
    EnsureCoreApplication();
    if (session_->StartConversion() != ClipSession::START_OK) return {};
    while (session_->WorkerRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return session_->LastOutcome();
  }

  // The message of the conversion's end (WM_CLIP_STATE 1); empty when none.
  ClipMessage Done() const {
    for (const ClipMessage& m : view_.messages)
      if (m.message == WM_CLIP_STATE && m.wparam == 1) return m;
    return {};
  }
  // The driver's messages: everything between the worker's "started" and
  // "ended" states.
  std::vector<ClipMessage> DriverMessages() const {
    std::vector<ClipMessage> driver;
    for (const ClipMessage& m : view_.messages)
      if (m.message != WM_CLIP_STATE || m.wparam == 1) driver.push_back(m);
    return driver;
  }

  ClipSession* operator->() { return session_.get(); }
  ClipSession& session() { return *session_; }
  _VOB_INFO& item() { return *item_; }
  RecordingView& view() { return view_; }

  std::vector<ClipMessage>& messages = view_.messages;
  std::vector<std::string>& boxes = view_.boxes;
  int32_t& stop_after = view_.stop_after;
  int32_t decode_mode = DEC_MODE_AV;  // the engine mode the title is opened in
  // The preview size (small keeps the tests fast; the clip window's is 448 x 368).
  int32_t preview_width = 64, preview_height = 48;
  // Makes the session (null: a plain ClipSession of the preview size);
  // a test may observe the driver's calls through a subclass.
  std::function<std::unique_ptr<ClipSession>(_VOB_INFO*, RecordingView*)> make_session;

 private:
  bool LoadItem(int32_t title, int32_t fps_index, int32_t audio_track, std::vector<std::string> files,
                int32_t drive_access) {
    _SOURCE_SETTINGS& s = item_->SourceSettings;
    s.TitleIndex = title;
    s.FrameRateIndex = fps_index;
    s.AudioTrack = audio_track;
    s.DriveAccess = drive_access;
    session_.reset();
    session_ = make_session ? make_session(item_.get(), &view_)
                            : std::make_unique<ClipSession>(item_.get(), preview_width, preview_height, &view_);
    session_->DecodeMode = decode_mode;
    view_.session = session_.get();
    own_clips_ = false;
    if (!session_->LoadTitle()) return false;
    if (!files.empty()) session_->OpenSource(1, files);
    return session_->TitleLoaded != 0;
  }

  std::unique_ptr<_VOB_INFO> item_;
  std::unique_ptr<ClipSession> session_;
  bool own_clips_ = false;
};

// What the codec library logs through a session's CodecLogCallback, kept
// for the test to read (written on whichever thread converts).
class CodecLogCapture {
 public:
  static void Callback(void*, int, const char* format, va_list args) {
    char line[2048];
    std::vsnprintf(line, sizeof line, format, args);
    std::lock_guard<std::mutex> lock(Mutex());
    Text() += line;
  }
  // The text logged so far; the capture starts empty again.
  static std::string Take() {
    std::lock_guard<std::mutex> lock(Mutex());
    std::string text;
    text.swap(Text());
    return text;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::string& Text() {
    static std::string text;
    return text;
  }
};

// --- Checking files with the reference tools ---

// One ffprobe entry ("stream=width") of the selected stream ("v:0"), or of
// the format when stream is empty.
inline std::string Probe(const std::string& file, const std::string& stream, const std::string& entry) {
  std::string cmd = "ffprobe -v error ";
  if (!stream.empty()) cmd += "-select_streams " + stream + " ";
  cmd += "-show_entries " + entry + " -of default=nw=1:nk=1 " + shell_quote(file);
  std::string out = capture_command(cmd);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  const size_t nl = out.find('\n');
  return nl == std::string::npos ? out : out.substr(0, nl);
}

inline long CountVideoFrames(const std::string& file) {
  const std::string n = capture_command(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=nb_read_frames -of csv=p=0 " +
      shell_quote(file));
  return std::strtol(n.c_str(), nullptr, 10);
}

// ffmpeg decodes the whole file without a single error message.
inline std::string DecodeErrors(const std::string& file) {
  int status = 0;
  std::string out =
      capture_command("ffmpeg -nostdin -v error -xerror -i " + shell_quote(file) + " -f null - 2>&1", &status);
  if (status != 0 && out.empty()) out = "ffmpeg failed with status " + std::to_string(status);
  return out;
}

// Seconds of audio ffmpeg decodes from the file's first audio stream.
inline double DecodedAudioSeconds(const std::string& file) {
  const std::string n = capture_command("ffmpeg -nostdin -v error -i " + shell_quote(file) +
                                        " -map 0:a:0 -ac 2 -ar 44100 -f s16le - | wc -c");
  return std::strtod(n.c_str(), nullptr) / 4.0 / 44100.0;
}

}  // namespace sylvo_test
