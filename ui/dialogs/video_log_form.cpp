#include "ui/dialogs/video_log_form.h"

#include <QMutexLocker>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTimer>

#include "ui/dialogs/placement.h"
#include "ui/services/codec_log.h"
#include "ui_video_log_form.h"

namespace {

constexpr int kRefreshIntervalMs = 500;

// The entries first..last-1 as memo text: one line per entry, without the
// newline that ends each entry.
QString MemoText(const QStringList& log, qsizetype first, qsizetype last) {
  QString text;
  for (qsizetype i = first; i < last; ++i) {
    QStringView entry(log[i]);
    if (entry.endsWith(u'\n')) entry.chop(1);
    if (i > first) text += u'\n';
    text += entry;
  }
  return text;
}

}  // namespace

TTAVIVideoLogForm::TTAVIVideoLogForm(QWidget* owner, TTAVIVideoLogForm** codec_log_window)
    : QDialog(owner),
      Timer1(new QTimer(this)),
      ui_(std::make_unique<Ui::TTAVIVideoLogForm>()),
      codec_log_window_(codec_log_window) {
  ui_->setupUi(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(kRefreshIntervalMs);
  connect(Timer1, &QTimer::timeout, this, &TTAVIVideoLogForm::Timer1Timer);
  Timer1->start();
  FormCreate();
  CentreOnScreen(this);
}

TTAVIVideoLogForm::~TTAVIVideoLogForm() { FormDestroy(); }

void TTAVIVideoLogForm::FormCreate() { Timer1Timer(); }

void TTAVIVideoLogForm::FormDestroy() {
  if (codec_log_window_ && *codec_log_window_ == this) *codec_log_window_ = nullptr;
}

void TTAVIVideoLogForm::Timer1Timer() {
  // The worker waits for at most one memo update.
  QMutexLocker lock(&CodecLogLock);
  const qsizetype count = CodecLog.size();
  const bool rewritten = CodecLogRewrites != rewrites_seen_;
  if (count == copied_ && !rewritten) return;

  QPlainTextEdit* memo = ui_->VideoCodecMemo;
  memo->setUpdatesEnabled(false);
  // Entries changed in place (a repeat counted) or dropped from the
  // encoding's tail: the memo takes the whole log again, which is bounded.
  if (count < copied_ || copied_ == 0 || rewritten) {
    memo->setPlainText(MemoText(CodecLog, 0, count));
  } else {
    QTextCursor end(memo->document());
    end.movePosition(QTextCursor::End);
    end.insertBlock();
    end.insertText(MemoText(CodecLog, copied_, count));
  }
  copied_ = count;
  rewrites_seen_ = CodecLogRewrites;
  // The caret goes to column 0 of the last line (of the only, empty line when
  // the log is empty).
  QTextCursor caret(memo->document());
  caret.movePosition(QTextCursor::End);
  caret.movePosition(QTextCursor::StartOfBlock);
  memo->setTextCursor(caret);
  memo->setUpdatesEnabled(true);
  memo->ensureCursorVisible();
}
