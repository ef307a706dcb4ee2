// The about box: the program's name as caption and title, its version and
// picture, the libraries' credits, and a close button that ends it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "tests/ui/dialogs/dialog_test_env.h"
#include "ui/dialogs/about_form.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
}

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

TEST(AboutForm, CreditsFFmpegAndQtWithTheirVersionsAndLicencesAndShowsEveryTextWhole) {
  TAboutForm form(nullptr);
  form.show();
  QApplication::processEvents();
  const auto* credits = form.findChild<QLabel*>("CreditsLabel");
  ASSERT_NE(credits, nullptr);
  const QString text = credits->text();
  // The versions loaded at run time, not those built against.
  EXPECT_TRUE(text.contains("FFmpeg " + QString::fromUtf8(av_version_info()))) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromUtf8(avcodec_license()))) << text.toStdString();
  EXPECT_TRUE(text.contains("Qt " + QString::fromUtf8(qVersion()))) << text.toStdString();
  EXPECT_TRUE(text.contains("GNU LGPL version 3")) << text.toStdString();
  // A box that reads as one, not a stamp: wide enough for the credits in a
  // few lines.
  EXPECT_GE(form.width(), 440);
  EXPECT_LE(form.width(), 640);
  // Every text whole: a wrapping label is tall enough for all its lines, any
  // other as wide as its text.
  for (const QLabel* label : form.findChildren<QLabel*>()) {
    if (label->text().isEmpty()) continue;
    SCOPED_TRACE(label->objectName().toStdString());
    ASSERT_TRUE(label->isVisible());
    if (label->wordWrap())
      EXPECT_LE(label->heightForWidth(label->contentsRect().width()), label->contentsRect().height());
    else EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
  }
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
