// A picture of every page and sheet of the wizard, as a user sees it: each
// is saved under <build>/screens/<platform>/ and checked to show controls
// (not one flat colour). Runs on the offscreen platform and, where Xvfb is
// installed, once more on a real X server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QStackedWidget>
#include <QTabWidget>

#include "tests/ui/optionswizard/wizard_test_support.h"
#include "ui/services/qt_test_env.h"

namespace {

// Share of pixels that differ from the most common colour.
double NonBackgroundShare(const QImage& image) {
  QHash<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
  int most = 0;
  for (int c : counts) most = std::max(most, c);
  const double total = static_cast<double>(image.width()) * image.height();
  return total > 0 ? 1.0 - most / total : 0.0;
}

TEST(WizardScreens, EveryPageShowsItsControls) {
  TestItem item;
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  wizard->show();
  QApplication::processEvents();
  EXPECT_EQ(wizard->size(), QSize(539, 372));
  const QString folder = QString(SYLVO_BINARY_DIR) + "/screens/" + QGuiApplication::platformName();
  ASSERT_TRUE(QDir().mkpath(folder));

  struct Shot {
    int page, sheet;
    const char* name;
  };
  std::vector<Shot> shots = {{0, -1, "input"}};
  for (int s = 0; s < wizard->OutputPageControl->count(); ++s) shots.push_back({1, s, nullptr});
  ASSERT_EQ(shots.size(), 8u);
  for (const Shot& shot : shots) {
    if (shot.page == 0) {
      wizard->BackBtnClick();
    } else {
      wizard->NextBtnClick();
      wizard->OutputPageControl->setCurrentIndex(shot.sheet);
    }
    QApplication::processEvents();
    const QImage image = wizard->grab().toImage();
    const QString name =
        shot.name != nullptr ? shot.name : wizard->OutputPageControl->tabText(shot.sheet).replace(' ', '_');
    ASSERT_TRUE(image.save(folder + "/wizard_" + name + ".png")) << name.toStdString();
    // The page area alone: right of the picture, above the buttons.
    const QImage page = image.copy(90, 10, image.width() - 100, image.height() - 60);
    EXPECT_GT(NonBackgroundShare(page), 0.05) << name.toStdString();
    QHash<QRgb, int> colours;
    for (int y = 0; y < page.height(); y += 2)
      for (int x = 0; x < page.width(); x += 2) colours[page.pixel(x, y)] = 1;
    EXPECT_GT(colours.size(), 8) << name.toStdString();
  }
  wizard->hide();
}

}  // namespace
