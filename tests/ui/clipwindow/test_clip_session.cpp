// The clip session without a window, on items made by the item maker: it
// opens a source as the item maker opened it (the same files, duration and
// title), resolves the chosen streams, loads a title set without VOB files
// without a session, converts a plain file's "Convert All", and carries the
// loaded state that the worker's engine results change back to its view;
// the codec library's log of a whole conversion goes to the codec log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "encoder/profiles.h"
#include "host/hooks.h"
#include "support/clip_session_harness.h"
#include "ui/items/item_maker.h"
#include "ui/services/codec_log.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/version.h>
}

namespace fs = std::filesystem;
using namespace sylvo_test;

namespace {

class ClipSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSourceSettings(&source_template);
    InitConvertSettings(&convert_template);
    InitConvertSettingsExtras(&convert_template);
  }
  void TearDown() override { dec_close(); }
  std::unique_ptr<_VOB_INFO> Make(const std::string& path, const std::string& output) {
    auto item = MakeSourceItem(path, IsIfoFileName(path), &source_template, convert_template, nullptr);
    if (item) std::snprintf(item->EncOptions.output_file, sizeof item->EncOptions.output_file, "%s", output.c_str());
    return item;
  }

  std::string scratch = scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  EngineBoxRecorder recorder;
  std::vector<std::string>& engine_boxes = recorder.boxes;
  _SOURCE_SETTINGS source_template;
  _CONVERT_SETTINGS convert_template;
};

TEST_F(ClipSessionTest, OpensATitleSetAsTheItemMakerDidWithTheChosenStreams) {
  auto item = Make(media_path("ntsc/VIDEO_TS/VTS_01_0.IFO"), scratch + "/out.mpg");
  ASSERT_TRUE(item);
  // The French AC-3 track and the subtitle.
  item->SourceSettings.AudioTrack = 1;
  item->SourceSettings.SubtitleTrack = 1;
  RecordingView view;
  ClipSession session(item.get(), 64, 48, &view);
  ASSERT_TRUE(session.LoadTitle());
  ASSERT_TRUE(session.TitleLoaded);
  EXPECT_EQ(view.loaded_changes, std::vector<int32_t>{1});
  EXPECT_EQ(session.Source.Files, item->SourceSettings.Files);
  EXPECT_EQ(session.Source.Files.size(), 1u);
  EXPECT_EQ(session.Source.Duration, item->SourceSettings.Duration);
  // Sub-stream numbers: AC-3 0x81 and subpicture 0x20 of the VOB.
  EXPECT_EQ(session.Source.AudioStream, 1);
  EXPECT_EQ(session.Source.AudioFormat, 0);  // AC-3
  EXPECT_EQ(session.Source.SubpictureStream, 0);
  EXPECT_EQ(session.Source.SourceWidth, 720);
  EXPECT_EQ(session.Source.SourceHeight, 480);
  const _TITLE_INFO* title = session.Title();
  ASSERT_NE(title, nullptr);
  ASSERT_EQ(title->CellCount, item->Titles.Items[0].CellCount);
  EXPECT_EQ(session.Source.CurrentSector, title->Cells[0].FirstSector);
  // "Convert All" and one clip per cell.
  ASSERT_EQ(session.Clips().size(), size_t(1 + title->CellCount));
  EXPECT_STREQ(session.Clips()[0].Name, "Convert All");
  EXPECT_TRUE(session.Clips()[0].Checked);
  // The window asks for the first picture when the source has opened.
  EXPECT_EQ(session.PreviewEngineFrame(), ClipSession::PREVIEW_READY);
  EXPECT_TRUE(engine_boxes.empty());
}

TEST_F(ClipSessionTest, ATitleSetWithoutVobFilesLoadsItsClipsButNoSession) {
  const std::string folder = scratch + "/VIDEO_TS";
  fs::create_directories(folder);
  fs::copy_file(media_path("ntsc/VIDEO_TS/VTS_01_0.IFO"), folder + "/VTS_01_0.IFO");
  auto item = Make(folder + "/VTS_01_0.IFO", scratch + "/out.mpg");
  ASSERT_TRUE(item) << "an item is made without VOB files";
  EXPECT_TRUE(engine_boxes.empty());
  RecordingView view;
  ClipSession session(item.get(), 64, 48, &view);
  ASSERT_TRUE(session.LoadTitle());
  EXPECT_EQ(engine_boxes, std::vector<std::string>{"No corresponding vob file found."});
  EXPECT_FALSE(session.TitleLoaded);
  EXPECT_TRUE(session.Source.Files.empty());
  EXPECT_EQ(session.Clips().size(), size_t(1 + item->Titles.Items[0].CellCount));
  EXPECT_EQ(session.StartConversion(), ClipSession::START_NOT_IDLE);
  EXPECT_EQ(session.PreviewEngineFrame(), ClipSession::PREVIEW_NONE);
}

TEST_F(ClipSessionTest, APlainFileConvertsItsConvertAllClip) {
  const std::string out = scratch + "/plain.mpg";
  auto item = Make(media_path("plain/mpeg2_ps.mpg"), out);
  ASSERT_TRUE(item);
  item->SourceSettings.FrameRateIndex = 3;  // the file's 29.97, as the Video CD profile writes
  RecordingView view;
  ClipSession session(item.get(), 64, 48, &view);
  ASSERT_TRUE(session.LoadTitle());
  ASSERT_TRUE(session.TitleLoaded);
  EXPECT_TRUE(session.Source.IfoPath.empty());
  ASSERT_EQ(session.Clips().size(), 2u);  // "Convert All" and the file's one cell
  const _CONVERT_OUTCOME& o = session.ConvertNow();
  ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
  EXPECT_EQ(DecodeErrors(out), "");
  EXPECT_EQ(CountVideoFrames(out), o.FramesDone);
  EXPECT_EQ(Probe(out, "v:0", "stream=codec_name"), "mpeg1video");
  EXPECT_TRUE(view.boxes.empty()) << view.boxes[0];
}

TEST_F(ClipSessionTest, TheWorkersEngineResultsReachTheViewOnItsThread) {
  auto item = Make(media_path("pal/VIDEO_TS/VTS_01_0.IFO"), scratch + "/out.mpg");
  ASSERT_TRUE(item);
  // A clip that runs on past the title's data: the engine ends it and
  // closes its session on the worker.
  item->SavedClips = std::make_unique<_Array<_CLIP_INFO>>(16);
  _CLIP_INFO clip{};
  clip.StartTime = 2;
  clip.EndTime = 60;
  clip.Checked = 1;
  item->SavedClips->Add(clip);
  EnsureCoreApplication();
  RecordingView view;
  ClipSession session(item.get(), 64, 48, &view);
  view.session = &session;
  ASSERT_TRUE(session.LoadTitle());
  ASSERT_EQ(session.StartConversion(), ClipSession::START_OK);
  EXPECT_EQ(session.StartConversion(), ClipSession::START_NOT_IDLE) << "one worker at a time";
  while (session.WorkerRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_GT(session.LastOutcome().FramesDone, 0);
  EXPECT_EQ(view.loaded_changes, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(session.ShownTitleLoaded(), 0);
  EXPECT_FALSE(session.Idle());
  // The window opens the source again after such a conversion: at the
  // title's start, its first picture ready for the preview.
  ASSERT_TRUE(session.ReopenAfterConversion());
  EXPECT_TRUE(session.Idle());
  EXPECT_EQ(view.loaded_changes, (std::vector<int32_t>{1, 0, 1}));
  EXPECT_EQ(session.Source.CurrentSector, session.Title()->Cells[0].FirstSector);
  EXPECT_EQ(session.PreviewEngineFrame(), ClipSession::PREVIEW_READY);
  EXPECT_FALSE(session.ReopenAfterConversion()) << "nothing to do while the session is open";
  // Loading again opens a new session.
  ASSERT_TRUE(session.LoadTitle());
  EXPECT_TRUE(session.Idle());
  EXPECT_EQ(view.loaded_changes.back(), 1);
}

TEST_F(ClipSessionTest, WhileAWorkerConvertsEveryEngineCallIsRefused) {
  const std::string out = scratch + "/refused.mpg";
  auto item = Make(media_path("ntsc/VIDEO_TS/VTS_01_0.IFO"), out);
  ASSERT_TRUE(item);
  EnsureCoreApplication();
  RecordingView view;
  ClipSession session(item.get(), 64, 48, &view);
  view.session = &session;
  ASSERT_TRUE(session.LoadTitle());
  const size_t clips = session.Clips().size();
  const int32_t seeks = session.SeeksMade();
  // Everything a driver of the session could call while the worker waits
  // for the answer to its progress message (on the session's thread) and
  // from another thread; none of it may reach the engine or the driver's
  // state.
  std::vector<std::string> accepted;
  auto try_all = [&](const char* where) {
    auto note = [&](bool refused, const char* what) {
      if (!refused) accepted.push_back(std::string(where) + ": " + what);
    };
    note(!session.SeekToTime(1.0), "SeekToTime");
    note(session.TimeToSector(1.0) == -1, "TimeToSector");
    note(session.PreviewEngineFrame() == ClipSession::PREVIEW_NONE, "PreviewEngineFrame");
    note(!session.LoadTitle(), "LoadTitle");
    note(!session.ReopenAfterConversion(), "ReopenAfterConversion");
    note(session.StartConversion() == ClipSession::START_NOT_IDLE, "StartConversion");
    std::string error;
    note(!session.CreateClip(0, 1, &error), "CreateClip");
    note(!session.DeleteClip(1, &error), "DeleteClip");
    session.AddClip(_CLIP_INFO{});
    note(session.Clips().size() == clips, "AddClip");
  };
  bool asked = false;
  view.on_progress = [&](int32_t done) {
    if (done != 5) return;
    try_all("answering");
    std::thread other([&] { try_all("other thread"); });
    other.join();
    // The worker waits for this answer: StopAndJoin can only ask for the
    // stop here (waiting would never end).
    asked = !session.StopAndJoin();
  };
  ASSERT_EQ(session.StartConversion(), ClipSession::START_OK);
  while (session.WorkerRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_TRUE(asked);
  EXPECT_TRUE(accepted.empty()) << accepted.front();
  EXPECT_EQ(session.SeeksMade(), seeks);
  ASSERT_EQ(session.LastOutcome().Result, CONVERT_STOPPED) << session.LastOutcome().Text;
  const long frames = CountVideoFrames(out);
  EXPECT_GE(frames, 5);
  EXPECT_EQ(frames, session.LastOutcome().FramesDone);
  EXPECT_EQ(DecodeErrors(out), "");
  // Joined, the session is free again.
  EXPECT_TRUE(session.SeekToTime(1.0));
  EXPECT_EQ(session.SeeksMade(), seeks + 1);
  EXPECT_EQ(session.PreviewEngineFrame(), ClipSession::PREVIEW_READY);
}

TEST_F(ClipSessionTest, StopAndJoinEndsAndJoinsTheWorkerWheneverItIsCalled) {
  auto item = Make(media_path("ntsc/VIDEO_TS/VTS_01_0.IFO"), scratch + "/joined.mpg");
  ASSERT_TRUE(item);
  EnsureCoreApplication();
  RecordingView view;
  ClipSession session(item.get(), 64, 48, &view);
  ASSERT_TRUE(session.LoadTitle());
  EXPECT_TRUE(session.StopAndJoin()) << "nothing to join";
  // Called at once after the start and again after the join.
  ASSERT_EQ(session.StartConversion(), ClipSession::START_OK);
  EXPECT_TRUE(session.StopAndJoin());
  EXPECT_FALSE(session.WorkerRunning());
  EXPECT_EQ(session.LastOutcome().Result, CONVERT_STOPPED) << session.LastOutcome().Text;
  EXPECT_TRUE(session.StopAndJoin());
  // The worker's last message was answered before the join: the view saw
  // the start and the end.
  ASSERT_FALSE(view.messages.empty());
  EXPECT_EQ(view.messages.front().wparam, CLIP_STATE_STARTED);
  EXPECT_EQ(view.messages.back().message, uint32_t(WM_CLIP_STATE));
  EXPECT_EQ(view.messages.back().wparam, CLIP_STATE_ENDED);
  // The finished of the joined worker arrives late and changes nothing; a
  // new conversion runs normally.
  QCoreApplication::processEvents();
  ASSERT_EQ(session.StartConversion(), ClipSession::START_OK);
  while (session.WorkerRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_EQ(session.LastOutcome().Result, CONVERT_DONE) << session.LastOutcome().Text;
  EXPECT_GT(CountVideoFrames(scratch + "/joined.mpg"), 100);
  EXPECT_EQ(DecodeErrors(scratch + "/joined.mpg"), "");
}

// Everything written to the standard error stream while it lives.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() { Take(); }
  // Ends the capture and returns what was written.
  std::string Take() {
    if (file_ == nullptr) return text_;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::rewind(file_);
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file_)) > 0;) text_.append(chunk, n);
    std::fclose(file_);
    file_ = nullptr;
    return text_;
  }

 private:
  std::FILE* file_;
  int saved_ = -1;
  std::string text_;
};

// A logging context of the codec library's kind.
struct FakeCodecContext {
  const AVClass* av_class;
};
const AVClass kFakeEncoderClass = [] {
  AVClass c{};
  c.class_name = "fake-encoder";
  c.item_name = av_default_item_name;
  c.version = LIBAVUTIL_VERSION_INT;
  return c;
}();

// A session whose frame loop logs through the codec library on the worker,
// as an encoder does while it encodes.
class FrameLoggingSession : public ClipSession {
 public:
  using ClipSession::ClipSession;
  void ScaleFrame(const _FRAME_INFO& frame, int32_t width, int32_t height, _FRAME_INFO* preview) override {
    av_log(&context_, AV_LOG_WARNING, "preview frame %d\n", frames_++);
    ClipSession::ScaleFrame(frame, width, height, preview);
  }

 private:
  FakeCodecContext context_{&kFakeEncoderClass};
  int frames_ = 0;
};

TEST(ClipSessionCodecLog, TheLibrarysLogOfAWholeConversionGoesToTheCodecLogNotToStderr) {
  ClipSessionHarness w;
  w.make_session = [](_VOB_INFO* item, RecordingView* view) -> std::unique_ptr<ClipSession> {
    return std::make_unique<FrameLoggingSession>(item, 64, 48, view);
  };
  ASSERT_TRUE(w.Load(media_path("ntsc/VIDEO_TS"), 0, 3));
  const std::string out = scratch_dir("clip_codec_log") + "/log.mpg";
  w.UseProfile("VideoCD Format", out);
  w.AddClip(0, 4);
  const qsizetype first = CodecLogEntriesFrom(0).size();
  StderrCapture capture;
  const _CONVERT_OUTCOME o = w.ConvertOnWorker();
  const std::string err = capture.Take();
  ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
  EXPECT_EQ(err, "") << "the codec library wrote to stderr";

  const QStringList entries = CodecLogEntriesFrom(first);
  int setup_lines = 0;
  QStringList preview_entries;
  for (const QString& e : entries) {
    if (e.contains("] preview frame ")) preview_entries.append(e);
    // The encoder's set-up is logged at every level (its quantiser note is
    // a debug line).
    setup_lines += e.startsWith("[mpeg1video @ ") && e.contains("quant_bias");
  }
  int previews = 0;
  for (const ClipMessage& m : w.messages) previews += m.message == WM_CLIP_FRAME;
  EXPECT_GE(previews, 4);
  // One per picture while frames are encoded: counted in one entry, not
  // kept line by line.
  ASSERT_EQ(preview_entries.size(), 1) << entries.join("").toStdString();
  EXPECT_TRUE(
      preview_entries[0].endsWith(QString("] preview frame %1 (repeated %2 times with other numbers; the last shown)\n")
                                      .arg(previews - 1)
                                      .arg(previews)))
      << preview_entries[0].toStdString();
  EXPECT_EQ(setup_lines, 1) << entries.join("").toStdString();
  // The muxer's trace lines for every packet are not kept: the log of a
  // conversion grows with what the library would print, not with its length.
  EXPECT_LT(entries.size(), 40) << entries.join("").toStdString();

  // Afterwards the library's own log is back: to stderr, not the codec log.
  const qsizetype after = CodecLogEntriesFrom(0).size();
  StderrCapture again;
  av_log(nullptr, AV_LOG_ERROR, "after the conversion\n");
  EXPECT_EQ(again.Take(), "after the conversion\n");
  EXPECT_EQ(CodecLogEntriesFrom(after).size(), 0);

  EXPECT_EQ(CountVideoFrames(out), o.FramesDone);
  EXPECT_EQ(Probe(out, "v:0", "stream=codec_name"), "mpeg1video");
  EXPECT_EQ(DecodeErrors(out), "");
}

}  // namespace
