// Every small dialog opens in the middle of the screen, at the size its form
// gives it, also when its owner sits in a corner.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <functional>
#include <memory>

#include "common/settings_records.h"
#include "tests/ui/dialogs/dialog_test_env.h"
#include "ui/dialogs/about_form.h"
#include "ui/dialogs/output_setting_form.h"
#include "ui/dialogs/rect_form.h"
#include "ui/dialogs/sel_skin_form.h"
#include "ui/dialogs/video_log_form.h"
#include "ui/services/skins.h"

namespace {

TEST(DialogPlacement, EachDialogOpensCentredOnTheScreen) {
  QWidget owner;
  owner.setGeometry(0, 0, 200, 150);
  _CONVERT_SETTINGS settings{};
  const struct {
    const char* name;
    std::function<QDialog*(QWidget*)> make;
    QSize least;  // a size the form must at least have
  } dialogs[] = {
      {"rect", [](QWidget* o) { return new TTAVIRectForm(o, 1, 2, 3, 4); }, {150, 60}},
      {"skin", [](QWidget* o) { return new TTAVISelSkinForm(o, SkinTable); }, {200, 250}},
      {"log", [](QWidget* o) { return new TTAVIVideoLogForm(o); }, {600, 380}},
      {"output", [&](QWidget* o) { return new TSylvoOutputSettingForm(o, &settings); }, {200, 200}},
      {"about", [](QWidget* o) { return new TAboutForm(o); }, {100, 100}},
  };
  const QPoint middle = QGuiApplication::primaryScreen()->availableGeometry().center();
  for (const auto& d : dialogs) {
    std::unique_ptr<QDialog> dialog(d.make(&owner));
    dialog->show();
    const QRect frame = dialog->frameGeometry();
    // Within a window frame's few pixels of the middle.
    EXPECT_LE((frame.center() - middle).manhattanLength(), 8) << d.name;
    EXPECT_GE(dialog->width(), d.least.width()) << d.name;
    EXPECT_GE(dialog->height(), d.least.height()) << d.name;
  }
}

}  // namespace
