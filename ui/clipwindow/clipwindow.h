// The clip window: loads one source item into the engine, previews it, cuts
// it into clips and converts them on a worker thread with a live preview,
// progress and a Stop button. Opened modally by the main window, to edit
// clips (mode 0) or to convert at once and close (mode 1, the batch).
//
// The window is a view over its ClipSession, which loads the item, keeps
// the clips and runs the conversion worker; the worker's messages reach the
// window through the session on the UI thread, never a widget directly.
#pragma once
#include <QDialog>
#include <QImage>
#include <array>
#include <string>

#include "ui/clipwindow/clip_session.h"
#include "ui/clipwindow/seek_coalescer.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSlider;
class QWidget;
struct _VOB_INFO;

class TSylvoDVD2VCDForm : public QDialog, private ClipSessionView {
 public:
  // mode 0: clip and convert; 1: convert at once and close when done.
  TSylvoDVD2VCDForm(QWidget* owner, int32_t mode, _VOB_INFO* item);
  ~TSylvoDVD2VCDForm() override;

  // The loaded item, its clips and its conversion.
  ClipSession& Session() { return session_; }
  const ClipSession& Session() const { return session_; }

  // --- UI thread ---
  void LoadTitle();
  void ConvertBtnClick();
  // Draws the picture at the engine's position into the preview.
  void ShowFrame();

  // True while a conversion worker exists.
  bool WorkerRunning() const { return session_.WorkerRunning(); }
  // How the last conversion ended (CONVERT_FAILED with a text when the
  // title could not be loaded or nothing was converted in mode 1).
  const _CONVERT_OUTCOME& LastOutcome() const { return session_.LastOutcome(); }
  bool ConversionStarted() const { return session_.ConversionStarted(); }
  bool StopWasRequested() const { return session_.StopRequested.load() != 0; }
  int32_t Mode() const { return mode_; }
  const ClipList& Clips() const { return session_.Clips(); }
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
  void closeEvent(QCloseEvent* e) override;
  void reject() override;
  void done(int result) override;
  bool event(QEvent* e) override;

 private:
  // --- ClipSessionView: the worker's messages and the session's state ---
  void ClipFrame(const _FRAME_INFO& preview, const char* text) override;
  void ClipProgress(int32_t frames_done, int32_t slider_position) override;
  void ClipRange(int32_t total_frames) override;
  void ClipState(_CLIP_STATE state, const char* text) override;
  void ClipRedraw() override;
  int ClipMessageBox(const char* text, const char* caption, unsigned type) override;
  void TitleLoadedChanged(int32_t loaded) override;
  void ConversionEnded() override;
  // The status text says how the last conversion ended (whatever ended it:
  // done, stopped, declined or failed), and the gauge and clip caption
  // follow.
  void ShowOutcome();

  // SetConverting's states: while converting, the controls are locked and
  // Convert is the Stop button.
  enum ConvertingState : int32_t { NOT_CONVERTING = 0, CONVERTING = 1 };

  void BuildControls();
  // The controls a conversion locks and the loaded state enables.
  std::array<QWidget*, 14> LockedControls() const;
  void ApplyTitleLoaded(int32_t loaded);
  void SetConverting(ConvertingState state);
  // The window may close now: never while it converts; during the title's
  // load it may, and the load ends without a conversion.
  bool MayClose();
  void FillClipList();
  void ShowClipCaption();
  void SetTimeEdit(QLineEdit* edit, int32_t seconds);
  bool Idle() const { return session_.Idle(); }
  int Box(const QString& text, const QString& caption, unsigned type);

  void TrackBar1Change(int value);
  // Seeks the preview to a title time (coalesced with the slider's seeks).
  void SeekPreview(double seconds);
  void RunScheduledSeek();
  // Shows the time and picture of the slider's place (after a conversion
  // that left the session open, the slider shows where it got to).
  void JumpToSliderTime();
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

  int32_t mode_;
  ClipSession session_;
  QImage preview_image_;
  double begin_mark_ = 0, end_mark_ = 0;
  bool slider_reentry_ = false;
  SeekCoalescer seeks_;
  ConvertingState converting_ = NOT_CONVERTING;
  int32_t ui_title_loaded_ = 0;  // the loaded state the widgets show
  bool close_when_finished_ = false;
};
