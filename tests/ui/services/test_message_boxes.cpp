// The program's message boxes: each opens over the window it belongs to
// (also when the caller names none: the modal window in front), and a long
// path or name in its text wraps so that the whole of it can be read, text
// copied from it has no break marks, and its caption fits its title bar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>

#include "host/hooks.h"
#include "tests/ui/services/qt_test_env.h"
#include "ui/services/window_host.h"

namespace {

// A path of many folders with no blank in it, longer than any box is wide.
QString LongPath() {
  QString path;
  for (int i = 0; i < 12; ++i) path += QString("/folder_number_%1_of_the_output").arg(i);
  return path + "/" + QString(90, 'm') + ".mpg";
}

// Shows a box and, once it is up, hands it to `look` and closes it.
void ShowAndLook(QWidget* owner, const QString& text, const std::function<void(QMessageBox*)>& look,
                 const QString& caption = "ERROR") {
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seen = true;
    look(box);
    box->done(QMessageBox::Ok);
  });
  EXPECT_EQ(ShowMessageBox(owner, text, caption, MB_OK | MB_ICONERROR), IDOK);
  EXPECT_TRUE(seen);
}

TEST(MessageBoxes, EachBoxOpensOverItsOwnWindow) {
  QWidget main_window;
  main_window.setGeometry(10, 10, 300, 200);
  main_window.show();
  QWidget child(&main_window);
  QDialog modal(&main_window);
  struct Case {
    const char* what;
    QWidget* given;     // the owner the caller names
    QWidget* expected;  // the window the box must open over
    bool modal_up;      // a modal window is in front
  } cases[] = {
      {"a window", &main_window, &main_window, false},
      {"a control in a window", &child, &main_window, false},
      {"no owner, a modal window in front", nullptr, &modal, true},
      {"a window behind the modal one", &main_window, &main_window, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.modal_up) {
      modal.setModal(true);
      modal.show();
    }
    EXPECT_EQ(BoxOwner(c.given), c.expected);
    ShowAndLook(c.given, "A short text.", [&](QMessageBox* box) { EXPECT_EQ(box->parentWidget(), c.expected); });
    modal.hide();
  }
}

TEST(MessageBoxes, ALongPathWrapsAndCanBeReadWhole) {
  const QString path = LongPath();
  const QString text = "The output filename is too long! \"" + path + "\" with its folder has 1030 bytes.";
  // The breaks never change the text a reader sees.
  const QString breakable = BreakableText(text);
  EXPECT_GT(breakable.size(), text.size());
  EXPECT_EQ(QString(breakable).remove(QChar(0x200B)), text);
  EXPECT_EQ(BreakableText("A short text."), "A short text.");

  QWidget owner;
  owner.show();
  ShowAndLook(&owner, text, [&](QMessageBox* box) {
    auto* label = box->findChild<QLabel*>("qt_msgbox_label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().remove(QChar(0x200B)), text);
    // Laid out in the label's width, every line of the text fits in it and
    // the label is tall enough for all of them.
    const QFontMetrics metrics(label->font());
    const QRect needed = metrics.boundingRect(QRect(0, 0, label->width(), 100000), Qt::TextWordWrap, label->text());
    EXPECT_LE(needed.width(), label->width());
    EXPECT_LE(needed.height(), label->height());
    // The same layout of the text as it stands would not fit: the reference
    // that the check above can fail.
    EXPECT_GT(metrics.boundingRect(QRect(0, 0, label->width(), 100000), Qt::TextWordWrap, text).width(),
              label->width());
  });
}

// What a user copies from a box is the text itself: a path pasted elsewhere
// names the file, with none of the marks that let the box wrap it.
TEST(MessageBoxes, TextCopiedFromABoxHasNoBreakMarks) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  ASSERT_NE(clipboard, nullptr);
  const QString path = LongPath();
  const QString text = "Could not open '" + path + "': the output folder does not exist";
  QWidget owner;
  owner.show();
  // What the user selects in the box's text: all of it, or only the path.
  const struct {
    const char* how;
    QString selected;
  } cases[] = {{"the whole text", text}, {"the path alone", path}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    clipboard->setText("before");
    QString copied;
    ShowAndLook(&owner, text, [&](QMessageBox* box) {
      auto* label = box->findChild<QLabel*>("qt_msgbox_label");
      ASSERT_NE(label, nullptr);
      // The box shows the marks...
      const QString shown = label->text();
      ASSERT_TRUE(shown.contains(QChar(0x200B)));
      // ...and the user selects the shown characters from the first to the
      // last of the part wanted.
      const qsizetype from = text.indexOf(c.selected), to = from + c.selected.size();
      ASSERT_GE(from, 0);
      qsizetype start = -1, end = -1, plain = 0;
      for (qsizetype i = 0; i <= shown.size(); ++i) {
        if (i < shown.size() && shown[i] == QChar(0x200B)) continue;
        if (plain == from && start < 0) start = i;
        if (plain == to) end = i;
        ++plain;
      }
      ASSERT_GE(start, 0);
      ASSERT_GT(end, start);
      label->setSelection(static_cast<int>(start), static_cast<int>(end - start));
      QTest::keySequence(label, QKeySequence::Copy);
      QApplication::processEvents();
      copied = clipboard->text();
    });
    // The copy has none of the marks: it is the text as written.
    EXPECT_EQ(copied, c.selected);
  }
  // Outside a box the clipboard is left alone.
  clipboard->setText(QString("a") + QChar(0x200B) + "b");
  QApplication::processEvents();
  EXPECT_EQ(clipboard->text(), QString("a") + QChar(0x200B) + "b");
}

// A short text makes a narrow box: it is still wide enough for the title
// bar to show the whole caption with the program's name after it.
TEST(MessageBoxes, TheCaptionFitsTheBoxesWidth) {
  QWidget owner;
  owner.show();
  const struct {
    QString caption, text;
  } cases[] = {
      {"Information", "Converting Done!"},
      {"WARNING", "There is no checked DVD video item to convert! Please check DVD video item!"},
      {"Sylvo Disc Studio Error", "Failed to open IFO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption.toStdString());
    ShowAndLook(
        &owner, c.text,
        [&](QMessageBox* box) {
          QFont bold = box->font();
          bold.setBold(true);
          const QString title = c.caption + QString::fromUtf8(" \u2014 ") + QApplication::applicationDisplayName();
          // Room for the title, and at least for an icon and three buttons
          // beside it.
          EXPECT_GE(box->width(), QFontMetrics(bold).horizontalAdvance(title) + 4 * 24) << box->width();
        },
        c.caption);
  }
}

}  // namespace
