#include "ui/clipwindow/clip_session.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <string>
#include <utility>

#include "encoder/clip_ranges.h"
#include "engine/engine.h"
#include "host/hooks.h"
#include "ui/items/source_open.h"
#include "ui/items/vob_info.h"
#include "ui/services/codec_log.h"

namespace {

// The worker's change of the loaded state, shown by the session's thread
// (not answered).
const QEvent::Type kTitleStateEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// The session whose conversion has the message-box hook.
std::atomic<ClipSession*> g_hook_session{nullptr};

// The engine's words for damage (unreadable data, reading that ended on it):
// the conversion's outcome says how much it skipped and where the data
// ended, so a box on top of it would only hold the worker (and a batch).
bool ReportedByOutcome(const char* text) {
  const std::string shown = text ? text : "";  // (may be the language text's own buffer)
  return shown == EngineErrorText(5) || shown == EngineErrorText(14);
}

int WorkerMessageBoxHook(void* owner, const char* text, const char* caption, unsigned type) {
  if (ClipSession* session = g_hook_session.load()) {
    if (ReportedByOutcome(text)) return IDOK;
    return session->WorkerMessageBox(text, type, caption);
  }
  const EngineHost* host = EngineGetHost();
  if (host != nullptr && host->message_box != nullptr) return host->message_box(owner, text, caption, type);
  return IDOK;
}

const char* TextOf(intptr_t lparam) { return lparam != 0 ? reinterpret_cast<const char*>(lparam) : ""; }

// Adds to an outcome's text what the boxes nobody saw said and it does not
// say already, so that a batch's summary still tells it.
void AddUnshown(const std::vector<std::string>& boxes, _CONVERT_OUTCOME* outcome) {
  for (std::string text : boxes) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '.')) text.pop_back();
    if (text.empty() || outcome->Text.find(text) != std::string::npos) continue;
    while (!outcome->Text.empty() && (outcome->Text.back() == '\n' || outcome->Text.back() == '.'))
      outcome->Text.pop_back();
    outcome->Text += (outcome->Text.empty() ? "" : "; ") + text;
  }
}

}  // namespace

class ClipSession::EngineCall {
 public:
  explicit EngineCall(ClipSession* session) : session_(session) { ++session_->engine_calls_; }
  ~EngineCall() { --session_->engine_calls_; }
  EngineCall(const EngineCall&) = delete;
  EngineCall& operator=(const EngineCall&) = delete;

 private:
  ClipSession* session_;
};

ClipSession::ClipSession(_VOB_INFO* item, int32_t preview_width, int32_t preview_height, ClipSessionView* view)
    : item_(item), view_(view) {
  StopRequested = 0;
  // Copies of the item's settings: the session writes back only its clips.
  Source = item_->SourceSettings;
  Convert = item_->ConvertSettings;
  Options = &item_->EncOptions;
  // The codec library's log goes to the codec log: the set-up in full, the
  // encoding's messages as a bounded tail.
  ConversionSink::CodecLogCallback = ::CodecLogCallback;
  ConversionSink::CodecLogFramesCallback = ::CodecLogFramesCallback;
  ConversionSink::SavedLogCallback = ::SavedLogCallback;
  Convert.FrameWidth = preview_width;
  Convert.FrameHeight = preview_height;
}

ClipSession::~ClipSession() {
  // The view may be gone already: the worker's last messages are answered
  // without it.
  view_ = nullptr;
  StopAndJoin();
  // The clips go back to the item however the window closed; a session
  // whose title never loaded has no clips and leaves the saved ones alone.
  if (clips_loaded_) SaveClips();
}

bool ClipSession::StopAndJoin() {
  // worker_ is the session thread's: another thread cannot even look.
  if (!OnSessionThread()) return false;
  if (worker_ == nullptr) return true;
  RequestStop();
  // The worker waits for the answer being given: it cannot end before this
  // call returns.
  if (answering_ > 0) return false;
  // Its messages are answered until its finished arrives (WorkerFinished
  // joins it); the user's input waits meanwhile.
  const uint64_t run = worker_run_;
  while (worker_ != nullptr && worker_run_ == run)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
  return worker_ == nullptr;
}

void ClipSession::WorkerFinished(uint64_t run) {
  // A late finished of a worker already joined (or of an earlier one).
  if (worker_ == nullptr || run != worker_run_) return;
  JoinWorker();
  if (view_ != nullptr) view_->ConversionEnded();
}

void ClipSession::JoinWorker() {
  QThread* worker = std::exchange(worker_, nullptr);
  worker->wait();
  delete worker;
  // The worker has been joined: its outcome is the session's now.
  outcome_ = std::move(worker_outcome_);
  worker_outcome_ = _CONVERT_OUTCOME{};
}

bool ClipSession::OnSessionThread() const { return QThread::currentThread() == thread(); }

const _TITLE_INFO* ClipSession::Title() const {
  const int32_t index = Source.TitleIndex;
  return index >= 0 && index < src_titles.Count && src_titles.Items != nullptr ? &src_titles.Items[index] : nullptr;
}

int ClipSession::Box(const char* text, const char* caption, unsigned type) {
  if (view_ != nullptr) return view_->ClipMessageBox(text, caption, type);
  const EngineHost* host = EngineGetHost();
  if (host != nullptr && host->message_box != nullptr) return host->message_box(nullptr, text, caption, type);
  return IDOK;
}

void ClipSession::Redraw() {
  if (view_ != nullptr) view_->ClipRedraw();
}

// --- Loading --------------------------------------------------------------------

bool ClipSession::LoadTitle() {
  if (!EngineFree()) return false;
  const std::string path = item_->SourcePath;
  StopRequested = 0;
  unshown_boxes_.clear();
  // Unattended, what the engine says while the source is read is kept for
  // the outcome instead of being shown.
  struct HookWhileUnattended {
    ClipSession* session;
    bool set;
    explicit HookWhileUnattended(ClipSession* s) : session(s), set(s->Unattended && MessageBoxHook == nullptr) {
      if (!set) return;
      g_hook_session = session;
      MessageBoxHook = WorkerMessageBoxHook;
    }
    ~HookWhileUnattended() {
      if (!set) return;
      MessageBoxHook = nullptr;
      g_hook_session = nullptr;
    }
  } hook(this);
  {
    EngineCall call(this);
    loading_ = true;
    CloseEngineSession();
    const bool is_ifo = item_->Kind != VOB_KIND_PLAIN_FILE;
    const bool listed = ReadSourceTitles(path, is_ifo, &Source);
    if (listed && StopRequested.load() == 0) {
      if (is_ifo) OpenSourceFiles(0, {});
      else OpenSourceFiles(1, {path});
    }
    loading_ = false;
    if (StopRequested.load() != 0) {
      // Stopped during the load (the window was closed): what was opened is
      // closed again and nothing more is done; the source reads on for the
      // next load.
      if (TitleLoaded) dec_close();
      SetTitleLoaded(0);
      src_cancel = 0;
      return false;
    }
    if (!listed) return false;
  }
  Redraw();
  if (item_->SavedClips && item_->SavedClips->count > 0)
    clips_.assign(item_->SavedClips->items, item_->SavedClips->items + item_->SavedClips->count);
  else clips_ = BuildTitleClips(Title(), Source.Duration, [this](double t) { return TimeToSector(t); });
  clips_loaded_ = true;
  // A title whose length the source does not tell still gets a time line.
  // The engine's title list takes the length too, so that times on that line
  // find their sectors.
  if (TitleLoaded && Source.Duration == 0) {
    Source.Duration = 6.0;
    if (Title() != nullptr && Title()->CellCount > 0) src_titles.Items[Source.TitleIndex].Cells[0].Duration = 6.0;
  }
  return true;
}

void ClipSession::OpenSource(int32_t mode, const std::vector<std::string>& names) {
  if (!EngineFree()) return;
  {
    EngineCall call(this);
    OpenSourceFiles(mode, names);
  }
  Redraw();
}

void ClipSession::CloseEngineSession() {
  if (!TitleLoaded) return;
  dec_close();
  SetTitleLoaded(0);
}

void ClipSession::OpenSourceFiles(int32_t mode, const std::vector<std::string>& names) {
  const std::vector<std::string> files = mode == 1 ? names : SourceFiles(Source.IfoPath, true, Source);
  if (files.empty() && mode != 1) {
    SetSourceFiles(&Source, {});
    EngineErrorBox("No corresponding vob file found.");
    return;
  }
  SetTitleLoaded(OpenSourceSession(files, &Source, DecodeMode).loaded);
  if (const _TITLE_INFO* title = Title()) {
    Source.Duration = title->Duration;
    if (title->CellCount > 0) CurrentSector = Source.CurrentSector = title->Cells[0].FirstSector;
  }
  PreviewReady = TitleLoaded;
}

bool ClipSession::OpenPlainFile(const std::string& path) {
  if (!EngineFree()) return false;
  {
    EngineCall call(this);
    CloseEngineSession();
    if (!ReadSourceTitles(path, false, &Source)) return false;
    OpenSourceFiles(1, {path});
  }
  Redraw();
  return true;
}

// --- Loaded state ---------------------------------------------------------------

void ClipSession::SetTitleLoaded(int32_t result) {
  TitleLoaded = result;
  if (!OnSessionThread()) {
    // The worker: the driver reads TitleLoaded; the view learns of a change
    // on the session's thread.
    if (worker_title_loaded_.exchange(result) != result)
      QCoreApplication::postEvent(this, new ClipMessageEvent(kTitleStateEvent, result, 0));
    return;
  }
  worker_title_loaded_ = result;
  ShowTitleLoaded(result);
}

void ClipSession::ShowTitleLoaded(int32_t loaded) {
  if (loaded == shown_title_loaded_) return;
  shown_title_loaded_ = loaded;
  if (view_ != nullptr) view_->TitleLoadedChanged(loaded);
}

// --- Times, sectors, preview ----------------------------------------------------

int32_t ClipSession::TimeToSector(double seconds) {
  // The driver owns CurrentSector and TitleLoaded while a conversion runs:
  // neither is read from another thread or during one.
  if (!OnSessionThread() || Converting() || !TitleLoaded) return -1;
  const int32_t sector = TitleTimeToSector(Title(), Source.Duration, seconds);
  if (sector != -1) CurrentSector = sector;
  return sector;
}

bool ClipSession::SeekToTime(double seconds) {
  if (!EngineFree()) return false;
  const int32_t sector = TitleTimeToSector(Title(), Source.Duration, seconds);
  if (sector == -1) return false;
  CurrentSector = Source.CurrentSector = sector;
  ++seeks_made_;
  {
    EngineCall call(this);
    dec_seek(sector);
  }
  if (TitleLoaded) Redraw();
  return true;
}

ClipSession::PreviewResult ClipSession::PreviewEngineFrame() {
  // While a conversion runs the engine is its alone; inside another engine
  // call (a paint while a seek decodes) it is that call's.
  if (!EngineFree() || !TitleLoaded || dec_get_mode() == DEC_MODE_AUDIO) return PREVIEW_NONE;
  _FRAME_INFO frame{};
  int32_t w = 0, h = 0;
  if (!dec_get_last_frame(&frame, &w, &h)) return PREVIEW_NONE;
  if (!scaler_.ComputeScaleGeometry()) return PREVIEW_NO_SIZE;
  preview_planes_[0].assign(static_cast<size_t>(scaler_.LumaBytes()), 0);
  preview_planes_[1].assign(static_cast<size_t>(scaler_.ChromaBytes()), 0);
  preview_planes_[2].assign(static_cast<size_t>(scaler_.ChromaBytes()), 0);
  preview_ = _FRAME_INFO{};
  preview_.Y = preview_planes_[0].data();
  preview_.Cb = preview_planes_[1].data();
  preview_.Cr = preview_planes_[2].data();
  scaler_.ScaleFrame(&preview_, frame);
  return PREVIEW_READY;
}

// --- Clips ----------------------------------------------------------------------

bool ClipSession::CreateClip(uint32_t start, uint32_t end, std::string* error) {
  error->clear();
  if (!Idle()) return false;
  _CLIP_INFO clip{};
  const TimeToSectorFn sectors = [this](double t) { return TimeToSector(t); };
  if (!MakeClip(Title(), start, end, Source.Duration, sectors, &clip, error)) return false;
  clips_.push_back(clip);
  return true;
}

bool ClipSession::DeleteClip(int row, std::string* error) {
  error->clear();
  if (row < 0 || Converting()) return false;
  if (row == 0) {
    *error = kCantDeleteConvertAll;
    return false;
  }
  if (row < static_cast<int>(clips_.size())) clips_.erase(clips_.begin() + row);
  return true;
}

void ClipSession::SetChecked(int row, bool checked) {
  if (!Converting() && row >= 0 && row < static_cast<int>(clips_.size())) clips_[row].Checked = checked ? 1 : 0;
}

bool ClipSession::AnyClipChecked() const {
  for (const _CLIP_INFO& c : clips_)
    if (c.Checked) return true;
  return false;
}

void ClipSession::CheckConvertAll() {
  if (!Converting() && !clips_.empty()) clips_[0].Checked = 1;
}

void ClipSession::AddClip(const _CLIP_INFO& clip) {
  if (!Converting()) clips_.push_back(clip);
}

void ClipSession::SaveClips() {
  if (Converting()) return;
  if (!item_->SavedClips) item_->SavedClips = std::make_unique<_Array<_CLIP_INFO>>(16);
  item_->SavedClips->Clear();
  for (const _CLIP_INFO& c : clips_) item_->SavedClips->Add(c);
}

// --- Conversion -----------------------------------------------------------------

void ClipSession::ClearStopFlags() {
  // Cleared before the worker starts, so that a Stop pressed at once is
  // never lost.
  dec_abort = 0;
  src_cancel = 0;
  StopRequested = 0;
  worker_title_loaded_ = TitleLoaded;
  conversion_started_ = true;
}

ClipSession::StartResult ClipSession::StartConversion() {
  if (!Idle() || !EngineFree()) return START_NOT_IDLE;
  if (!scaler_.ComputeScaleGeometry()) return START_NO_PREVIEW_SIZE;
  ClearStopFlags();
  const uint64_t run = ++worker_run_;
  worker_ = QThread::create([this] { RunConversion(&worker_outcome_); });
  connect(worker_, &QThread::finished, this, [this, run] { WorkerFinished(run); });
  worker_->start();
  return START_OK;
}

const _CONVERT_OUTCOME& ClipSession::ConvertNow() {
  if (!EngineFree()) return outcome_;
  if (!scaler_.ComputeScaleGeometry()) {
    outcome_ = _CONVERT_OUTCOME{};
    outcome_.Text = EngineErrorText(17);
    return outcome_;
  }
  ClearStopFlags();
  converting_here_ = true;
  RunConversion(&outcome_);
  converting_here_ = false;
  return outcome_;
}

void ClipSession::EndWithoutConversion() {
  if (Converting()) return;
  outcome_ = _CONVERT_OUTCOME{};
  if (StopRequested.load() != 0) {
    outcome_.Result = CONVERT_STOPPED;
    outcome_.Text = "Stopped before converting.";
  } else {
    outcome_.Result = CONVERT_FAILED;
    outcome_.Text = TitleLoaded ? "Nothing was converted." : "The title could not be loaded.";
  }
  if (Unattended) AddUnshown(unshown_boxes_, &outcome_);
}

bool ClipSession::ReopenAfterConversion() {
  if (!EngineFree() || TitleLoaded || !clips_loaded_ || Source.Files.empty()) return false;
  {
    EngineCall call(this);
    SetTitleLoaded(ReopenSession());
  }
  if (!TitleLoaded) return false;
  if (const _TITLE_INFO* title = Title(); title != nullptr && title->CellCount > 0)
    CurrentSector = Source.CurrentSector = title->Cells[0].FirstSector;
  PreviewReady = 1;
  Redraw();
  return true;
}

void ClipSession::RequestStop() {
  StopRequested = 1;
  src_cancel = 1;
}

void ClipSession::RunConversion(_CONVERT_OUTCOME* outcome) {
  g_hook_session = this;
  MessageBoxHook = WorkerMessageBoxHook;
  PreviewReady = 0;
  SendClipMessage(WM_CLIP_STATE, CLIP_STATE_STARTED, reinterpret_cast<intptr_t>("&Stop"));
  *outcome = enc_run_conversion(this);
  if (Unattended) AddUnshown(unshown_boxes_, outcome);
  CodecLogRestoreCallback();
  SendClipMessage(WM_CLIP_STATE, CLIP_STATE_ENDED, reinterpret_cast<intptr_t>(kConvertBtnCaption));
  MessageBoxHook = nullptr;
  g_hook_session = nullptr;
}

// --- The driver's calls ---------------------------------------------------------

void ClipSession::GatherCheckedClips(std::vector<ClipRange>* ranges) {
  const _TITLE_INFO* title = Title();
  const double duration = Source.Duration;
  const int32_t loaded = TitleLoaded;
  ::GatherCheckedClips(clips_.data(), clips_.size(), title, duration, ranges, [title, duration, loaded](double t) {
    return loaded ? TitleTimeToSector(title, duration, t) : -1;
  });
}

int32_t ClipSession::ReopenSession() {
  // The files and streams are the ones the title was loaded with.
  if (Source.Files.empty()) return 0;
  dec_set_mode(DecodeMode);
  return OpenDecodeSession(&Source);
}

void ClipSession::ScaleFrame(const _FRAME_INFO& frame, int32_t, int32_t, _FRAME_INFO* preview) {
  scaler_.ScaleFrame(preview, frame);
}

int ClipSession::WorkerMessageBox(const char* text, unsigned type, const char* caption) {
  if (Unattended) {
    // Nobody to answer: nothing is shown, the outcome tells it, and a
    // question gets the answer that changes nothing.
    unshown_boxes_.push_back(text ? text : "");
    switch (type & 0x0F) {
      case MB_YESNO: return IDNO;
      case MB_OKCANCEL: return IDCANCEL;
      default: return IDOK;
    }
  }
  if (OnSessionThread()) return Box(text ? text : "", caption ? caption : "", type);
  box_text_ = text ? text : "";
  box_caption_ = caption ? caption : "";
  box_type_ = type;
  int32_t answer = IDOK;
  SendClipMessage(WM_CLIP_MESSAGEBOX, 0, reinterpret_cast<intptr_t>(&answer));
  return answer;
}

void ClipSession::SendClipMessage(uint32_t message, intptr_t wparam, intptr_t lparam) {
  if (OnSessionThread()) {
    HandleClipMessage(message, wparam, lparam);
    return;
  }
  QCoreApplication::postEvent(this, new ClipMessageEvent(message, wparam, lparam));
  ack_.acquire();
}

bool ClipSession::event(QEvent* e) {
  if (e->type() == kTitleStateEvent) {
    ShowTitleLoaded(static_cast<int32_t>(static_cast<ClipMessageEvent*>(e)->wparam));
    return true;
  }
  const uint32_t type = static_cast<uint32_t>(e->type());
  if (type >= WM_CLIP_FRAME && type <= WM_CLIP_MESSAGEBOX) {
    auto* m = static_cast<ClipMessageEvent*>(e);
    ++answering_;
    HandleClipMessage(type, m->wparam, m->lparam);
    --answering_;
    ack_.release();
    return true;
  }
  return QObject::event(e);
}

void ClipSession::HandleClipMessage(uint32_t message, intptr_t wparam, intptr_t lparam) {
  if (message == WM_CLIP_MESSAGEBOX) {
    *reinterpret_cast<int32_t*>(lparam) = Box(box_text_.c_str(), box_caption_.c_str(), box_type_);
    return;
  }
  if (view_ == nullptr) return;
  switch (message) {
    case WM_CLIP_FRAME:
      if (wparam != 0) view_->ClipFrame(*reinterpret_cast<const _FRAME_INFO*>(wparam), TextOf(lparam));
      break;
    case WM_CLIP_PROGRESS: view_->ClipProgress(static_cast<int32_t>(wparam), static_cast<int32_t>(lparam)); break;
    case WM_CLIP_RANGE: view_->ClipRange(static_cast<int32_t>(lparam)); break;
    case WM_CLIP_STATE: view_->ClipState(static_cast<_CLIP_STATE>(wparam), TextOf(lparam)); break;
    case WM_CLIP_REDRAW: view_->ClipRedraw(); break;
    default: break;
  }
}
