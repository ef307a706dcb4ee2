// The output-setting dialog shows its fixed controls and never touches the
// clip window's settings, whatever the user does in it.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <cstring>
#include <vector>

#include "common/settings_records.h"
#include "tests/ui/dialogs/dialog_test_env.h"
#include "ui/dialogs/modal_result.h"
#include "ui/dialogs/output_setting_form.h"

namespace {

// Collects a combo box's item texts in index order, so a whole list of entries is checked in one
// comparison; a box with no items gives an empty list.
QStringList Entries(const QComboBox* box) {
  QStringList entries;
  for (int i = 0; i < box->count(); ++i) entries << box->itemText(i);
  return entries;
}

// Gathers every label text, group box title and button caption among the dialog's children into
// one list, so a text is found wherever it sits; duplicates are kept, which is what lets the two
// "Kbits/s" labels be counted.
QStringList Texts(const QDialog& d) {
  QStringList texts;
  for (const QLabel* label : d.findChildren<QLabel*>()) texts << label->text();
  for (const QGroupBox* group : d.findChildren<QGroupBox*>()) texts << group->title();
  for (const QPushButton* button : d.findChildren<QPushButton*>()) texts << button->text();
  return texts;
}

TEST(OutputSettingForm, ShowsTheFixedControls) {
  _CONVERT_SETTINGS settings;
  InitConvertSettingsRecord(&settings);
  TSylvoOutputSettingForm form(nullptr, &settings);
  // The form keeps the caller's pointer, not a copy of the record, so the record the caller holds
  // is the one the dialog would change.
  EXPECT_EQ(form.Settings, &settings);
  EXPECT_EQ(form.windowTitle(), "Output Setting");

  const QStringList texts = Texts(form);
  for (const char* text : {"Output format:", "Format Settings", "Video Bitrate: ", "Audio Bitrate: ", "Motion Search: ",
                           "Convert Settings", "Resolution:", "X", "Volume Size:", "&Ok", "&Cancel"}) {
    EXPECT_TRUE(texts.contains(text)) << text;
  }
  // Two units labels, one for each bitrate control.
  EXPECT_EQ(texts.count("Kbits/s"), 2);

  const auto* format = form.findChild<QComboBox*>("OutputFormatComboBox");
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(Entries(format), QStringList{"Video CD (MPEG 1.0)"});
  EXPECT_EQ(format->currentIndex(), 0);
  // The audio bitrate box starts with no entries at all.
  EXPECT_EQ(Entries(form.findChild<QComboBox*>("AudioBitrateComboBox")), QStringList{});
  EXPECT_EQ(Entries(form.findChild<QComboBox*>("MotionSearchComboBox")),
            (QStringList{"Normal (Fast)", "Good", "High (Slow)", "Very High"}));
  EXPECT_EQ(Entries(form.findChild<QComboBox*>("VolumeSizeComboBox")),
            (QStringList{"Infinite", "74Min VCD", "80Min VCD", "74Min ISO Data CD", "80Min ISO Data CD", "Custom size",
                         "Custom chapters"}));
  // Three spin boxes: the same three the next test types into.
  EXPECT_EQ(form.findChildren<QSpinBox*>().size(), 3);
}

TEST(OutputSettingForm, NeitherButtonChangesTheSettings) {
  for (const char* button : {"OkButton", "CancelButton"}) {
    _CONVERT_SETTINGS settings;
    InitConvertSettingsRecord(&settings);
    settings.VideoBitrate = 1150;
    settings.FrameWidth = 352;
    settings.FrameHeight = 288;
    // A raw byte snapshot of the record before the dialog sees it; comparing every byte afterwards
    // catches a change to any field without naming each one.
    std::vector<unsigned char> before(sizeof settings);
    std::memcpy(before.data(), &settings, sizeof settings);

    TSylvoOutputSettingForm form(nullptr, &settings);
    // Runs inside exec()'s modal loop: types 640 into each spin box, picks "Very High" and "Custom
    // size", then clicks the button under test, which ends the loop.
    const int result = ExecWith(form, [&] {
      for (QSpinBox* spin : form.findChildren<QSpinBox*>()) {
        spin->setFocus();
        spin->selectAll();
        QTest::keyClicks(spin, "640");
      }
      form.findChild<QComboBox*>("MotionSearchComboBox")->setCurrentIndex(3);
      form.findChild<QComboBox*>("VolumeSizeComboBox")->setCurrentIndex(5);
      QTest::mouseClick(form.findChild<QPushButton*>(button), Qt::LeftButton);
    });
    // OK and Cancel end the dialog with different result codes, yet the record must match its
    // snapshot in both cases.
    EXPECT_EQ(result, QString(button) == "OkButton" ? kModalOk : kModalCancel) << button;
    EXPECT_EQ(std::memcmp(before.data(), &settings, sizeof settings), 0) << button;
  }
}

}  // namespace
