// Every skin on the real windows, measured in their pictures: the main window
// with the Option menu open and no item (its per-item entries disabled, the
// Clip and Convert icons on the tool bar), and the clip window before and
// during a conversion (its time edits, clip list and buttons locked, its
// check boxes). Disabled text must differ clearly from enabled text, and
// icons and check boxes must stand out from their background. The pictures
// are kept in the build tree (scratch/skin_screens).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QToolButton>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/clip_items.h"
#include "support/clip_session_harness.h"
#include "tests/ui/services/qt_test_env.h"
#include "tests/ui/services/skin_measure.h"
#include "ui/clipwindow/clipwindow.h"
#include "ui/mainwindow/mainwindow.h"
#include "ui/services/skin_style.h"
#include "ui/services/skins.h"
#include "ui/services/window_host.h"

using namespace sylvo_test;
using skin_measure::Contrast;
using skin_measure::Hex;
using skin_measure::ReadInk;

namespace {

QString ShotName(const std::string& folder, const char* window, int skin) {
  QString name = QString::fromLatin1(SkinTable[skin].name).toLower();
  name.replace(QRegularExpression("[^a-z0-9]+"), "_");
  return QString::fromStdString(folder) + "/" + window + "_" + name + ".png";
}

// A widget's rectangle in its window's picture.
QRect InWindow(const QWidget* w, const QWidget* window, int margin) {
  return QRect(w->mapTo(window, QPoint(0, 0)), w->size()).adjusted(margin, margin, -margin, -margin);
}

// The best contrast of a check box's indicator against the colour beside it.
double IndicatorContrast(const QImage& shot, const QCheckBox* box, const QWidget* window) {
  QStyleOptionButton option;
  option.initFrom(box);
  option.text = box->text();
  const QRect indicator = box->style()
                              ->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box)
                              .translated(box->mapTo(window, QPoint(0, 0)));
  const QPoint beside = box->mapTo(window, QPoint(box->width() - 2, box->height() / 2));
  const QRgb around = shot.pixel(beside);
  double best = 1;
  for (int y = indicator.top(); y <= indicator.bottom(); ++y)
    for (int x = indicator.left(); x <= indicator.right(); ++x)
      best = std::max(best, Contrast(shot.pixel(x, y), around));
  return best;
}

class FailOnBox {
 public:
  FailOnBox() {
    SetMessageBoxProvider([](QWidget*, const QString& text, const QString&, unsigned) {
      ADD_FAILURE() << "box: " << text.toStdString();
      return IDOK;
    });
  }
  ~FailOnBox() { SetMessageBoxProvider({}); }
};

TEST(SkinScreens, MainWindowWithTheOptionMenuOpenAndNoItem) {
  FailOnBox boxes;
  ASSERT_TRUE(InstallSkinStyle());  // as the program does before its first window
  const std::string folder = scratch_dir("skin_screens_main");
  TSylvoDVDMainForm form;
  form.resize(760, 480);
  form.show();
  QCoreApplication::processEvents();
  QMenu* option = form.findChild<QMenu*>("Option1");
  ASSERT_NE(option, nullptr);
  auto* clip = form.findChild<QToolButton*>("ClipBtn");
  auto* convert = form.findChild<QToolButton*>("ConvertWizBtn");
  auto* remove = form.findChild<QToolButton*>("DeleteBtn");
  ASSERT_TRUE(clip && convert && remove);

  for (int i = 0; i < kSkinCount; ++i) {
    SCOPED_TRACE(SkinTable[i].name);
    ASSERT_TRUE(ApplySkin(i));
    QCoreApplication::processEvents();
    QMenuBar* bar = form.menuBar();
    // On an X server the events of the menu shown for the skin before can
    // still be on their way on a loaded machine and close the new popup at
    // once; it is opened again until it stays (a generous limit).
    QDeadlineTimer limit(std::chrono::minutes(1));
    do {
      option->popup(bar->mapToGlobal(bar->actionGeometry(option->menuAction()).bottomLeft()));
      QCoreApplication::processEvents();
    } while (!option->isVisible() && !limit.hasExpired());
    ASSERT_TRUE(option->isVisible());
    const QImage window = form.grab().toImage();
    const QImage menu = option->grab().toImage();
    option->hide();

    // The picture as the user sees it: the menu over the window.
    QImage shot(window.size().expandedTo(QSize(form.mapFromGlobal(option->pos()).x() + menu.width(),
                                               form.mapFromGlobal(option->pos()).y() + menu.height())),
                QImage::Format_RGB32);
    shot.fill(Qt::black);
    {
      QPainter p(&shot);
      p.drawImage(0, 0, window);
      p.drawImage(form.mapFromGlobal(option->pos()), menu);
    }
    EXPECT_TRUE(shot.save(ShotName(folder, "main", i), "PNG"));

    // Every enabled entry against every disabled one.
    std::vector<QRgb> on, off;
    for (QAction* a : option->actions()) {
      if (a->isSeparator() || !a->isVisible()) continue;
      const auto ink = ReadInk(menu, option->actionGeometry(a).adjusted(2, 1, -2, -1));
      (a->isEnabled() ? on : off).push_back(ink.ink);
      if (a->isEnabled()) {
        EXPECT_GE(ink.contrast, 4.0) << a->text().toStdString() << ": " << Hex(ink.ink) << " on "
                                     << Hex(ink.background);
      } else {
        EXPECT_GE(ink.contrast, 1.6) << a->text().toStdString() << ": " << Hex(ink.ink) << " on "
                                     << Hex(ink.background);
      }
    }
    ASSERT_FALSE(on.empty());
    ASSERT_FALSE(off.empty());  // no item: the per-item entries are off
    for (QRgb a : on)
      for (QRgb b : off) EXPECT_GE(Contrast(a, b), 2.0) << "enabled " << Hex(a) << " disabled " << Hex(b);

    // The tool bar icons, above their captions.
    for (QToolButton* b : {clip, convert, remove}) {
      SCOPED_TRACE(b->objectName().toStdString());
      const QRect button = InWindow(b, &form, 2);
      const int caption = b->fontMetrics().height() + 4;
      const QRect icon(button.center().x() - b->iconSize().width() / 2, button.top(), b->iconSize().width(),
                       button.height() - caption);
      const auto ink =
          skin_measure::ReadInkOn(window, icon, skin_measure::Background(window, button), b->isEnabled() ? 3.0 : 1.6);
      EXPECT_GE(ink.contrast, b->isEnabled() ? 4.0 : 1.6) << Hex(ink.ink) << " on " << Hex(ink.background);
      EXPECT_GE(ink.strong, 20);
    }
  }
}

// Grabs the window under every skin when the conversion has made 20 frames.
class MidConversionShots : public QObject {
 public:
  explicit MidConversionShots(TSylvoDVD2VCDForm* w) : window_(w) { w->Session().installEventFilter(this); }
  std::vector<QImage> shots;
  bool locked = false;  // the clip controls were locked while grabbing

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (static_cast<uint32_t>(e->type()) == WM_CLIP_PROGRESS && shots.empty() &&
        static_cast<ClipMessageEvent*>(e)->wparam == 20) {
      locked = !window_->StartTimeEdit->isEnabled() && !window_->ClipListBox->isEnabled() &&
               !window_->CreateClipBtn->isEnabled();
      for (int i = 0; i < kSkinCount; ++i) {
        ApplySkin(i);
        shots.push_back(window_->grab().toImage());
      }
    }
    return false;
  }

 private:
  TSylvoDVD2VCDForm* window_;
};

TEST(SkinScreens, ClipWindowDuringAConversion) {
  FailOnBox boxes;
  ASSERT_TRUE(InstallSkinStyle());
  const std::string folder = scratch_dir("skin_screens_clip");
  const std::string out = folder + "/skins.mpg";
  auto item = MakeVcdTitleItem(media_path("ntsc/VIDEO_TS/VTS_01_0.IFO"), out);
  TSylvoDVD2VCDForm w(nullptr, 0, item.get());
  w.show();
  QCoreApplication::sendPostedEvents(&w);
  ASSERT_TRUE(w.Session().TitleLoaded);

  std::vector<QImage> before;
  for (int i = 0; i < kSkinCount; ++i) {
    ApplySkin(i);
    QCoreApplication::processEvents();
    before.push_back(w.grab().toImage());
  }
  MidConversionShots during(&w);
  w.ConvertBtnClick();
  while (w.WorkerRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_EQ(w.LastOutcome().Result, CONVERT_DONE) << w.LastOutcome().Text;
  EXPECT_EQ(DecodeErrors(out), "");
  ASSERT_EQ(during.shots.size(), size_t(kSkinCount));
  EXPECT_TRUE(during.locked);

  struct Control {
    const char* kind;
    QWidget* widget;
  } controls[] = {{"time edit", w.StartTimeEdit}, {"clip list", w.ClipListBox}, {"button", w.CreateClipBtn}};
  for (int i = 0; i < kSkinCount; ++i) {
    SCOPED_TRACE(SkinTable[i].name);
    EXPECT_TRUE(during.shots[i].save(ShotName(folder, "clip", i), "PNG"));
    EXPECT_TRUE(before[i].save(ShotName(folder, "clip_loaded", i), "PNG"));
    for (const Control& c : controls) {
      SCOPED_TRACE(c.kind);
      const QRect area = InWindow(c.widget, &w, 3);
      const auto on = ReadInk(before[i], area);
      const auto off = ReadInk(during.shots[i], area);
      EXPECT_GE(on.contrast, 4.0) << Hex(on.ink) << " on " << Hex(on.background);
      EXPECT_GE(off.contrast, 1.6) << Hex(off.ink) << " on " << Hex(off.background);
      EXPECT_GE(Contrast(on.ink, off.ink), 2.0) << "enabled " << Hex(on.ink) << " disabled " << Hex(off.ink);
    }
    // The check boxes: the window's own and those of the clip lines.
    EXPECT_GE(IndicatorContrast(during.shots[i], w.MainHideCheckBox, &w), 3.0);
    const QRect line = w.ClipListBox->visualItemRect(w.ClipListBox->item(0));
    const QRect box = QRect(line.topLeft(), QSize(line.height(), line.height()))
                          .translated(w.ClipListBox->viewport()->mapTo(&w, QPoint(0, 0)));
    const auto mark = ReadInk(before[i], box, 3.0);
    EXPECT_GE(mark.strong, 10) << Hex(mark.ink) << " on " << Hex(mark.background);
  }
}

}  // namespace
