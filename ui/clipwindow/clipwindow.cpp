#include "ui/clipwindow/clipwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QThread>
#include <QVBoxLayout>
#include <cmath>
#include <cstring>
#include <functional>

#include "encoder/clip_ranges.h"
#include "engine/engine.h"
#include "host/hooks.h"
#include "ui/clipwindow/preview_drawing.h"
#include "ui/items/item_maker.h"
#include "ui/items/vob_info.h"
#include "ui/services/codec_log.h"
#include "ui/services/window_host.h"

namespace {

// The worker's change of the loaded state, applied to the widgets by the UI
// thread (not answered).
const QEvent::Type kTitleStateEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// The window whose worker has the message-box hook.
std::atomic<TSylvoDVD2VCDForm*> g_hook_window{nullptr};

int WorkerMessageBoxHook(void* owner, const char* text, const char* caption, unsigned type) {
  TSylvoDVD2VCDForm* window = g_hook_window.load();
  if (window != nullptr && QThread::currentThread() != window->thread())
    return window->WorkerMessageBox(text, type, caption);
  return ShowMessageBox(static_cast<QWidget*>(owner), QString::fromUtf8(text ? text : ""),
                        QString::fromUtf8(caption ? caption : ""), type);
}

// A plain widget whose painting belongs to the window.
class PaintArea : public QWidget {
 public:
  PaintArea(QWidget* parent, std::function<void(QWidget*)> paint) : QWidget(parent), paint_(std::move(paint)) {}

 protected:
  void paintEvent(QPaintEvent*) override { paint_(this); }

 private:
  std::function<void(QWidget*)> paint_;
};

// The time edits take the Enter key for the jump.
class EnterFilter : public QObject {
 public:
  EnterFilter(QObject* parent, std::function<void()> on_enter) : QObject(parent), on_enter_(std::move(on_enter)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(e)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        on_enter_();
        return true;
      }
    }
    return QObject::eventFilter(watched, e);
  }

 private:
  std::function<void()> on_enter_;
};

constexpr int kPreviewBoxWidth = 450, kPreviewBoxHeight = 374;

}  // namespace

TSylvoDVD2VCDForm::TSylvoDVD2VCDForm(QWidget* owner, int32_t mode, _VOB_INFO* item)
    : QDialog(owner), item_(item), mode_(mode) {
  setWindowTitle("Sylvo Disc Studio");
  StopRequested = 0;
  BuildControls();
  // Copies of the item's settings: the window writes back only its clips.
  Source = item_->SourceSettings;
  Convert = item_->ConvertSettings;
  Options = &item_->EncOptions;
  // The codec library's log goes to the codec log while the codecs open.
  ConversionSink::CodecLogCallback = ::CodecLogCallback;
  ConversionSink::SavedLogCallback = ::SavedLogCallback;
  // From here on the frame size is the preview size.
  Convert.FrameWidth = kPreviewBoxWidth / 16 * 16;
  Convert.FrameHeight = kPreviewBoxHeight / 16 * 16;
  QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(WM_LOAD_TITLE)));
  ControlPanel->setEnabled(false);
}

TSylvoDVD2VCDForm::~TSylvoDVD2VCDForm() {
  // Never free a window whose worker still runs: stop it and let the event
  // loop run (the worker may be waiting on this window) until it is done.
  if (QThread* worker = worker_; worker != nullptr) {
    disconnect(worker, &QThread::finished, this, nullptr);
    StopRequested = 1;
    src_cancel = 1;
    QEventLoop loop;
    connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    if (!worker->isFinished()) loop.exec();
    worker->wait();
    delete worker;
    worker_ = nullptr;
  }
  // The clips go back to the item however the window closed; a window
  // whose title never loaded has no clips and leaves the saved ones alone.
  if (clips_loaded_) SaveClips();
  if (parentWidget() != nullptr) parentWidget()->show();
}

void TSylvoDVD2VCDForm::SaveClips() {
  if (!item_->SavedClips) item_->SavedClips = std::make_unique<_Array<_CLIP_INFO>>(16);
  item_->SavedClips->Clear();
  for (const _CLIP_INFO& c : clips_) item_->SavedClips->Add(c);
}

void TSylvoDVD2VCDForm::BuildControls() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(4, 4, 4, 4);
  ControlPanel = new QWidget(this);
  auto* grid = new QGridLayout(ControlPanel);
  grid->setContentsMargins(0, 0, 0, 0);

  VideoShow = new PaintArea(ControlPanel, [this](QWidget* w) { VideoShowPaint(w); });
  VideoShow->setFixedSize(kPreviewBoxWidth, kPreviewBoxHeight);
  TrackBar1 = new QSlider(Qt::Horizontal, ControlPanel);
  TrackBar1->setRange(0, 500);
  TrackBar1->setTracking(false);
  ClipMapPanel = new PaintArea(ControlPanel, [this](QWidget* w) { GaugePaintBoxPaint(w); });
  ClipMapPanel->setFixedHeight(14);

  auto* left = new QVBoxLayout;
  left->addWidget(VideoShow);
  left->addWidget(TrackBar1);
  left->addWidget(ClipMapPanel);
  auto* nav = new QHBoxLayout;
  PrevBtn = new QPushButton("Prev", ControlPanel);
  NextBtn = new QPushButton("Next", ControlPanel);
  JumpToTimeEdit = new QLineEdit("00:00:00", ControlPanel);
  TotalTimeLabel = new QLabel("/ 00:00:00", ControlPanel);
  JumpToBtn = new QPushButton("Jump to", ControlPanel);
  ConvertBtn = new QPushButton("Convert !", ControlPanel);
  nav->addWidget(PrevBtn);
  nav->addWidget(NextBtn);
  nav->addWidget(JumpToTimeEdit);
  nav->addWidget(TotalTimeLabel);
  nav->addWidget(JumpToBtn);
  nav->addStretch();
  nav->addWidget(ConvertBtn);
  left->addLayout(nav);
  grid->addLayout(left, 0, 0);

  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel("Clip List", ControlPanel));
  ClipListBox = new QListWidget(ControlPanel);
  right->addWidget(ClipListBox);
  auto* times = new QHBoxLayout;
  StartTimeEdit = new QLineEdit("00:00:00", ControlPanel);
  EndTimeEdit = new QLineEdit("00:00:00", ControlPanel);
  times->addWidget(new QLabel("From", ControlPanel));
  times->addWidget(StartTimeEdit);
  times->addWidget(new QLabel("to", ControlPanel));
  times->addWidget(EndTimeEdit);
  right->addLayout(times);
  CreateClipBtn = new QPushButton("Create new clip", ControlPanel);
  DelClipBtn = new QPushButton("Delete clip ", ControlPanel);
  BeginOfBtn = new QPushButton("Begin of clip ", ControlPanel);
  EndOfBtn = new QPushButton("End of clip", ControlPanel);
  BeginOfBtn->hide();
  EndOfBtn->hide();
  MainHideCheckBox = new QCheckBox("Hide Main Window", ControlPanel);
  SaveClipsBtn = new QPushButton("Save Clips && Convert Later", ControlPanel);
  right->addWidget(CreateClipBtn);
  right->addWidget(DelClipBtn);
  right->addWidget(MainHideCheckBox);
  right->addWidget(SaveClipsBtn);
  grid->addLayout(right, 0, 1);
  outer->addWidget(ControlPanel);

  auto* status = new QHBoxLayout;
  TotalStatusPanel = new QLabel(this);
  MainGauge = new QProgressBar(this);
  MainGauge->setRange(0, 100);
  MainGauge->setValue(0);
  CapacityText = new QLabel(this);
  status->addWidget(TotalStatusPanel, 2);
  status->addWidget(MainGauge, 2);
  status->addWidget(CapacityText, 3);
  outer->addLayout(status);
  resize(577 + 160, 542);

  for (QLineEdit* edit : {JumpToTimeEdit, StartTimeEdit, EndTimeEdit}) {
    edit->setInputMask("99:99:99");
    edit->setText("00:00:00");
  }
  for (QPushButton* b : {PrevBtn, NextBtn, ConvertBtn, JumpToBtn, CreateClipBtn, DelClipBtn, BeginOfBtn, EndOfBtn})
    b->setEnabled(false);
  ConvertBtn->setAutoDefault(false);
  SaveClipsBtn->setAutoDefault(false);

  connect(TrackBar1, &QSlider::valueChanged, this, &TSylvoDVD2VCDForm::TrackBar1Change);
  connect(PrevBtn, &QPushButton::clicked, this, &TSylvoDVD2VCDForm::PrevBtnClick);
  connect(NextBtn, &QPushButton::clicked, this, &TSylvoDVD2VCDForm::NextBtnClick);
  connect(JumpToBtn, &QPushButton::clicked, this, &TSylvoDVD2VCDForm::JumpToBtnClick);
  connect(ConvertBtn, &QPushButton::clicked, this, &TSylvoDVD2VCDForm::ConvertBtnClick);
  connect(CreateClipBtn, &QPushButton::clicked, this, &TSylvoDVD2VCDForm::CreateClipBtnClick);
  connect(DelClipBtn, &QPushButton::clicked, this, &TSylvoDVD2VCDForm::DelClipBtnClick);
  connect(BeginOfBtn, &QPushButton::clicked, this, &TSylvoDVD2VCDForm::BeginOfBtnClick);
  connect(EndOfBtn, &QPushButton::clicked, this, &TSylvoDVD2VCDForm::EndOfBtnClick);
  connect(MainHideCheckBox, &QCheckBox::clicked, this, &TSylvoDVD2VCDForm::MainHideCheckBoxClick);
  connect(SaveClipsBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(ClipListBox, &QListWidget::itemClicked, this, &TSylvoDVD2VCDForm::ClipListClick);
  connect(ClipListBox, &QListWidget::currentRowChanged, this, &TSylvoDVD2VCDForm::ClipListClick);
  connect(ClipListBox, &QListWidget::itemDoubleClicked, this, &TSylvoDVD2VCDForm::ClipListDblClick);
  connect(ClipListBox, &QListWidget::itemChanged, this, &TSylvoDVD2VCDForm::ClipListCheck);
  JumpToTimeEdit->installEventFilter(new EnterFilter(this, [this] { JumpToBtnClick(); }));
}

int TSylvoDVD2VCDForm::Box(const QString& text, const QString& caption, unsigned type) {
  return ShowMessageBox(this, text, caption, type);
}

const _TITLE_INFO* TSylvoDVD2VCDForm::Title() const {
  const int32_t index = Source.TitleIndex;
  return index >= 0 && index < src_titles.Count ? &src_titles.Items[index] : nullptr;
}

// --- Loading --------------------------------------------------------------------

void TSylvoDVD2VCDForm::LoadTitle() {
  const std::string path = item_->SourcePath;
  if (TitleLoaded) {
    dec_close();
    SetTitleLoaded(0);
  }
  // The engine's scan progress shows in this window while the source is read.
  SetScanControls(MainGauge, CapacityText);
  bool listed = false;
  if (item_->Kind == VOB_KIND_PLAIN_FILE) {
    const char* names[1] = {path.c_str()};
    listed =
        scan_files_to_title(1, names, Source.DriveAccess, Source.SourceMode, Source.Detect24Hz, Source.Force24Hz) != 0;
  } else {
    Source.IfoPath = path;
    listed = src_open_ifo(Source.IfoPath.c_str()) != nullptr;
  }
  if (!listed) {
    SetScanControls(nullptr, nullptr);
    return;  // the engine has said why; the controls stay disabled
  }
  if (item_->Kind == VOB_KIND_PLAIN_FILE) {
    Source.IfoPath.clear();
    OpenSource(1, {path});
  } else {
    OpenSource(0, {});
  }
  slider_reentry_ = true;
  TrackBar1->setRange(0, 500);
  TrackBar1->setValue(0);
  slider_reentry_ = false;
  if (item_->SavedClips && item_->SavedClips->count > 0) {
    clips_.assign(item_->SavedClips->items, item_->SavedClips->items + item_->SavedClips->count);
  } else {
    clips_ = BuildTitleClips(Title(), Source.Duration, [this](double t) { return TimeToSector(t); });
  }
  clips_loaded_ = true;
  FillClipList();
  ControlPanel->setEnabled(true);
  if (TitleLoaded && Source.Duration == 0) {
    Source.Duration = 6.0;
    if (const _TITLE_INFO* title = Title(); title != nullptr && title->CellCount > 0) title->Cells[0].Duration = 6.0;
  }
  TotalTimeLabel->setText(QString("/ %1").arg(QString::fromStdString(FormatHMS(int32_t(Source.Duration)))));
  ClipMapPanel->update();
  SetScanControls(nullptr, nullptr);
}

void TSylvoDVD2VCDForm::OpenSource(int32_t mode, const std::vector<std::string>& names) {
  std::vector<std::string> files;
  if (mode == 1) {
    files = names;
  } else {
    files = FindVobFiles(Source.IfoPath, Source.IncludeMenuVob);
    if (files.empty()) {
      SetSourceFiles(&Source, {});
      EngineErrorBox("No corresponding vob file found.");
      return;
    }
  }
  SetSourceFiles(&Source, files);
  if (const _TITLE_INFO* title = Title()) {
    Source.AudioStream = 0;
    Source.AudioFormat = -1;
    Source.SubpictureStream = -1;
    if (Source.AudioTrack >= 0 && Source.AudioTrack < title->AudioCount) {
      Source.AudioFormat = title->AudioFormat[Source.AudioTrack];
      Source.AudioStream = static_cast<uint8_t>(title->AudioStream[Source.AudioTrack]);
    }
    if (Source.SubtitleTrack > 0 && Source.SubtitleTrack - 1 < title->SubpictureCount)
      Source.SubpictureStream = static_cast<int8_t>(title->SubpictureStream[Source.SubtitleTrack - 1]);
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  dec_set_mode(DEC_MODE_AV);
  Source.RipFlag = 0;
  SetTitleLoaded(OpenDecodeSession(&Source));
  if (const _TITLE_INFO* title = Title()) {
    Source.Duration = title->Duration;
    if (title->CellCount > 0) CurrentSector = Source.CurrentSector = title->Cells[0].FirstSector;
  }
  ShowFrame();
  PreviewReady = TitleLoaded;
  QApplication::restoreOverrideCursor();
}

// --- Loaded state and control locking -------------------------------------------

void TSylvoDVD2VCDForm::SetTitleLoaded(int32_t result) {
  if (QThread::currentThread() != thread()) {
    // The worker: record the state for the driver, and let the UI thread
    // change the widgets.
    TitleLoaded = result;
    if (worker_title_loaded_.exchange(result) != result)
      QCoreApplication::postEvent(this, new ClipMessageEvent(kTitleStateEvent, result, 0));
    return;
  }
  if (result == TitleLoaded && result == ui_title_loaded_) return;
  TitleLoaded = result;
  worker_title_loaded_ = result;
  ApplyTitleLoaded(result);
}

void TSylvoDVD2VCDForm::ApplyTitleLoaded(int32_t loaded) {
  ui_title_loaded_ = loaded;
  const bool enable = loaded && converting_ != 1;
  for (QWidget* w : std::initializer_list<QWidget*>{PrevBtn, NextBtn, BeginOfBtn, EndOfBtn, ConvertBtn, JumpToBtn,
                                                    CreateClipBtn, DelClipBtn, JumpToTimeEdit, TrackBar1, StartTimeEdit,
                                                    EndTimeEdit, ClipListBox, SaveClipsBtn})
    w->setEnabled(enable);
  if (converting_ == 1) ConvertBtn->setEnabled(true);
  if (enable) {
    begin_mark_ = 0.0;
    end_mark_ = 1.0;
    ClipMapPanel->update();
  }
  VideoShow->update();
}

void TSylvoDVD2VCDForm::SetConverting(int32_t state) {
  if (state == converting_) return;
  converting_ = state;
  for (QWidget* w : std::initializer_list<QWidget*>{PrevBtn, NextBtn, BeginOfBtn, EndOfBtn, ConvertBtn, JumpToBtn,
                                                    CreateClipBtn, DelClipBtn, JumpToTimeEdit, TrackBar1, StartTimeEdit,
                                                    EndTimeEdit, ClipListBox, SaveClipsBtn})
    w->setEnabled(state == 0);
  if (state == 1) ConvertBtn->setEnabled(true);
}

// --- Times, sectors, navigation --------------------------------------------------

int32_t TSylvoDVD2VCDForm::TimeToSector(double seconds) {
  if (!TitleLoaded) return -1;
  const int32_t sector = TitleTimeToSector(Title(), Source.Duration, seconds);
  if (sector != -1) CurrentSector = sector;
  return sector;
}

void TSylvoDVD2VCDForm::SeekToTime(double seconds) {
  const int32_t sector = TitleTimeToSector(Title(), Source.Duration, seconds);
  if (sector == -1) return;
  CurrentSector = Source.CurrentSector = sector;
  dec_seek(sector);
  if (TitleLoaded) ShowFrame();
}

void TSylvoDVD2VCDForm::SetTimeEdit(QLineEdit* edit, int32_t seconds) {
  edit->setText(QString::fromStdString(FormatHMS(seconds)));
}

void TSylvoDVD2VCDForm::TrackBar1Change(int value) {
  if (slider_reentry_ || converting_ || !Idle()) return;
  slider_reentry_ = true;
  const double t = value * Source.Duration * 0.002;
  SeekToTime(t);
  SetTimeEdit(JumpToTimeEdit, static_cast<int32_t>(t));
  slider_reentry_ = false;
}

void TSylvoDVD2VCDForm::JumpToBtnClick() {
  if (!Idle()) return;
  const int32_t t = ParseHMS(JumpToTimeEdit->text().toStdString());
  if (t < 0 || t > Source.Duration || Source.Duration <= 0) return;
  slider_reentry_ = true;
  TrackBar1->setValue(static_cast<int>(t * 500 / Source.Duration));
  SeekToTime(t);
  slider_reentry_ = false;
}

void TSylvoDVD2VCDForm::PrevBtnClick() {
  const int32_t t = ParseHMS(JumpToTimeEdit->text().toStdString());
  if (!Idle() || t <= 0) return;
  SetTimeEdit(JumpToTimeEdit, t - 1);
  JumpToBtnClick();
}

void TSylvoDVD2VCDForm::NextBtnClick() {
  const int32_t t = ParseHMS(JumpToTimeEdit->text().toStdString());
  if (!Idle() || t < 0 || t >= Source.Duration) return;
  SetTimeEdit(JumpToTimeEdit, t + 1);
  JumpToBtnClick();
}

void TSylvoDVD2VCDForm::BeginOfBtnClick() {
  begin_mark_ = TrackBar1->value() * 0.002;
  ClipMapPanel->update();
}

void TSylvoDVD2VCDForm::EndOfBtnClick() {
  end_mark_ = TrackBar1->value() * 0.002;
  if (end_mark_ <= begin_mark_) begin_mark_ = end_mark_ = 0;
  ClipMapPanel->update();
}

void TSylvoDVD2VCDForm::MainHideCheckBoxClick() {
  QWidget* main = parentWidget();
  if (main == nullptr) return;
  main->setVisible(!MainHideCheckBox->isChecked());
  if (!MainHideCheckBox->isChecked()) {
    raise();
    activateWindow();
  }
}

// --- Clip list -------------------------------------------------------------------

void TSylvoDVD2VCDForm::FillClipList() {
  const QSignalBlocker block(ClipListBox);
  ClipListBox->clear();
  for (const _CLIP_INFO& c : clips_) {
    auto* line = new QListWidgetItem(QString::fromUtf8(c.Name), ClipListBox);
    line->setFlags(line->flags() | Qt::ItemIsUserCheckable);
    line->setCheckState(c.Checked ? Qt::Checked : Qt::Unchecked);
  }
  DelClipBtn->setEnabled(ClipListBox->currentRow() >= 0 && ui_title_loaded_);
}

void TSylvoDVD2VCDForm::CreateClipBtnClick() {
  if (!Idle()) return;
  const int32_t s = ParseHMS(StartTimeEdit->text().toStdString());
  const int32_t e = ParseHMS(EndTimeEdit->text().toStdString());
  if (s < 0 || e < 0) return;
  _CLIP_INFO clip{};
  std::string error;
  if (!MakeClip(
          uint32_t(s), uint32_t(e), Source.Duration, [this](double t) { return TimeToSector(t); }, &clip, &error)) {
    Box(QString::fromStdString(error), "ERROR", MB_OK);
    return;
  }
  clips_.push_back(clip);
  FillClipList();
}

void TSylvoDVD2VCDForm::DelClipBtnClick() {
  const int row = ClipListBox->currentRow();
  if (row < 0) return;
  if (row == 0) {
    Box(kCantDeleteConvertAll, "ERROR", MB_OK);
    return;
  }
  if (row < static_cast<int>(clips_.size())) clips_.erase(clips_.begin() + row);
  {
    const QSignalBlocker block(ClipListBox);
    delete ClipListBox->takeItem(row);
  }
  ClipMapPanel->update();
  DelClipBtn->setEnabled(ClipListBox->currentRow() >= 0);
  ShowClipCaption();
}

void TSylvoDVD2VCDForm::ClipListClick() {
  DelClipBtn->setEnabled(ClipListBox->currentRow() >= 0 && ui_title_loaded_ && !converting_);
  ShowClipCaption();
}

void TSylvoDVD2VCDForm::ClipListDblClick() {
  const int row = ClipListBox->currentRow();
  if (!Idle() || row < 0 || row >= static_cast<int>(clips_.size())) return;
  SetTimeEdit(JumpToTimeEdit, static_cast<int32_t>(clips_[row].StartTime));
  JumpToBtnClick();
}

void TSylvoDVD2VCDForm::ClipListCheck() {
  for (int i = 0; i < ClipListBox->count() && i < static_cast<int>(clips_.size()); ++i)
    clips_[i].Checked = ClipListBox->item(i)->checkState() == Qt::Checked ? 1 : 0;
  ClipMapPanel->update();
}

void TSylvoDVD2VCDForm::ShowClipCaption() {
  const int row = ClipListBox->currentRow();
  if (row < 0 || row >= static_cast<int>(clips_.size())) {
    TotalStatusPanel->setText("");
    return;
  }
  TotalStatusPanel->setText(QString::fromStdString(ClipCaption(clips_[row])));
}

// --- Preview -----------------------------------------------------------------------

void TSylvoDVD2VCDForm::ShowFrame() {
  if (!TitleLoaded || dec_get_mode() == DEC_MODE_AUDIO) {
    VideoShow->update();
    return;
  }
  _FRAME_INFO frame{};
  int32_t w = 0, h = 0;
  // While a worker runs the engine is its alone: the preview shows what it posts.
  if (worker_ == nullptr) {
    if (dec_get_last_frame(&frame, &w, &h)) {
      if (!scaler_.ComputeScaleGeometry()) {
        Box(EngineErrorText(17), EngineErrorCaption(), MB_OK);
        return;
      }
      std::vector<uint8_t> planes[3];
      planes[0].assign(size_t(scaler_.LumaBytes()), 0);
      planes[1].assign(size_t(scaler_.ChromaBytes()), 0);
      planes[2].assign(size_t(scaler_.ChromaBytes()), 0);
      _FRAME_INFO out{};
      out.Y = planes[0].data();
      out.Cb = planes[1].data();
      out.Cr = planes[2].data();
      scaler_.ScaleFrame(&out, frame);
      preview_image_ = FrameToImage(out, Convert.FrameWidth, Convert.FrameHeight);
    }
  }
  VideoShow->update();
}

void TSylvoDVD2VCDForm::VideoShowPaint(QWidget* box) {
  QPainter painter(box);
  const QRect all(0, 0, box->width(), box->height());
  if ((!ui_title_loaded_ && !converting_) || preview_image_.isNull()) {
    painter.fillRect(all, Qt::black);
    return;
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRect place =
      PlacePreview(preview_image_.width(), preview_image_.height(), box->width(), box->height(), Convert.ConvertRatio);
  if (Convert.ConvertRatio == 4) {
    painter.fillRect(all, Qt::white);
    painter.fillRect(all, QBrush(Qt::black, Qt::DiagCrossPattern));
  }
  painter.drawImage(place, preview_image_);
}

void TSylvoDVD2VCDForm::GaugePaintBoxPaint(QWidget* panel) {
  QPainter painter(panel);
  painter.fillRect(panel->rect(), panel->palette().window());
  if (!ui_title_loaded_ && !converting_) return;
  for (const QRect& bar : ClipMapBars(clips_, Source.Duration, panel->width(), panel->height()))
    painter.fillRect(bar, QColor(0x80, 0x80, 0xFF));
}

// --- Conversion --------------------------------------------------------------------

void TSylvoDVD2VCDForm::ConvertBtnClick() {
  // Stop first, whatever the loaded state: a conversion whose engine result
  // went to 0 must still be stoppable.
  if (worker_ != nullptr) {
    StopRequested = 1;
    src_cancel = 1;
    return;
  }
  if (!Idle()) return;
  bool any = false;
  for (const _CLIP_INFO& c : clips_) any = any || c.Checked;
  if (!any) {
    if (Box(kNoClipQuestion, "QUERY", MB_OKCANCEL) != IDOK) return;
    if (!clips_.empty()) {
      clips_[0].Checked = 1;
      const QSignalBlocker block(ClipListBox);
      if (ClipListBox->count() > 0) ClipListBox->item(0)->setCheckState(Qt::Checked);
      ClipMapPanel->update();
    }
  }
  if (!scaler_.ComputeScaleGeometry()) {
    Box(EngineErrorText(17), EngineErrorCaption(), MB_OK);
    return;
  }
  // The flags are cleared before the worker starts, so a Stop pressed at
  // once is never lost.
  dec_abort = 0;
  src_cancel = 0;
  StopRequested = 0;
  worker_title_loaded_ = TitleLoaded;
  conversion_started_ = true;
  // Locked at once, not only when the worker's first message arrives.
  SetConverting(1);
  worker_ = QThread::create([this] { RunConversion(); });
  connect(worker_, &QThread::finished, this, &TSylvoDVD2VCDForm::WorkerFinished);
  worker_->start();
}

void TSylvoDVD2VCDForm::RunConversion() {
  g_hook_window = this;
  MessageBoxHook = WorkerMessageBoxHook;
  PreviewReady = 0;
  SendClipMessage(WM_CLIP_STATE, 2, reinterpret_cast<intptr_t>("&Stop"));
  _CONVERT_OUTCOME outcome = enc_run_conversion(this);
  CodecLogRestoreCallback();
  outcome_ = std::move(outcome);
  SendClipMessage(WM_CLIP_STATE, 0, reinterpret_cast<intptr_t>("Convert"));
  MessageBoxHook = nullptr;
  g_hook_window = nullptr;
}

void TSylvoDVD2VCDForm::WorkerFinished() {
  if (worker_ == nullptr) return;
  worker_->wait();
  worker_->deleteLater();
  worker_ = nullptr;
  if (close_when_finished_) {
    close_when_finished_ = false;
    QDialog::done(StopRequested.load() ? QDialog::Rejected : QDialog::Accepted);
  }
}

void TSylvoDVD2VCDForm::ScaleFrame(const _FRAME_INFO& frame, int32_t, int32_t, _FRAME_INFO* preview) {
  scaler_.ScaleFrame(preview, frame);
}

void TSylvoDVD2VCDForm::GatherCheckedClips(std::vector<_CLIP_INFO>* ranges) {
  const _TITLE_INFO* title = Title();
  const double duration = Source.Duration;
  const int32_t loaded = TitleLoaded;
  ::GatherCheckedClips(clips_.data(), clips_.size(), ranges, [title, duration, loaded](double t) {
    return loaded ? TitleTimeToSector(title, duration, t) : -1;
  });
}

int TSylvoDVD2VCDForm::WorkerMessageBox(const char* text, unsigned type, const char* caption) {
  if (QThread::currentThread() == thread())
    return Box(QString::fromUtf8(text ? text : ""), QString::fromUtf8(caption ? caption : ""), type);
  box_text_ = text ? text : "";
  box_caption_ = caption ? caption : "";
  box_type_ = type;
  int32_t answer = IDOK;
  SendClipMessage(WM_CLIP_MESSAGEBOX, 0, reinterpret_cast<intptr_t>(&answer));
  return answer;
}

void TSylvoDVD2VCDForm::SendClipMessage(uint32_t message, intptr_t wparam, intptr_t lparam) {
  if (QThread::currentThread() == thread()) {
    HandleClipMessage(message, wparam, lparam);
    return;
  }
  QCoreApplication::postEvent(this, new ClipMessageEvent(message, wparam, lparam));
  ack_.acquire();
}

bool TSylvoDVD2VCDForm::event(QEvent* e) {
  const uint32_t type = static_cast<uint32_t>(e->type());
  if (type == WM_LOAD_TITLE) {
    LoadTitle();
    if (mode_ == 1) {
      ConvertBtnClick();
      // Nothing to wait for (the title did not load, or the question was
      // answered Cancel): the batch learns why and moves on.
      if (worker_ == nullptr) {
        outcome_ = _CONVERT_OUTCOME{};
        outcome_.Result = CONVERT_FAILED;
        outcome_.Text = TitleLoaded ? "Nothing was converted." : "The title could not be loaded.";
        QDialog::done(QDialog::Rejected);
      }
    }
    return true;
  }
  if (e->type() == kTitleStateEvent) {
    const int32_t loaded = static_cast<int32_t>(static_cast<ClipMessageEvent*>(e)->wparam);
    if (loaded != ui_title_loaded_) ApplyTitleLoaded(loaded);
    return true;
  }
  if (type >= WM_CLIP_FRAME && type <= WM_CLIP_MESSAGEBOX) {
    auto* m = static_cast<ClipMessageEvent*>(e);
    HandleClipMessage(type, m->wparam, m->lparam);
    ack_.release();
    return true;
  }
  return QDialog::event(e);
}

void TSylvoDVD2VCDForm::HandleClipMessage(uint32_t message, intptr_t wparam, intptr_t lparam) {
  switch (message) {
    case WM_CLIP_FRAME: {
      const auto* frame = reinterpret_cast<const _FRAME_INFO*>(wparam);
      if (frame != nullptr) preview_image_ = FrameToImage(*frame, Convert.FrameWidth, Convert.FrameHeight);
      VideoShow->update();
      CapacityText->setText(QString::fromUtf8(reinterpret_cast<const char*>(lparam)));
      break;
    }
    case WM_CLIP_PROGRESS:
      MainGauge->setValue(static_cast<int>(wparam));
      slider_reentry_ = true;
      TrackBar1->setValue(static_cast<int>(lparam));
      slider_reentry_ = false;
      TrackBar1->update();
      break;
    case WM_CLIP_RANGE:
      MainGauge->setRange(0, static_cast<int>(lparam));
      MainGauge->setValue(0);
      MainGauge->setTextVisible(true);
      break;
    case WM_CLIP_STATE:
      if (wparam == 0 || wparam == 2) ConvertBtn->setText(QString::fromUtf8(reinterpret_cast<const char*>(lparam)));
      else if (wparam == 1) CapacityText->setText("Convert complete");
      if (wparam == 2) SetConverting(1);
      if (wparam == 0) {
        SetConverting(0);
        ApplyTitleLoaded(worker_title_loaded_.load());
        if (StopRequested.load() == 0 && mode_ == 1) close_when_finished_ = true;
      }
      break;
    case WM_CLIP_REDRAW: ShowFrame(); break;
    case WM_CLIP_MESSAGEBOX:
      *reinterpret_cast<int32_t*>(lparam) =
          Box(QString::fromStdString(box_text_), QString::fromStdString(box_caption_), box_type_);
      break;
    default: break;
  }
}

// --- Closing -------------------------------------------------------------------------

void TSylvoDVD2VCDForm::closeEvent(QCloseEvent* e) {
  if (worker_ != nullptr || converting_ == 1) {
    // Not while the worker runs: ask it to stop; the window closes when it
    // has ended.
    StopRequested = 1;
    src_cancel = 1;
    close_when_finished_ = true;
    e->ignore();
    return;
  }
  QDialog::closeEvent(e);
}

void TSylvoDVD2VCDForm::reject() {
  if (worker_ != nullptr || converting_ == 1) {
    StopRequested = 1;
    src_cancel = 1;
    close_when_finished_ = true;
    return;
  }
  QDialog::reject();
}

void TSylvoDVD2VCDForm::done(int result) {
  if (worker_ != nullptr || converting_ == 1) return;
  QDialog::done(result);
}
