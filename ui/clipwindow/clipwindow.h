// The clip window: loads one source item into the engine, previews it, cuts
// it into clips and converts them on a worker thread with a live preview,
// progress and a Stop button. Opened modally by the main window, to edit
// clips (mode 0) or to convert at once and close (mode 1, the batch).
//
// Threads: the window lives on the UI thread. The conversion worker reaches
// it only through SendClipMessage (a posted event answered by releasing a
// semaphore), SetTitleLoaded (which posts the state change) and
// WorkerMessageBox; it never touches a widget.
#pragma once
#include <QDialog>
#include <QEvent>
#include <QImage>
#include <atomic>
#include <semaphore>
#include <string>

#include "encoder/conversion_sink.h"
#include "ui/clipwindow/clip_list.h"
#include "ui/clipwindow/preview_scaler.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSlider;
class QThread;
class QWidget;
struct _VOB_INFO;
struct _TITLE_INFO;

// A window message posted by the worker: its event type is the message's
// value (WM_CLIP_FRAME ... WM_CLIP_MESSAGEBOX); texts and frames behind the
// parameters stay valid until the window has handled it.
class ClipMessageEvent : public QEvent {
 public:
  ClipMessageEvent(uint32_t message, intptr_t wparam, intptr_t lparam)
      : QEvent(static_cast<QEvent::Type>(message)), wparam(wparam), lparam(lparam) {}
  intptr_t wparam, lparam;
};

class TSylvoDVD2VCDForm : public QDialog, public ConversionSink {
 public:
  // mode 0: clip and convert; 1: convert at once and close when done.
  TSylvoDVD2VCDForm(QWidget* owner, int32_t mode, _VOB_INFO* item);
  ~TSylvoDVD2VCDForm() override;

  // --- ConversionSink (called by the conversion driver on the worker) ---
  void GatherCheckedClips(std::vector<_CLIP_INFO>* ranges) override;
  void SetTitleLoaded(int32_t result) override;
  void ScaleFrame(const _FRAME_INFO& frame, int32_t width, int32_t height, _FRAME_INFO* preview) override;
  int WorkerMessageBox(const char* text, unsigned type, const char* caption) override;
  void SendClipMessage(uint32_t message, intptr_t wparam, intptr_t lparam) override;

  // --- UI thread ---
  void LoadTitle();
  void ConvertBtnClick();
  // The sector of a title time (-1 past the end or before a load); the
  // current sector follows it.
  int32_t TimeToSector(double seconds);
  void SeekToTime(double seconds);
  // Draws the picture at the engine's position into the preview.
  void ShowFrame();

  // True while a conversion worker exists.
  bool WorkerRunning() const { return worker_ != nullptr; }
  // How the last conversion ended (CONVERT_FAILED with a text when the
  // title could not be loaded or nothing was converted in mode 1).
  const _CONVERT_OUTCOME& LastOutcome() const { return outcome_; }
  bool ConversionStarted() const { return conversion_started_; }
  int32_t Mode() const { return mode_; }
  const ClipList& Clips() const { return clips_; }
  const QImage& PreviewImage() const { return preview_image_; }
  int32_t UiTitleLoaded() const { return ui_title_loaded_; }

  // Controls (named as in the form, for tests and the layout).
  QWidget* VideoShow = nullptr;
  QWidget* ClipMapPanel = nullptr;
  QWidget* ControlPanel = nullptr;
  QSlider* TrackBar1 = nullptr;
  QPushButton *PrevBtn = nullptr, *NextBtn = nullptr, *ConvertBtn = nullptr, *JumpToBtn = nullptr;
  QPushButton *CreateClipBtn = nullptr, *DelClipBtn = nullptr, *BeginOfBtn = nullptr, *EndOfBtn = nullptr;
  QPushButton* SaveClipsBtn = nullptr;
  QLineEdit *JumpToTimeEdit = nullptr, *StartTimeEdit = nullptr, *EndTimeEdit = nullptr;
  QCheckBox* MainHideCheckBox = nullptr;
  QListWidget* ClipListBox = nullptr;
  QLabel *TotalTimeLabel = nullptr, *TotalStatusPanel = nullptr, *CapacityText = nullptr;
  QProgressBar* MainGauge = nullptr;

  // Painting of the two custom areas (called by their widgets).
  void VideoShowPaint(QWidget* box);
  void GaugePaintBoxPaint(QWidget* panel);

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void reject() override;
  void done(int result) override;

 private:
  void BuildControls();
  // No worker runs and the engine holds this window's session (TitleLoaded
  // is read only while no worker can write it).
  bool Idle() const { return worker_ == nullptr && TitleLoaded != 0; }
  void SaveClips();
  void OpenSource(int32_t mode, const std::vector<std::string>& names);
  void ApplyTitleLoaded(int32_t loaded);
  void SetConverting(int32_t state);
  void HandleClipMessage(uint32_t message, intptr_t wparam, intptr_t lparam);
  void RunConversion();
  void WorkerFinished();
  void FillClipList();
  void ShowClipCaption();
  void SetTimeEdit(QLineEdit* edit, int32_t seconds);
  const _TITLE_INFO* Title() const;
  int Box(const QString& text, const QString& caption, unsigned type);

  void TrackBar1Change(int value);
  void JumpToBtnClick();
  void PrevBtnClick();
  void NextBtnClick();
  void CreateClipBtnClick();
  void DelClipBtnClick();
  void ClipListClick();
  void ClipListDblClick();
  void ClipListCheck();
  void BeginOfBtnClick();
  void EndOfBtnClick();
  void MainHideCheckBoxClick();

  _VOB_INFO* item_;
  int32_t mode_;
  ClipList clips_;
  PreviewScaler scaler_{&Convert, &Source};
  QImage preview_image_;
  double begin_mark_ = 0, end_mark_ = 0;
  bool slider_reentry_ = false;
  int32_t converting_ = 0;                       // SetConverting's state (UI thread)
  int32_t ui_title_loaded_ = 0;                  // TitleLoaded as the widgets show it (UI thread)
  std::atomic<int32_t> worker_title_loaded_{0};  // last state the worker posted
  QThread* worker_ = nullptr;                    // the conversion worker, null when none runs
  bool close_when_finished_ = false;
  bool conversion_started_ = false;
  bool clips_loaded_ = false;  // the clip list was built or restored
  _CONVERT_OUTCOME outcome_;
  std::binary_semaphore ack_{0};  // the answer to every worker message
  // The worker's message box request.
  std::string box_text_, box_caption_;
  unsigned box_type_ = 0;
};
