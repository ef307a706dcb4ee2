// The codec log window mirrors CodecLog: the entries it has not shown yet on
// each tick, lines logged from another thread included, with the caret at the
// start of the last line.
#include <gtest/gtest.h>

#include <QMutexLocker>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <atomic>
#include <cstdarg>
#include <thread>

#include "tests/ui/dialogs/dialog_test_env.h"
#include "ui/dialogs/video_log_form.h"
#include "ui/services/codec_log.h"

namespace {

void SetLog(const QStringList& entries) {
  QMutexLocker lock(&CodecLogLock);
  CodecLog = entries;
}

void AddLog(const QString& entry) {
  QMutexLocker lock(&CodecLogLock);
  CodecLog.append(entry);
}

// Calls the codec library's log callback as the library does.
void Log(void* context, const char* format, ...) {
  va_list args;
  va_start(args, format);
  CodecLogCallback(context, 32, format, args);
  va_end(args);
}

// The same, as the library logs while frames are encoded.
void LogEncoding(void* context, const char* format, ...) {
  va_list args;
  va_start(args, format);
  CodecLogFramesCallback(context, 32, format, args);
  va_end(args);
}

QPlainTextEdit* Memo(QDialog& d) { return d.findChild<QPlainTextEdit*>("VideoCodecMemo"); }

QStringList Lines(QDialog& d) {
  const QString text = Memo(d)->toPlainText();
  return text.isEmpty() ? QStringList() : text.split(u'\n');
}

// Line (0-based) and column of the caret.
std::pair<int, int> Caret(QDialog& d) {
  const QTextCursor c = Memo(d)->textCursor();
  return {c.blockNumber(), c.positionInBlock()};
}

class VideoLogForm : public ::testing::Test {
 protected:
  void SetUp() override { SetLog({}); }
  void TearDown() override { SetLog({}); }
};

TEST_F(VideoLogForm, NewWindowShowsTheLogAtOnceAndEmptyWhenNothingWasLogged) {
  TTAVIVideoLogForm empty(nullptr);
  EXPECT_EQ(empty.windowTitle(), "Codec Logs");
  EXPECT_TRUE(Memo(empty)->isReadOnly());
  EXPECT_TRUE(Memo(empty)->toPlainText().isEmpty());
  EXPECT_EQ(Caret(empty), std::make_pair(0, 0));

  SetLog({"[mpeg1video @ 0x1] first\n", "second\n"});
  TTAVIVideoLogForm form(nullptr);
  EXPECT_EQ(Lines(form), (QStringList{"[mpeg1video @ 0x1] first", "second"}));
  EXPECT_EQ(Caret(form), std::make_pair(1, 0));
}

TEST_F(VideoLogForm, TickAppendsOnlyTheNewEntries) {
  SetLog({"line 1\n", "line 2\n", "line 3\n"});
  TTAVIVideoLogForm form(nullptr);
  ASSERT_EQ(Lines(form).size(), 3);
  AddLog("line 4\n");
  AddLog("line 5\n");
  form.Timer1Timer();
  EXPECT_EQ(Lines(form), (QStringList{"line 1", "line 2", "line 3", "line 4", "line 5"}));
  EXPECT_EQ(Caret(form), std::make_pair(4, 0));

  // Equal counts: nothing changes, not even where the user put the caret.
  QTextCursor elsewhere(Memo(form)->document()->findBlockByNumber(1));
  elsewhere.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 3);
  Memo(form)->setTextCursor(elsewhere);
  const int revision = Memo(form)->document()->revision();
  for (int i = 0; i < 3; ++i) form.Timer1Timer();
  EXPECT_EQ(Memo(form)->document()->revision(), revision);
  EXPECT_EQ(Caret(form), std::make_pair(1, 3));
  EXPECT_EQ(Lines(form).size(), 5);
}

TEST_F(VideoLogForm, EntriesHoldingSeveralLinesOrNoneAreCountedAsEntries) {
  // An entry may carry inner newlines or be an empty line; the window counts
  // entries, so neither repeats nor drops anything on later ticks.
  SetLog({"\n", "a\nb\n"});
  TTAVIVideoLogForm form(nullptr);
  EXPECT_EQ(Lines(form), (QStringList{"", "a", "b"}));
  AddLog("c\n");
  form.Timer1Timer();
  form.Timer1Timer();
  EXPECT_EQ(Lines(form), (QStringList{"", "a", "b", "c"}));
  EXPECT_EQ(Caret(form), std::make_pair(3, 0));
}

TEST_F(VideoLogForm, ShorterLogReplacesTheMemo) {
  SetLog({"x\n", "y\n", "z\n"});
  TTAVIVideoLogForm form(nullptr);
  SetLog({"only\n"});
  form.Timer1Timer();
  EXPECT_EQ(Lines(form), QStringList{"only"});
  SetLog({});
  form.Timer1Timer();
  EXPECT_TRUE(Memo(form)->toPlainText().isEmpty());
  EXPECT_EQ(Caret(form), std::make_pair(0, 0));
  AddLog("again\n");
  form.Timer1Timer();
  EXPECT_EQ(Lines(form), QStringList{"again"});
}

// While frames are encoded, entries already shown change (a repeat counted)
// or go (the encoding's tail trimmed) without the log's count changing: the
// window shows the log as it is, not the entries it once copied.
TEST_F(VideoLogForm, CountedAndTrimmedEntriesShowAsTheLogHoldsThem) {
  Log(nullptr, "set-up\n");
  TTAVIVideoLogForm form(nullptr);
  LogEncoding(nullptr, "clipping %d dct coefficients\n", 3);
  LogEncoding(nullptr, "other\n");
  form.Timer1Timer();
  EXPECT_EQ(Lines(form), (QStringList{"set-up", "clipping 3 dct coefficients", "other"}));
  // Two entries again, one of them counted and moved last.
  LogEncoding(nullptr, "clipping %d dct coefficients\n", 3);
  form.Timer1Timer();
  EXPECT_EQ(Lines(form), (QStringList{"set-up", "other", "clipping 3 dct coefficients (repeated 2 times)"}));
  EXPECT_EQ(Caret(form), std::make_pair(2, 0));
  // A tail that is full: as many entries as before, the oldest gone.
  for (qsizetype i = 0; i < kCodecLogEncodingEntries; ++i)
    LogEncoding(nullptr, "kind %s\n", QByteArray(1 + int(i) % 50, 'a' + char(i / 50)).constData());
  form.Timer1Timer();
  const QStringList lines = Lines(form);
  ASSERT_EQ(lines.size(), 1 + kCodecLogEncodingEntries);
  EXPECT_EQ(lines.first(), "set-up");
  EXPECT_FALSE(lines.contains("other"));
  EXPECT_EQ(lines, CodecLogEntriesFrom(0).join("").chopped(1).split(u'\n'));
}

TEST_F(VideoLogForm, ShowsLinesLoggedFromAnotherThread) {
  TTAVIVideoLogForm form(nullptr);
  constexpr int kLines = 300;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < kLines; ++i) {
      Log(nullptr, "frame %d ", i);  // a piece: the line goes on
      Log(nullptr, "of %d\n", kLines);
    }
    done = true;
  });
  // The UI thread keeps ticking while the worker logs.
  while (!done) form.Timer1Timer();
  worker.join();
  form.Timer1Timer();

  const QStringList lines = Lines(form);
  ASSERT_EQ(lines.size(), kLines);
  for (int i = 0; i < kLines; ++i) {
    EXPECT_EQ(lines[i], QString("frame %1 of %2").arg(i).arg(kLines)) << i;
  }
  EXPECT_EQ(Caret(form), std::make_pair(kLines - 1, 0));
}

TEST_F(VideoLogForm, TimerRunsEvery500MsAlsoWhileHidden) {
  TTAVIVideoLogForm form(nullptr);
  EXPECT_EQ(form.Timer1->interval(), 500);
  EXPECT_TRUE(form.Timer1->isActive());
  form.show();
  form.close();  // closing only hides
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(form.Timer1->isActive());
  std::thread worker([] { Log(nullptr, "from the worker\n"); });
  worker.join();
  // The timer, not a direct call, brings the line in; the wait is generous.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Lines(form) == QStringList{"from the worker"}; }, 30000));
}

TEST_F(VideoLogForm, DestroyingTheWindowClearsTheOwnersPointer) {
  TTAVIVideoLogForm* CodecLogWindow = nullptr;
  CodecLogWindow = new TTAVIVideoLogForm(nullptr, &CodecLogWindow);
  TTAVIVideoLogForm* other = new TTAVIVideoLogForm(nullptr, &CodecLogWindow);
  delete other;  // not the owner's window: the pointer stays
  EXPECT_NE(CodecLogWindow, nullptr);
  delete CodecLogWindow;
  EXPECT_EQ(CodecLogWindow, nullptr);
}

}  // namespace
