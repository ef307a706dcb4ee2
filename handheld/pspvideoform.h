// The handheld window: local videos on the left, videos on the PSP's memory
// stick on the right, copying both ways with progress and Cancel, deleting
// and refreshing. Open it with
//   TPSPVideoForm form(parent, output_folder);
//   form.exec();
// The logic lives in the plain classes it holds (VideoListModel,
// HandheldDetector, HandheldTransfer); the window draws and dispatches.
#pragma once
#include <QDialog>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "handheld/detect.h"
#include "handheld/drives.h"
#include "handheld/transfer.h"
#include "handheld/videolist.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPainter;
class QProgressBar;
class QPushButton;
class QThread;

namespace sylvo_handheld {

class MountWatcher;

// Where the window looks for devices and how it asks the user; the defaults
// are the real machine and real message boxes, tests put in their own.
struct HandheldEnvironment {
  // Finds the handheld; null means the real machine.
  std::shared_ptr<HandheldDetector> detector;
  // File whose priority mark signals mount changes; empty for polling only.
  QString watch_path = QStringLiteral("/proc/self/mountinfo");
  // Shows a message; `question` gives OK and Cancel buttons. Returns true for
  // OK. Null means a QMessageBox owned by the window.
  std::function<bool(const QString& text, const QString& caption, bool question)> message_box;
  // Asks for a folder to take as the memory stick's drive, starting at the
  // given one; empty when the user cancels. Null means a folder dialog.
  std::function<QString(const QString& start)> choose_folder;
};

class TPSPVideoForm : public QDialog {
  Q_OBJECT
 public:
  // `local_folder` is the program's output folder, listed on the left.
  TPSPVideoForm(QWidget* parent, const QString& local_folder, HandheldEnvironment environment = {});
  ~TPSPVideoForm() override;

  // The local folder given at construction.
  QString LocalFolder;
  // The copy commands; its cancel flag is set by Cancel and read by the copy
  // running on the worker.
  HandheldTransfer Transfer;
  std::atomic<bool>& CancelCopy = Transfer.cancel;
  // 1 once FormCreate has run; device changes wait for it.
  int Ready = 0;
  // Lines of the two lists with their thumbnails and lengths, in line order.
  VideoListModel LocalVideos;
  VideoListModel DeviceVideos;

  // Controls, named as the form defines them.
  QLineEdit* OutputDirectoryEdit = nullptr;
  QPushButton* OutputDirectoryBrowse = nullptr;
  // The drive taken for the memory stick: handhelds, mounted removable
  // drives, picked folders, and a "Browse..." entry that picks one.
  QComboBox* DriveCombo = nullptr;
  // Says that no handheld was found (the chosen drive is used instead).
  QLabel* NoHandheldLabel = nullptr;
  QListWidget* PSPVideoListBox = nullptr;
  QListWidget* OnPSPListBox = nullptr;
  QPushButton* CopyToBtn = nullptr;
  QPushButton* CopyFromBtn = nullptr;
  QPushButton* PSPVideoRefreshBtn = nullptr;
  QPushButton* bsSkinButton3 = nullptr;
  QPushButton* OnPSPRefreshBtn = nullptr;
  QPushButton* bsSkinButton5 = nullptr;
  QCheckBox* GenThumCheckBox = nullptr;
  QLabel* TextStatusStdLabel = nullptr;
  QProgressBar* CopyGauge = nullptr;
  QPushButton* CancelBtn = nullptr;
  QPushButton* bsSkinButton1 = nullptr;

  // Whether a copy command is running on the worker.
  bool CopyRunning() const { return copy_thread_ != nullptr; }
  // The mount-table watcher (tests make it look again at once).
  MountWatcher* Watcher() const { return watcher_; }

  // Handlers.
  void FormCreate();
  void WndProc();  // a device arrived or left
  void OutputDirectoryEditChange();
  void PSPDriveComboBoxChange();
  void PSPVideoRefreshBtnClick();
  void OnPSPRefreshBtnClick();
  void bsSkinButton3Click();
  void bsSkinButton5Click();
  void CopyToBtnClick();
  void CopyFromBtnClick();
  void CancelBtnClick();
  void PSPVideoListBoxDrawItem(QPainter* painter, const QRect& rect, int index, bool selected);
  void OnPSPListBoxDrawItem(QPainter* painter, const QRect& rect, int index, bool selected);

  // Refills the device list from the stick selected in DriveCombo.
  void ListDeviceVideos();
  // Takes `folder` as the memory stick's drive (the folder above MP_ROOT
  // when it is MP_ROOT or one of its video folders), adds it to DriveCombo
  // and selects it.
  void ChooseDriveFolder(const QString& folder);
  // The drive selected in DriveCombo; empty when none is.
  QString DriveRoot() const;

 signals:
  // A copy command has ended and both lists are refreshed.
  void CopyFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  // Refills DriveCombo, showing `wanted` when it is listed.
  void FillDriveCombo(const QString& wanted = QString());
  void BrowseDriveFolder();
  void UpdateCopyToEnabled();
  // Sizes the small buttons to their captions and icon in the current style.
  void FitButtons();
  void RefreshLocal();
  void RefreshLists();
  void FillListWidget(QListWidget* list, const VideoListModel& model);
  void DeleteSelected(QListWidget* list);
  QStringList SelectedPaths(QListWidget* list, const VideoListModel& model) const;
  bool ShowMessage(const QString& text, const QString& caption, bool question);
  void DrawLine(QPainter* painter, const QRect& rect, const VideoListModel& model, int index, bool selected);
  void BeginCopy();
  void StartWorker(std::function<TransferReport()> job);
  void EndCopy(const TransferReport& report);

  HandheldEnvironment env_;
  // Folders the user took as drives, kept across refills.
  QStringList picked_folders_;
  // Handhelds listed at the last refill, to notice one plugged in.
  QStringList known_handhelds_;
  // The drive shown before the "Browse..." entry was chosen.
  QString drive_root_;
  MountWatcher* watcher_ = nullptr;
  QThread* copy_thread_ = nullptr;
};

}  // namespace sylvo_handheld
