#include "ui/clipwindow/clipwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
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
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <utility>

#include "encoder/clip_ranges.h"
#include "engine/engine.h"
#include "host/hooks.h"
#include "ui/clipwindow/preview_drawing.h"
#include "ui/items/vob_info.h"
#include "ui/services/window_host.h"

namespace {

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
constexpr int kWindowWidth = 577, kWindowHeight = 542;
constexpr int kWindowMargin = 4, kColumnSpacing = 6;

}  // namespace

TSylvoDVD2VCDForm::TSylvoDVD2VCDForm(QWidget* owner, int32_t mode, _VOB_INFO* item)
    // From here on the frame size of the session's copy is the preview size:
    // the preview box rounded down to multiples of 16.
    : QDialog(owner), mode_(mode), session_(item, kPreviewBoxWidth / 16 * 16, kPreviewBoxHeight / 16 * 16, this) {
  setWindowTitle("Sylvo Disc Studio");
  // A window that converts at once serves a batch, which nobody watches.
  session_.Unattended = mode == 1;
  BuildControls();
  QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(WM_LOAD_TITLE)));
  ControlPanel->setEnabled(false);
}

TSylvoDVD2VCDForm::~TSylvoDVD2VCDForm() {
  // Never free a window whose worker still runs: it is stopped and joined
  // while the window is whole, and the window no longer shows its messages.
  session_.SetView(nullptr);
  session_.StopAndJoin();
  if (parentWidget() != nullptr) parentWidget()->show();
}

void TSylvoDVD2VCDForm::BuildControls() {
  // 577 x 542: the preview with the clip list, its times and its buttons in
  // the narrow column beside it; the slider, the clip map, the navigation
  // row and the window's other choices across the width below; the status
  // bar at the bottom.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(kWindowMargin, kWindowMargin, kWindowMargin, kWindowMargin);
  outer->setSpacing(4);
  ControlPanel = new QWidget(this);
  auto* grid = new QGridLayout(ControlPanel);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(kColumnSpacing);
  grid->setVerticalSpacing(4);

  VideoShow = new PaintArea(ControlPanel, [this](QWidget* w) { VideoShowPaint(w); });
  VideoShow->setFixedSize(kPreviewBoxWidth, kPreviewBoxHeight);
  grid->addWidget(VideoShow, 0, 0, Qt::AlignTop);

  auto* right = new QVBoxLayout;
  right->setSpacing(4);
  right->addWidget(new QLabel("Clip List", ControlPanel));
  ClipListBox = new QListWidget(ControlPanel);
  // The column is narrow: a clip's "from - to" name wraps onto a second
  // line rather than being cut.
  ClipListBox->setWordWrap(true);
  ClipListBox->setTextElideMode(Qt::ElideNone);
  ClipListBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  right->addWidget(ClipListBox, 1);
  StartTimeEdit = new QLineEdit("00:00:00", ControlPanel);
  EndTimeEdit = new QLineEdit("00:00:00", ControlPanel);
  right->addWidget(new QLabel("From", ControlPanel));
  right->addWidget(StartTimeEdit);
  right->addWidget(new QLabel("to", ControlPanel));
  right->addWidget(EndTimeEdit);
  CreateClipBtn = new QPushButton("Create new clip", ControlPanel);
  DelClipBtn = new QPushButton("Delete clip ", ControlPanel);
  // The column beside the preview is narrow: under a skin, whose buttons
  // carry wide side padding, these two captions keep only a small margin.
  // The plain style's buttons fit as they are and keep their own look.
  if (!qApp->styleSheet().isEmpty())
    for (QPushButton* b : {CreateClipBtn, DelClipBtn}) b->setStyleSheet("padding-left: 3px; padding-right: 3px;");
  right->addWidget(CreateClipBtn);
  right->addWidget(DelClipBtn);
  grid->addLayout(right, 0, 1);

  TrackBar1 = new QSlider(Qt::Horizontal, ControlPanel);
  TrackBar1->setRange(0, kSliderEnd);
  // The preview and the time follow the handle while it is dragged.
  TrackBar1->setTracking(true);
  grid->addWidget(TrackBar1, 1, 0, 1, 2);
  ClipMapPanel = new PaintArea(ControlPanel, [this](QWidget* w) { GaugePaintBoxPaint(w); });
  ClipMapPanel->setFixedHeight(14);
  grid->addWidget(ClipMapPanel, 2, 0, 1, 2);

  auto* nav = new QHBoxLayout;
  nav->setSpacing(4);
  PrevBtn = new QPushButton("Prev", ControlPanel);
  NextBtn = new QPushButton("Next", ControlPanel);
  JumpToTimeEdit = new QLineEdit("00:00:00", ControlPanel);
  // Room for "00:00:00" with the frame and a skin's padding.
  JumpToTimeEdit->setFixedWidth(JumpToTimeEdit->fontMetrics().horizontalAdvance("00:00:00") + 24);
  TotalTimeLabel = new QLabel("/ 00:00:00", ControlPanel);
  JumpToBtn = new QPushButton("Jump to", ControlPanel);
  ConvertBtn = new QPushButton(kConvertBtnCaption, ControlPanel);
  nav->addWidget(PrevBtn);
  nav->addWidget(NextBtn);
  nav->addWidget(JumpToTimeEdit);
  nav->addWidget(TotalTimeLabel);
  nav->addWidget(JumpToBtn);
  nav->addStretch();
  nav->addWidget(ConvertBtn);
  grid->addLayout(nav, 3, 0, 1, 2);

  BeginOfBtn = new QPushButton("Begin of clip ", ControlPanel);
  EndOfBtn = new QPushButton("End of clip", ControlPanel);
  BeginOfBtn->hide();
  EndOfBtn->hide();
  auto* choices = new QHBoxLayout;
  MainHideCheckBox = new QCheckBox("Hide Main Window", ControlPanel);
  SaveClipsBtn = new QPushButton("Save Clips && Convert Later", ControlPanel);
  choices->addWidget(MainHideCheckBox);
  choices->addStretch();
  choices->addWidget(SaveClipsBtn);
  grid->addLayout(choices, 4, 0, 1, 2);
  outer->addWidget(ControlPanel);

  auto* status = new QHBoxLayout;
  TotalStatusPanel = new QLabel(this);
  MainGauge = new QProgressBar(this);
  MainGauge->setRange(0, 100);
  MainGauge->setValue(0);
  CapacityText = new QLabel(this);
  // The clip caption is shown whole; the progress text ("Converting frame
  // 1234 / 5678") shares the rest with the gauge and may be cut, never widen
  // the window.
  TotalStatusPanel->setMinimumWidth(
      TotalStatusPanel->fontMetrics().horizontalAdvance("Clip: From 00:00:00 to 00:00:00") + 4);
  CapacityText->setMinimumWidth(1);
  status->addWidget(TotalStatusPanel);
  status->addWidget(MainGauge, 2);
  status->addWidget(CapacityText, 3);
  outer->addStretch();
  outer->addLayout(status);
  resize(kWindowWidth, kWindowHeight);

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

// --- Loading --------------------------------------------------------------------

void TSylvoDVD2VCDForm::LoadTitle() {
  // The engine's scan progress shows in this window while the source is read.
  SetScanControls(MainGauge, CapacityText);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool listed = session_.LoadTitle();
  QApplication::restoreOverrideCursor();
  if (listed) {
    slider_reentry_ = true;
    TrackBar1->setRange(0, kSliderEnd);
    TrackBar1->setValue(0);
    slider_reentry_ = false;
    FillClipList();
    ControlPanel->setEnabled(true);
    TotalTimeLabel->setText(
        QString("/ %1").arg(QString::fromStdString(FormatHMS(static_cast<int32_t>(session_.Source.Duration)))));
    ClipMapPanel->update();
  }
  // A source that could not be read leaves the controls disabled; the engine
  // has said why.
  SetScanControls(nullptr, nullptr);
}

// --- Loaded state and control locking -------------------------------------------

void TSylvoDVD2VCDForm::TitleLoadedChanged(int32_t loaded) { ApplyTitleLoaded(loaded); }

std::array<QWidget*, 14> TSylvoDVD2VCDForm::LockedControls() const {
  return {PrevBtn,    NextBtn,        BeginOfBtn, EndOfBtn,      ConvertBtn,  JumpToBtn,   CreateClipBtn,
          DelClipBtn, JumpToTimeEdit, TrackBar1,  StartTimeEdit, EndTimeEdit, ClipListBox, SaveClipsBtn};
}

void TSylvoDVD2VCDForm::ApplyTitleLoaded(int32_t loaded) {
  ui_title_loaded_ = loaded;
  const bool enable = loaded && converting_ != CONVERTING;
  for (QWidget* w : LockedControls()) w->setEnabled(enable);
  if (converting_ == CONVERTING) ConvertBtn->setEnabled(true);
  if (enable) {
    begin_mark_ = 0.0;
    end_mark_ = 1.0;
    ClipMapPanel->update();
  }
  VideoShow->update();
}

void TSylvoDVD2VCDForm::SetConverting(ConvertingState state) {
  if (state == converting_) return;
  converting_ = state;
  for (QWidget* w : LockedControls()) w->setEnabled(state == NOT_CONVERTING);
  if (state == CONVERTING) ConvertBtn->setEnabled(true);
}

// --- Times, navigation -----------------------------------------------------------

void TSylvoDVD2VCDForm::SetTimeEdit(QLineEdit* edit, int32_t seconds) {
  edit->setText(QString::fromStdString(FormatHMS(seconds)));
}

void TSylvoDVD2VCDForm::TrackBar1Change(int value) {
  if (slider_reentry_ || converting_ != NOT_CONVERTING || !Idle()) return;
  // The time edit follows the drag at once. The seek waits for the events
  // already queued, so that a fast drag seeks to where the handle is rather
  // than to every place it passed.
  const double t = SliderSeconds(value, session_.Source.Duration);
  SetTimeEdit(JumpToTimeEdit, static_cast<int32_t>(t));
  if (seeks_.Schedule(t)) QTimer::singleShot(0, this, [this] { RunScheduledSeek(); });
}

void TSylvoDVD2VCDForm::SeekPreview(double seconds) {
  seeks_.SeekNow(
      seconds, [this](double t) { session_.SeekToTime(t); },
      [this] { return converting_ == NOT_CONVERTING && Idle(); });
}

void TSylvoDVD2VCDForm::RunScheduledSeek() {
  seeks_.RunScheduled([this](double t) { session_.SeekToTime(t); },
                      [this] { return converting_ == NOT_CONVERTING && Idle(); });
}

void TSylvoDVD2VCDForm::JumpToBtnClick() {
  if (!Idle()) return;
  const double duration = session_.Source.Duration;
  const int32_t t = ParseHMS(JumpToTimeEdit->text().toStdString());
  if (t < 0 || t > duration || duration <= 0) return;
  slider_reentry_ = true;
  TrackBar1->setValue(SliderPosition(t, duration));
  slider_reentry_ = false;
  SeekPreview(t);
}

void TSylvoDVD2VCDForm::JumpToSliderTime() {
  SetTimeEdit(JumpToTimeEdit, static_cast<int32_t>(SliderSeconds(TrackBar1->value(), session_.Source.Duration)));
  JumpToBtnClick();
}

void TSylvoDVD2VCDForm::PrevBtnClick() {
  const int32_t t = ParseHMS(JumpToTimeEdit->text().toStdString());
  if (!Idle() || t <= 0) return;
  SetTimeEdit(JumpToTimeEdit, t - 1);
  JumpToBtnClick();
}

void TSylvoDVD2VCDForm::NextBtnClick() {
  const int32_t t = ParseHMS(JumpToTimeEdit->text().toStdString());
  if (!Idle() || t < 0 || t >= session_.Source.Duration) return;
  SetTimeEdit(JumpToTimeEdit, t + 1);
  JumpToBtnClick();
}

void TSylvoDVD2VCDForm::BeginOfBtnClick() {
  begin_mark_ = SliderFraction(TrackBar1->value());
  ClipMapPanel->update();
}

void TSylvoDVD2VCDForm::EndOfBtnClick() {
  end_mark_ = SliderFraction(TrackBar1->value());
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
  for (const _CLIP_INFO& c : session_.Clips()) {
    auto* line = new QListWidgetItem(QString::fromUtf8(c.Name), ClipListBox);
    // The column is narrow: a clip's "from - to" name may not show whole.
    line->setToolTip(line->text());
    line->setFlags(line->flags() | Qt::ItemIsUserCheckable);
    line->setCheckState(c.Checked ? Qt::Checked : Qt::Unchecked);
  }
  DelClipBtn->setEnabled(ClipListBox->currentRow() >= 0 && ui_title_loaded_);
  // The clip caption follows the selection, which a new list has lost.
  ShowClipCaption();
}

void TSylvoDVD2VCDForm::CreateClipBtnClick() {
  if (!Idle()) return;
  const int32_t s = ParseHMS(StartTimeEdit->text().toStdString());
  const int32_t e = ParseHMS(EndTimeEdit->text().toStdString());
  if (s < 0 || e < 0) return;
  std::string error;
  if (!session_.CreateClip(static_cast<uint32_t>(s), static_cast<uint32_t>(e), &error)) {
    if (!error.empty()) Box(QString::fromStdString(error), "ERROR", MB_OK);
    return;
  }
  FillClipList();
}

void TSylvoDVD2VCDForm::DelClipBtnClick() {
  const int row = ClipListBox->currentRow();
  std::string error;
  if (!session_.DeleteClip(row, &error)) {
    if (!error.empty()) Box(QString::fromStdString(error), "ERROR", MB_OK);
    return;
  }
  {
    const QSignalBlocker block(ClipListBox);
    delete ClipListBox->takeItem(row);
  }
  ClipMapPanel->update();
  DelClipBtn->setEnabled(ClipListBox->currentRow() >= 0);
  ShowClipCaption();
}

void TSylvoDVD2VCDForm::ClipListClick() {
  DelClipBtn->setEnabled(ClipListBox->currentRow() >= 0 && ui_title_loaded_ && converting_ == NOT_CONVERTING);
  ShowClipCaption();
}

void TSylvoDVD2VCDForm::ClipListDblClick() {
  const int row = ClipListBox->currentRow();
  if (!Idle() || row < 0 || row >= static_cast<int>(session_.Clips().size())) return;
  SetTimeEdit(JumpToTimeEdit, static_cast<int32_t>(session_.Clips()[row].StartTime));
  JumpToBtnClick();
}

void TSylvoDVD2VCDForm::ClipListCheck() {
  for (int i = 0; i < ClipListBox->count(); ++i)
    session_.SetChecked(i, ClipListBox->item(i)->checkState() == Qt::Checked);
  ClipMapPanel->update();
}

void TSylvoDVD2VCDForm::ShowClipCaption() {
  const int row = ClipListBox->currentRow();
  if (row < 0 || row >= static_cast<int>(session_.Clips().size())) {
    TotalStatusPanel->setText("");
    return;
  }
  TotalStatusPanel->setText(QString::fromStdString(ClipCaption(session_.Clips()[row])));
}

// --- Preview -----------------------------------------------------------------------

void TSylvoDVD2VCDForm::ShowFrame() {
  switch (session_.PreviewEngineFrame()) {
    case ClipSession::PREVIEW_READY:
      FrameToImage(session_.PreviewFrame(), session_.Convert.FrameWidth, session_.Convert.FrameHeight, &preview_image_);
      break;
    case ClipSession::PREVIEW_NO_SIZE: Box(EngineErrorText(17), EngineErrorCaption(), MB_OK); return;
    case ClipSession::PREVIEW_NONE: break;
  }
  VideoShow->update();
}

void TSylvoDVD2VCDForm::ClipRedraw() { ShowFrame(); }

void TSylvoDVD2VCDForm::VideoShowPaint(QWidget* box) {
  QPainter painter(box);
  const QRect all(0, 0, box->width(), box->height());
  if ((!ui_title_loaded_ && converting_ == NOT_CONVERTING) || preview_image_.isNull()) {
    painter.fillRect(all, Qt::black);
    return;
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const int32_t ratio = session_.Convert.ConvertRatio;
  const QRect place = PlacePreview(preview_image_.width(), preview_image_.height(), box->width(), box->height(), ratio);
  if (ratio == 4) {
    painter.fillRect(all, Qt::white);
    painter.fillRect(all, QBrush(Qt::black, Qt::DiagCrossPattern));
  }
  painter.drawImage(place, preview_image_);
}

void TSylvoDVD2VCDForm::GaugePaintBoxPaint(QWidget* panel) {
  QPainter painter(panel);
  painter.fillRect(panel->rect(), panel->palette().window());
  if (!ui_title_loaded_ && converting_ == NOT_CONVERTING) return;
  for (const QRect& bar : ClipMapBars(session_.Clips(), session_.Source.Duration, panel->width(), panel->height()))
    painter.fillRect(bar, QColor(0x80, 0x80, 0xFF));
}

// --- Conversion --------------------------------------------------------------------

void TSylvoDVD2VCDForm::ConvertBtnClick() {
  // Stop first, whatever the loaded state: a conversion whose engine result
  // went to 0 must still be stoppable.
  if (session_.WorkerRunning()) {
    session_.RequestStop();
    return;
  }
  // Pressed while a preview seek lets the event loop run: the engine is in
  // use on this thread and cannot be handed to a worker.
  if (!Idle() || seeks_.Seeking()) return;
  seeks_.Drop();
  if (!session_.AnyClipChecked()) {
    if (Box(kNoClipQuestion, "QUERY", MB_OKCANCEL) != IDOK) return;
    session_.CheckConvertAll();
    const QSignalBlocker block(ClipListBox);
    if (ClipListBox->count() > 0) ClipListBox->item(0)->setCheckState(Qt::Checked);
    ClipMapPanel->update();
  }
  switch (session_.StartConversion()) {
    case ClipSession::START_OK:
      // Locked at once, not only when the worker's first message arrives.
      SetConverting(CONVERTING);
      // Nothing of the last conversion's ending stays on show.
      CapacityText->clear();
      MainGauge->setRange(0, 100);
      MainGauge->setValue(0);
      ShowClipCaption();
      break;
    case ClipSession::START_NO_PREVIEW_SIZE: Box(EngineErrorText(17), EngineErrorCaption(), MB_OK); break;
    case ClipSession::START_NOT_IDLE: break;
  }
}

void TSylvoDVD2VCDForm::ClipFrame(const _FRAME_INFO& preview, const char* text) {
  FrameToImage(preview, session_.Convert.FrameWidth, session_.Convert.FrameHeight, &preview_image_);
  VideoShow->update();
  CapacityText->setText(QString::fromUtf8(text));
}

void TSylvoDVD2VCDForm::ClipProgress(int32_t frames_done, int32_t slider_position) {
  MainGauge->setValue(frames_done);
  slider_reentry_ = true;
  TrackBar1->setValue(slider_position);
  slider_reentry_ = false;
  TrackBar1->update();
}

void TSylvoDVD2VCDForm::ClipRange(int32_t total_frames) {
  MainGauge->setRange(0, total_frames);
  MainGauge->setValue(0);
  // A plain file's scan left the gauge with its own (emptied) text: the
  // conversion shows its percentage whatever read the source before.
  MainGauge->setFormat("%p%");
  MainGauge->setTextVisible(true);
}

void TSylvoDVD2VCDForm::ClipState(_CLIP_STATE state, const char* text) {
  switch (state) {
    case CLIP_STATE_STARTED:
      ConvertBtn->setText(QString::fromUtf8(text));
      SetConverting(CONVERTING);
      break;
    case CLIP_STATE_DONE: CapacityText->setText(QString::fromUtf8(text)); break;
    case CLIP_STATE_ENDED:
      ConvertBtn->setText(QString::fromUtf8(text));
      SetConverting(NOT_CONVERTING);
      ApplyTitleLoaded(session_.ShownTitleLoaded());
      if (session_.StopRequested.load() == 0 && mode_ == 1) close_when_finished_ = true;
      break;
  }
}

int TSylvoDVD2VCDForm::ClipMessageBox(const char* text, const char* caption, unsigned type) {
  return Box(QString::fromUtf8(text), QString::fromUtf8(caption), type);
}

void TSylvoDVD2VCDForm::ShowOutcome() {
  const _CONVERT_OUTCOME& o = session_.LastOutcome();
  QString text = QString::fromStdString(o.Text).simplified();
  if (o.Result == CONVERT_FAILED) text = text.isEmpty() ? "Convert failed" : "Convert failed: " + text;
  CapacityText->setText(text);
  CapacityText->setToolTip(text);
  // Nothing was written: the gauge shows no progress.
  if (o.Result == CONVERT_FAILED || o.Result == CONVERT_SKIPPED) {
    MainGauge->setRange(0, 100);
    MainGauge->setValue(0);
  }
  ShowClipCaption();
}

void TSylvoDVD2VCDForm::ConversionEnded() {
  ShowOutcome();
  if (close_when_finished_) {
    close_when_finished_ = false;
    QDialog::done(session_.StopRequested.load() ? QDialog::Rejected : QDialog::Accepted);
    return;
  }
  // "Convert All" and clips to the end run to the end of the title's data,
  // where the engine closes its session (a Stop may end the data too): the
  // window opens it again, so that the user can preview, cut and convert on
  // without reopening the window. A conversion that ran to the end starts
  // again at the title's start; a stopped one, or one that ended before the
  // title's end, stays where it got to, which the slider shows.
  const bool to_start = session_.ReopenAfterConversion() && session_.StopRequested.load() == 0;
  if (!session_.Idle()) return;
  if (to_start) {
    slider_reentry_ = true;
    TrackBar1->setValue(0);
    slider_reentry_ = false;
  }
  // The time edit and the preview go to the slider's place, so that the
  // picture shown is the one at the time the edit reads.
  JumpToSliderTime();
}

bool TSylvoDVD2VCDForm::event(QEvent* e) {
  if (static_cast<uint32_t>(e->type()) != WM_LOAD_TITLE) return QDialog::event(e);
  LoadTitle();
  // Closed during the load: the load has ended and nothing is converted.
  const bool closed = session_.StopRequested.load() != 0;
  if (mode_ == 1 && !closed) ConvertBtnClick();
  // Nothing to wait for (closed during the load, the title did not load, or
  // the question was answered Cancel): the batch learns why and moves on.
  if (mode_ == 1 && !session_.WorkerRunning()) {
    session_.EndWithoutConversion();
    QDialog::done(QDialog::Rejected);
  }
  return true;
}

// --- Closing -------------------------------------------------------------------------

// The window cannot be closed while it converts (the close box, Esc, Alt+F4):
// the conversion goes on to its end; Stop is the way to end it early. Closed
// while the title loads, it ends the load.

bool TSylvoDVD2VCDForm::MayClose() {
  if (session_.WorkerRunning() || converting_ == CONVERTING) return false;
  if (session_.Loading()) session_.RequestStop();
  return true;
}

void TSylvoDVD2VCDForm::closeEvent(QCloseEvent* e) {
  if (!MayClose()) {
    e->ignore();
    return;
  }
  QDialog::closeEvent(e);
}

void TSylvoDVD2VCDForm::reject() {
  if (MayClose()) QDialog::reject();
}

void TSylvoDVD2VCDForm::done(int result) {
  if (MayClose()) QDialog::done(result);
}
