// The about box: the program's name as caption and title, its version and
// picture, and a close button that ends it.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "tests/ui/dialogs/dialog_test_env.h"
#include "ui/dialogs/about_form.h"

namespace {

TEST(AboutForm, ShowsNameVersionAndPicture) {
  TAboutForm form(nullptr);
  EXPECT_EQ(form.windowTitle(), "Sylvo Disc Studio");
  const auto* title = form.findChild<QLabel*>("fcLabel3");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "Sylvo Disc Studio");
  EXPECT_TRUE(title->font().bold());
  EXPECT_TRUE(title->alignment() & Qt::AlignHCenter);

  QStringList texts;
  for (const QLabel* label : form.findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("Version: 3.2 (build 069)"));

  const auto* picture = form.findChild<QLabel*>("ProgramImage");
  ASSERT_NE(picture, nullptr);
  const QImage image = picture->pixmap().toImage();
  EXPECT_EQ(image.size(), QSize(32, 32));
  // A picture, not an empty square: opaque in the middle ring, clear in the
  // corners.
  EXPECT_EQ(qAlpha(image.pixel(6, 16)), 255);
  EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
}

TEST(AboutForm, CloseButtonEndsTheBox) {
  TAboutForm form(nullptr);
  auto* close = form.findChild<QPushButton*>("BitBtn1");
  ASSERT_NE(close, nullptr);
  bool ran = false;
  ExecWith(form, [&] {
    ran = form.isVisible();
    QTest::mouseClick(close, Qt::LeftButton);
  });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
