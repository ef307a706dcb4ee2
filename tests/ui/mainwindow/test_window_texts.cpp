// The windows' texts whole at their default sizes, read from the widgets:
// every line of the main window's profile box (closed and in its list), the
// status bar without an empty box, the options wizard's Format box for every
// profile and its output file edit showing the start of a long path, and
// the "Converting Done!" box with room for its caption, and the About box's
// credits. A picture of each is
// saved under <build>/screens/<platform>/. Runs on the offscreen platform
// and, where Xvfb is installed, once more on a real X server.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>

#include "host/hooks.h"
#include "tests/ui/optionswizard/wizard_test_support.h"
#include "ui/mainwindow/mainwindow.h"
#include "ui/services/qt_test_env.h"
#include "ui/services/window_host.h"

namespace {

QString ScreensFolder() {
  const QString folder = QString(SYLVO_BINARY_DIR) + "/screens/" + QGuiApplication::platformName();
  EXPECT_TRUE(QDir().mkpath(folder));
  return folder;
}

// Whether a closed combo box draws its current line whole: one more
// character after the text changes the picture only when the box has room
// beyond the text's end (a cut text looks the same with or without it).
bool DrawnWhole(QComboBox* box) {
  const int row = box->currentIndex();
  const QString text = box->itemText(row);
  const QImage shown = box->grab().toImage();
  box->setItemText(row, text + "W");
  const QImage longer = box->grab().toImage();
  box->setItemText(row, text);
  return shown != longer;
}

// Every line of an open combo box's list gets the width its text needs.
void ExpectListLinesWhole(QComboBox* box) {
  box->showPopup();
  QApplication::processEvents();
  QAbstractItemView* view = box->view();
  ASSERT_TRUE(view->isVisible());
  for (int row = 0; row < box->count(); ++row) {
    SCOPED_TRACE(box->itemText(row).toStdString());
    const QModelIndex index = view->model()->index(row, 0);
    EXPECT_GE(view->visualRect(index).width(), view->sizeHintForIndex(index).width());
  }
  box->hidePopup();
}

TEST(WindowTexts, TheMainWindowShowsEveryProfileWholeAndNoEmptyBox) {
  TSylvoDVDMainForm form;
  form.show();
  QApplication::processEvents();
  ASSERT_EQ(form.size(), QSize(960, 520));
  auto* box = form.findChild<QComboBox*>("OutputProfileComboBox");
  ASSERT_NE(box, nullptr);
  ASSERT_GT(box->count(), 6);
  int widest = 0;
  for (int row = 0; row < box->count(); ++row) {
    SCOPED_TRACE(box->itemText(row).toStdString());
    box->setCurrentIndex(row);
    QApplication::processEvents();
    EXPECT_TRUE(DrawnWhole(box));
    if (box->fontMetrics().horizontalAdvance(box->currentText()) >
        box->fontMetrics().horizontalAdvance(box->itemText(widest)))
      widest = row;
  }
  box->setCurrentIndex(widest);
  QApplication::processEvents();
  ASSERT_TRUE(form.grab().save(ScreensFolder() + "/main_window_widest_profile.png"));
  ExpectListLinesWhole(box);
  box->setCurrentIndex(0);

  // Idle, the status bar holds the hint panel and nothing empty beside it:
  // the gauge shows only while a source is read.
  auto* status = form.findChild<QStatusBar*>("StatusBar1");
  ASSERT_NE(status, nullptr);
  EXPECT_FALSE(form.MainGauge->isVisible());
  for (const QProgressBar* gauge : status->findChildren<QProgressBar*>()) EXPECT_FALSE(gauge->isVisible());
  ASSERT_TRUE(form.grab().save(ScreensFolder() + "/main_window.png"));
}

TEST(WindowTexts, TheWizardShowsTheFormatOfEveryProfileWholeAndTheStartOfTheOutputFile) {
  TestItem item;
  const char long_name[] = "/home/somebody_with_a_long_name/Documents/My Videos/Holiday 2026/VTS_01_0.mpg";
  std::snprintf(item.Options.output_file, sizeof item.Options.output_file, "%s", long_name);
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  wizard->show();
  wizard->NextBtnClick();
  wizard->OutputPageControl->setCurrentIndex(0);
  QApplication::processEvents();
  auto* edit = wizard->findChild<QLineEdit*>("OutputVideoFileEdit");
  auto* formats = wizard->findChild<QComboBox*>("VideoFormatComboBox");
  auto* profiles = wizard->findChild<QComboBox*>("OutputProfileComboBox");
  ASSERT_TRUE(edit && formats && profiles);

  // The path is longer than the edit: its start shows, not its end.
  ASSERT_GT(edit->fontMetrics().horizontalAdvance(long_name), edit->width());
  EXPECT_EQ(edit->text(), long_name);
  EXPECT_EQ(edit->cursorPosition(), 0);
  // The cursor, at the first character, stands at the edit's left side.
  EXPECT_LT(edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(), edit->fontMetrics().averageCharWidth() * 2);
  ASSERT_TRUE(wizard->grab().save(ScreensFolder() + "/wizard_general_long_output.png"));

  for (int row = 0; row < profiles->count(); ++row) {
    SCOPED_TRACE(profiles->itemText(row).toStdString());
    profiles->setCurrentIndex(row);
    QApplication::processEvents();
    ASSERT_GE(formats->currentIndex(), 0);
    EXPECT_TRUE(DrawnWhole(formats));
    ExpectListLinesWhole(formats);
    if (row == 0) {
      ASSERT_TRUE(wizard->grab().save(ScreensFolder() + "/wizard_general_format.png"));
    }
  }
  EXPECT_TRUE(log.texts.empty()) << log.texts[0];
  wizard->hide();
}

// The main window's end-of-batch box: its short text makes a narrow box,
// and its title bar must still show "Information" whole.
TEST(WindowTexts, TheConvertingDoneBoxLeavesRoomForItsCaption) {
  TSylvoDVDMainForm form;
  form.show();
  QApplication::processEvents();
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seen = true;
    EXPECT_EQ(box->windowTitle(), "Information");
    QFont bold = box->font();
    bold.setBold(true);
    const QString title = QString::fromUtf8("Information \u2014 ") + QApplication::applicationDisplayName();
    EXPECT_EQ(QApplication::applicationDisplayName(), "Sylvo Disc Studio");
    EXPECT_GE(box->width(), QFontMetrics(bold).horizontalAdvance(title) + 4 * 24);
    EXPECT_TRUE(box->grab().save(ScreensFolder() + "/converting_done_box.png"));
    box->done(QMessageBox::Ok);
  });
  ShowMessageBox(&form, "Converting Done!", "Information", MB_OK);
  EXPECT_TRUE(seen);
}

// The About box opened from the main window: its credits read whole.
TEST(WindowTexts, TheAboutBoxShowsItsCreditsWhole) {
  TSylvoDVDMainForm form;
  form.show();
  QApplication::processEvents();
  bool seen = false;
  QTimer::singleShot(0, [&] {
    QWidget* about = QApplication::activeModalWidget();
    ASSERT_NE(about, nullptr);
    seen = true;
    auto* credits = about->findChild<QLabel*>("CreditsLabel");
    ASSERT_NE(credits, nullptr);
    EXPECT_TRUE(credits->text().contains("FFmpeg")) << credits->text().toStdString();
    EXPECT_LE(credits->heightForWidth(credits->contentsRect().width()), credits->contentsRect().height());
    EXPECT_TRUE(about->grab().save(ScreensFolder() + "/about_box.png"));
    about->close();
  });
  form.About1Click();
  EXPECT_TRUE(seen);
}

}  // namespace
