// The codec log window: mirrors CodecLog, the codec library's log lines,
// into a read-only memo, copying the new entries every 500 ms. The main
// window makes it once, shows it modelessly and keeps it; closing it only
// hides it, and its timer runs while it exists.
#pragma once
#include <QDialog>
#include <QtGlobal>
#include <memory>

class QTimer;

namespace Ui {
class TTAVIVideoLogForm;
}

class TTAVIVideoLogForm : public QDialog {
  Q_OBJECT

 public:
  // codec_log_window: the owner's pointer to this window (its
  // CodecLogWindow); the window sets it to null when it is destroyed. May be
  // null. The memo shows the log as it is at once.
  explicit TTAVIVideoLogForm(QWidget* owner, TTAVIVideoLogForm** codec_log_window = nullptr);
  ~TTAVIVideoLogForm() override;

  // One tick: copies the entries of CodecLog the memo does not show yet (all
  // of it when the log holds fewer entries than were copied, or when entries
  // already copied changed: CodecLogRewrites) and puts the caret at the
  // start of the last line. Holds CodecLogLock throughout.
  void Timer1Timer();

  QTimer* Timer1;

 private:
  void FormCreate();
  void FormDestroy();

  std::unique_ptr<Ui::TTAVIVideoLogForm> ui_;
  TTAVIVideoLogForm** codec_log_window_;
  // Entries of CodecLog the memo holds. Counted instead of taken from the
  // memo's line count, since one entry may hold several lines.
  qsizetype copied_ = 0;
  // CodecLogRewrites when the memo was last filled.
  quint64 rewrites_seen_ = 0;
};
