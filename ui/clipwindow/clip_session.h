// The clip window's work without its widgets: one source item loaded into
// the engine, seeking and the preview picture, the clip list, and the
// conversion worker with its message handshake. The clip window is a view
// over it; the tests and the batch run the same object.
//
// Threads: the session lives on the thread that made it (the UI thread) and
// owns the engine there. While a conversion runs, the worker owns the engine
// and reaches the session only through the ConversionSink calls: each
// window message is posted to the session as an event numbered like the
// message and the worker waits on a semaphore until the view has handled
// it; a change of the loaded state is posted without an answer. Whatever
// drives the session (the window, the batch, a test), every call that
// touches the engine or the state the driver uses is refused while a
// conversion runs, on another thread, or from inside another engine call
// (which lets the event loop run).
#pragma once
#include <QEvent>
#include <QObject>
#include <atomic>
#include <cstdint>
#include <semaphore>
#include <string>
#include <vector>

#include "encoder/conversion_sink.h"
#include "engine/engine.h"
#include "ui/clipwindow/clip_list.h"
#include "ui/clipwindow/preview_scaler.h"

class QThread;
struct _VOB_INFO;
struct _TITLE_INFO;

// The Convert button's caption whenever no conversion runs (before the
// first and after every one).
inline constexpr char kConvertBtnCaption[] = "Convert !";

// A window message posted by the worker: its event type is the message's
// value (WM_CLIP_FRAME ... WM_CLIP_MESSAGEBOX); texts and frames behind the
// parameters stay valid until it has been handled.
class ClipMessageEvent : public QEvent {
 public:
  ClipMessageEvent(uint32_t message, intptr_t wparam, intptr_t lparam)
      : QEvent(static_cast<QEvent::Type>(message)), wparam(wparam), lparam(lparam) {}
  intptr_t wparam, lparam;
};

// What the session tells its window, always on the session's thread. A
// worker message is answered when its call returns.
class ClipSessionView {
 public:
  virtual ~ClipSessionView() = default;
  // WM_CLIP_FRAME: a converted frame's preview planes (the preview size) and
  // the status text.
  virtual void ClipFrame(const _FRAME_INFO& preview, const char* text) = 0;
  // WM_CLIP_PROGRESS: frames done and the slider position 0..500.
  virtual void ClipProgress(int32_t frames_done, int32_t slider_position) = 0;
  // WM_CLIP_RANGE: the frames the conversion will write.
  virtual void ClipRange(int32_t total_frames) = 0;
  // WM_CLIP_STATE: started and ended (text: the button's caption), done
  // (text: how it ended).
  virtual void ClipState(_CLIP_STATE state, const char* text) = 0;
  // WM_CLIP_REDRAW: draw the engine's picture again.
  virtual void ClipRedraw() {}
  // WM_CLIP_MESSAGEBOX, and every box of a conversion run on this thread:
  // shows the box and returns the button pressed.
  virtual int ClipMessageBox(const char* text, const char* caption, unsigned type) = 0;
  // The loaded state the controls should show changed (an engine result).
  virtual void TitleLoadedChanged(int32_t loaded) = 0;
  // The worker has ended and been joined.
  virtual void ConversionEnded() {}
};

class ClipSession : public QObject, public ConversionSink {
 public:
  // The session works on copies of the item's settings; from here on the
  // copy's FrameWidth x FrameHeight is the preview size.
  ClipSession(_VOB_INFO* item, int32_t preview_width, int32_t preview_height, ClipSessionView* view = nullptr);
  // Stops and joins a running worker (its messages are answered meanwhile),
  // then gives the clips back to the item.
  ~ClipSession() override;
  ClipSession(const ClipSession&) = delete;
  ClipSession& operator=(const ClipSession&) = delete;

  // The view that receives the messages (null: answered with no effect and
  // message boxes with OK).
  void SetView(ClipSessionView* view) { view_ = view; }

  // --- Loading (session thread) ---

  // Opens the item's source into the engine again (title list, VOB files,
  // decode session) and restores the item's saved clips or builds the
  // title's. False when the source could not be read: the engine has said
  // why and nothing else is done. A title set without VOB files is told
  // "No corresponding vob file found." and loads without a session. A stop
  // asked for during the load (RequestStop: the window was closed) ends it
  // after the engine call in hand: the session is closed again, no clips
  // are made, StopRequested stays set and the result is false.
  bool LoadTitle();
  // LoadTitle runs (the engine lets the event loop run during it).
  bool Loading() const { return loading_; }
  // Builds the engine's file list and opens the decode session: mode 0 the
  // VOB files beside IfoPath, mode 1 the names given. Shows the first picture
  // through the preview.
  void OpenSource(int32_t mode, const std::vector<std::string>& names);
  // Scans a plain file into the title list and opens it (the clip list
  // stays). False when the scan failed.
  bool OpenPlainFile(const std::string& path);
  _VOB_INFO* Item() const { return item_; }
  // The loaded title in the engine's list; null when there is none.
  const _TITLE_INFO* Title() const;
  // No conversion runs and the engine holds this session's title.
  bool Idle() const { return !Converting() && TitleLoaded != 0; }
  // A conversion runs: on the worker, or ConvertNow on this thread.
  bool Converting() const { return worker_ != nullptr || converting_here_; }
  // The clip list was built or restored (it goes back to the item).
  bool ClipsLoaded() const { return clips_loaded_; }
  // The engine mode sources are opened in: pictures and PCM for the clip
  // window; the driver also converts picture-only and PCM-only sessions.
  int32_t DecodeMode = DEC_MODE_AV;

  // --- Times, sectors, preview ---

  // The sector of a title time (-1 past the end, before a load or while a
  // conversion runs); the current sector follows it.
  int32_t TimeToSector(double seconds);
  // Seeks the engine to a title time and scales its picture into the
  // preview; false when the time lies in no cell or the engine is not free.
  bool SeekToTime(double seconds);
  // The engine seeks SeekToTime has made.
  int32_t SeeksMade() const { return seeks_made_; }
  enum PreviewResult { PREVIEW_NONE, PREVIEW_READY, PREVIEW_NO_SIZE };
  // Scales the engine's oldest queued picture into the preview planes.
  // PREVIEW_NO_SIZE when the preview size is zero (the caller says so);
  // PREVIEW_NONE when there is none or the engine is not free.
  PreviewResult PreviewEngineFrame();
  // The last preview picture scaled here (null planes before the first).
  const _FRAME_INFO& PreviewFrame() const { return preview_; }
  bool HasPreview() const { return preview_.Y != nullptr; }

  // --- Clips (session thread; changes are refused while a conversion runs) ---

  const ClipList& Clips() const { return clips_; }
  // Makes a clip from two times and appends it; false with the message to
  // show when refused.
  bool CreateClip(uint32_t start, uint32_t end, std::string* error);
  // Deletes a clip; false with the message to show when refused (line 0).
  bool DeleteClip(int row, std::string* error);
  void SetChecked(int row, bool checked);
  bool AnyClipChecked() const;
  // Checks the "Convert All" clip (when no clip is chosen).
  void CheckConvertAll();
  // Adds a clip as it stands (its sectors are worked out again when the
  // conversion gathers the clips; a clip whose sectors are a cell's first
  // and a cell's last sector is taken as those whole cells).
  void AddClip(const _CLIP_INFO& clip);
  // Gives the clip list to the item (made when it has none).
  void SaveClips();

  // --- Conversion ---

  enum StartResult { START_OK, START_NOT_IDLE, START_NO_PREVIEW_SIZE };
  // Clears the stop flags and starts the worker on the checked clips
  // (START_NOT_IDLE while a conversion, a load or a seek runs).
  StartResult StartConversion();
  // Converts on the calling thread (the session's): the worker's body with
  // its messages handled directly; returns how it ended.
  const _CONVERT_OUTCOME& ConvertNow();
  // The Stop button: the worker ends after the frame in hand and the
  // source ends its data at once; during a load, the load ends.
  void RequestStop();
  // Stops a running worker and waits, its messages answered meanwhile (by
  // the view, when one is set), until it has ended and been joined. Safe at
  // any time: without a worker it does nothing; off the session's thread it
  // does nothing and returns false; inside the answer to one of the
  // worker's messages (the worker waits for that answer) it only asks for
  // the stop and returns false. True when no worker is left.
  bool StopAndJoin();
  bool WorkerRunning() const { return worker_ != nullptr; }
  // A conversion that ran to the end of the title's data leaves the engine
  // closed; this opens the source again at the title's start (and has the
  // view draw it), so that the window can go on. False when nothing was
  // reopened (a worker runs, the session is open, or the open failed).
  bool ReopenAfterConversion();
  bool ConversionStarted() const { return conversion_started_; }
  // How the last conversion ended. Written on the session's thread only,
  // once the worker has been joined: while one runs this is the previous
  // conversion's outcome.
  const _CONVERT_OUTCOME& LastOutcome() const { return outcome_; }
  // A window that was to convert at once ends without a conversion: the
  // outcome says why (stopped during the load, the title not loaded, or
  // nothing started).
  void EndWithoutConversion();
  // The loaded state last told to the view.
  int32_t ShownTitleLoaded() const { return shown_title_loaded_; }
  // Unattended (a batch): the boxes the engine and the driver would have
  // shown since the title's load began, in order (none is shown; the
  // outcome's text carries them).
  const std::vector<std::string>& UnshownBoxes() const { return unshown_boxes_; }

  // --- ConversionSink (called by the conversion driver) ---
  void GatherCheckedClips(std::vector<ClipRange>* ranges) override;
  void SetTitleLoaded(int32_t result) override;
  int32_t ReopenSession() override;
  void ScaleFrame(const _FRAME_INFO& frame, int32_t width, int32_t height, _FRAME_INFO* preview) override;
  int WorkerMessageBox(const char* text, unsigned type, const char* caption) override;
  void SendClipMessage(uint32_t message, intptr_t wparam, intptr_t lparam) override;

 protected:
  bool event(QEvent* e) override;

 private:
  bool OnSessionThread() const;
  // The engine may be used now: on the session's thread, no conversion
  // runs and no other engine call is under way.
  bool EngineFree() const { return OnSessionThread() && !Converting() && engine_calls_ == 0; }
  // Marks an engine call under way for its scope.
  class EngineCall;
  void OpenSourceFiles(int32_t mode, const std::vector<std::string>& names);
  // Closes the engine's session when one is open (on the engine's thread).
  void CloseEngineSession();
  void Redraw();
  void ClearStopFlags();
  // The worker's body: hooks, state messages, the driver; the outcome goes
  // to *outcome.
  void RunConversion(_CONVERT_OUTCOME* outcome);
  // The worker of run `run` has finished: joins it (a finished of an
  // earlier worker is ignored).
  void WorkerFinished(uint64_t run);
  void JoinWorker();
  void HandleClipMessage(uint32_t message, intptr_t wparam, intptr_t lparam);
  void ShowTitleLoaded(int32_t loaded);
  int Box(const char* text, const char* caption, unsigned type);

  _VOB_INFO* item_;
  ClipSessionView* view_;
  ClipList clips_;
  bool clips_loaded_ = false;
  PreviewScaler scaler_{&Convert, &Source, &Options};
  std::vector<uint8_t> preview_planes_[3];
  _FRAME_INFO preview_{};
  QThread* worker_ = nullptr;     // the conversion worker, null when none runs
  uint64_t worker_run_ = 0;       // counts the workers started; names the running one
  bool converting_here_ = false;  // ConvertNow runs the driver on this thread
  int32_t engine_calls_ = 0;      // engine calls under way on this thread (nested by the event loop)
  bool loading_ = false;          // LoadTitle runs
  int32_t answering_ = 0;         // worker messages being answered (the worker waits)
  bool conversion_started_ = false;
  _CONVERT_OUTCOME outcome_;         // session thread only
  _CONVERT_OUTCOME worker_outcome_;  // the worker's, read after the join
  int32_t seeks_made_ = 0;
  int32_t shown_title_loaded_ = 0;               // what the view shows (session thread)
  std::atomic<int32_t> worker_title_loaded_{0};  // the last state the worker posted
  std::binary_semaphore ack_{0};                 // the answer to every worker message
  // The worker's message box request.
  std::string box_text_, box_caption_;
  unsigned box_type_ = 0;
  std::vector<std::string> unshown_boxes_;  // see UnshownBoxes (session thread, or the worker while it runs)
};
