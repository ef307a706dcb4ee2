// The windows the main window opens: the options wizard after an open, a
// drop and a disc-root search, from "Properties" and the three "Set output
// ..." entries (what Finish and Cancel do to the selected items), and the
// handheld window from the Tools menu. The wizard and the handheld window run
// through the window's runners, so nothing waits on a modal loop.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "encoder/profiles.h"
#include "handheld/pspvideoform.h"
#include "host/hooks.h"
#include "support/testsupport.h"
#include "support/udf_images.h"
#include "tests/ui/services/qt_test_env.h"
#include "ui/items/item_maker.h"
#include "ui/mainwindow/mainwindow.h"
#include "ui/optionswizard/output_option_form.h"
#include "ui/services/window_host.h"

namespace fs = std::filesystem;
using sylvo_test::media_path;

namespace {

// What the wizard was opened on, and with which start control.
struct WizardCall {
  std::string source_path;
  QComboBox* focus = nullptr;
  QComboBox* frame_size = nullptr;
  QComboBox* frame_rate = nullptr;
  QComboBox* sample_rate = nullptr;
};

class MainWindowWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMessageBoxProvider([this](QWidget*, const QString& text, const QString&, unsigned) {
      boxes.push_back(text.toStdString());
      return IDOK;
    });
    SetDiscMountProvider([this] { return mounts; });
    form = std::make_unique<TSylvoDVDMainForm>();
    form->OpenFileChooser = [this](const QString&) { return QString::fromStdString(next_open); };
    form->WizardRunner = [this](TSylvoDiscOutputOptionForm& wizard) {
      calls.push_back({wizard.Work().source_path, wizard.FocusControl, wizard.FrameSizeComboBox,
                       wizard.FrameRateComboBox, wizard.SampleRateComboBox});
      wizard.SetMessageBox(
          [this](QWidget*, const QString& text, const QString&) { boxes.push_back(text.toStdString()); });
      if (answers.empty()) return 2;
      std::function<int(TSylvoDiscOutputOptionForm&)> answer = answers.front();
      answers.erase(answers.begin());
      return answer(wizard);
    };
  }
  void TearDown() override {
    form.reset();
    SetMessageBoxProvider(nullptr);
    SetDiscMountProvider(nullptr);
  }
  QTreeWidget* List() { return form->findChild<QTreeWidget*>("VobListView"); }
  _VOB_INFO* Item(int row) { return TSylvoDVDMainForm::ItemOf(List()->topLevelItem(row)); }
  QString Target(int row) { return List()->topLevelItem(row)->text(1); }
  QString Destination(int row) { return List()->topLevelItem(row)->text(3); }
  QAction* Entry(const char* name) { return form->findChild<QAction*>(name); }
  void Select(std::initializer_list<int> rows) {
    List()->clearSelection();
    for (int row : rows) List()->topLevelItem(row)->setSelected(true);
  }
  void Open(const std::string& path) {
    next_open = path;
    form->Open1Click();
  }

  // Wizard answers: pick a profile on the option page and press Finish;
  // press Finish as it stands; pick a profile and press Cancel.
  static int FinishWithProfile(TSylvoDiscOutputOptionForm& wizard, const char* name) {
    QComboBox* profiles = wizard.ControlAs<QComboBox>("OutputProfileComboBox");
    int index = profiles->findText(name, Qt::MatchStartsWith);
    EXPECT_GE(index, 0) << name;
    profiles->setCurrentIndex(index);
    wizard.OutputProfileComboBoxChange();
    wizard.FinishBtnClick();
    return wizard.result() == QDialog::Accepted ? 1 : 2;
  }
  static int Finish(TSylvoDiscOutputOptionForm& wizard) {
    wizard.FinishBtnClick();
    return wizard.result() == QDialog::Accepted ? 1 : 2;
  }
  static int CancelAfterProfile(TSylvoDiscOutputOptionForm& wizard, const char* name) {
    QComboBox* profiles = wizard.ControlAs<QComboBox>("OutputProfileComboBox");
    profiles->setCurrentIndex(profiles->findText(name, Qt::MatchStartsWith));
    wizard.OutputProfileComboBoxChange();
    wizard.reject();
    return 2;
  }

  std::string scratch = sylvo_test::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::vector<std::string> boxes;
  std::vector<DiscMount> mounts;
  std::string next_open;
  std::vector<WizardCall> calls;
  std::vector<std::function<int(TSylvoDiscOutputOptionForm&)>> answers;
  std::unique_ptr<TSylvoDVDMainForm> form;
};

TEST_F(MainWindowWindows, OpeningAFileOrADropOpensTheWizardOnceForTheNewItem) {
  // Finished: the line shows what the wizard set.
  answers.push_back([](TSylvoDiscOutputOptionForm& w) { return FinishWithProfile(w, "AVI"); });
  Open(media_path("ntsc/VIDEO_TS/VTS_01_0.IFO"));
  ASSERT_EQ(List()->topLevelItemCount(), 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].source_path, media_path("ntsc/VIDEO_TS/VTS_01_0.IFO"));
  EXPECT_EQ(calls[0].focus, nullptr);
  EXPECT_EQ(Target(0), "AVI - Audio-Video Interleaved");
  EXPECT_EQ(Destination(0), "VTS_01_0.avi");
  EXPECT_TRUE(List()->topLevelItem(0)->isSelected());

  // Cancelled: the item keeps the profile box's profile.
  answers.push_back([](TSylvoDiscOutputOptionForm& w) { return CancelAfterProfile(w, "AVI"); });
  form->findChild<QComboBox*>("OutputProfileComboBox")->setCurrentIndex(0);
  List()->clearSelection();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(media_path("plain/mpeg2_ps.mpg"))),
                QUrl::fromLocalFile(QString::fromStdString(media_path("pal/VIDEO_TS/VTS_01_0.IFO")))});
  QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  static_cast<QObject*>(form.get())->event(&drop);
  QCoreApplication::processEvents();  // the item is made after the drop
  ASSERT_EQ(List()->topLevelItemCount(), 2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].source_path, media_path("plain/mpeg2_ps.mpg"));
  EXPECT_EQ(Target(1), "VideoCD Format");
  EXPECT_STREQ(Item(1)->EncOptions.profile_name, "VideoCD Format");

  // A source that cannot be read opens no wizard.
  fs::create_directories(scratch + "/bad");
  for (const auto& entry : fs::directory_iterator(media_path("ntsc/VIDEO_TS")))
    fs::copy_file(entry.path(), fs::path(scratch + "/bad") / entry.path().filename());
  fs::resize_file(scratch + "/bad/VTS_01_0.IFO", 300);
  Open(scratch + "/bad/VTS_01_0.IFO");
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(List()->topLevelItemCount(), 2);
}

TEST_F(MainWindowWindows, PropertiesOpensTheWizardOnTheFirstSelectedItemAndCopiesItsRecordOnFinish) {
  Open(media_path("ntsc/VIDEO_TS/VTS_01_0.IFO"));
  Open(media_path("plain/mpeg1_system.mpg"));
  Open(media_path("pal/VIDEO_TS/VTS_01_0.IFO"));
  ASSERT_EQ(List()->topLevelItemCount(), 3);
  calls.clear();
  const std::string pal_output = Item(2)->EncOptions.output_file;
  const int32_t ntsc_title = Item(0)->SourceSettings.TitleIndex;

  // Cancel leaves every item as it was.
  Select({1, 0});
  answers.push_back([](TSylvoDiscOutputOptionForm& w) { return CancelAfterProfile(w, "AVI"); });
  QAction* properties = Entry("PropertiesMenuItem");
  form->VobPopupMenuPopup();
  ASSERT_TRUE(properties->isEnabled());
  properties->trigger();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].source_path, media_path("ntsc/VIDEO_TS/VTS_01_0.IFO"));  // first in list order
  for (int row = 0; row < 3; ++row) EXPECT_EQ(Target(row), "VideoCD Format") << row;
  EXPECT_STREQ(Item(0)->EncOptions.profile_name, "VideoCD Format");

  // Finish through the tool button: the first item takes the wizard's record,
  // the other selected item a copy with its own name; the third is untouched.
  QToolButton* button = form->findChild<QToolButton*>("PropertyBtn");
  ASSERT_TRUE(button->isEnabled());
  answers.push_back([](TSylvoDiscOutputOptionForm& w) { return FinishWithProfile(w, "AVI"); });
  button->click();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(Target(0), "AVI - Audio-Video Interleaved");
  EXPECT_EQ(Destination(0), "VTS_01_0.avi");
  EXPECT_EQ(Target(1), "AVI - Audio-Video Interleaved");
  EXPECT_EQ(Destination(1), "mpeg1_system.avi");
  EXPECT_EQ(Item(1)->EncOptions.video_codec_id, Item(0)->EncOptions.video_codec_id);
  EXPECT_EQ(Item(1)->EncOptions.audio_codec_id, Item(0)->EncOptions.audio_codec_id);
  EXPECT_EQ(Item(1)->EncOptions.video_bitrate, Item(0)->EncOptions.video_bitrate);
  EXPECT_STREQ(Item(1)->EncOptions.source_path, media_path("plain/mpeg1_system.mpg").c_str());
  EXPECT_EQ(Item(0)->SourceSettings.TitleIndex, ntsc_title);
  EXPECT_EQ(Target(2), "VideoCD Format");
  EXPECT_EQ(Item(2)->EncOptions.output_file, pal_output);
  EXPECT_TRUE(boxes.empty()) << boxes[0];
  // The profile box shows the selected item's new profile.
  EXPECT_TRUE(form->findChild<QComboBox*>("OutputProfileComboBox")->currentText().startsWith("AVI - "));

  // Without a selection neither the entry nor the button opens anything.
  List()->clearSelection();
  EXPECT_FALSE(button->isEnabled());
  form->PropertiesMenuItemClick();
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(MainWindowWindows, SetOutputEntriesShowTheirControlFirstAndCopyOnlyTheirValue) {
  Open(media_path("ntsc/VIDEO_TS/VTS_01_0.IFO"));
  Open(media_path("plain/mpeg1_system.mpg"));
  ASSERT_EQ(List()->topLevelItemCount(), 2);
  struct Case {
    const char* main_entry;
    const char* popup_entry;
    QComboBox* WizardCall::*control;
    bool size, rate, sample_rate;  // which values reach the second item
  };
  const Case cases[] = {
      {"Setoutputframesize2", "Setoutputframesize1", &WizardCall::frame_size, true, false, false},
      {"Setoutputframerate2", "Setoutputframerate1", &WizardCall::frame_rate, false, true, false},
      {"Setoutputaudisosmaplesrate2", "Setoutputaudisosmaplesrate1", &WizardCall::sample_rate, false, false, true},
  };
  for (const Case& c : cases) {
    for (const char* name : {c.main_entry, c.popup_entry}) {
      SCOPED_TRACE(name);
      for (bool finish : {false, true}) {
        _ENC_OPTIONS& second = Item(1)->EncOptions;
        second.frame_width = 100;
        second.frame_height = 80;
        second.frame_rate = 7;
        second.frame_rate_base = 3;
        second.audio_sample_rate = 11025;
        const QString second_caption = Destination(1);
        Select({0, 1});
        form->VobPopupMenuPopup();
        calls.clear();
        answers.push_back(finish ? std::function<int(TSylvoDiscOutputOptionForm&)>(Finish)
                                 : [](TSylvoDiscOutputOptionForm& w) { return CancelAfterProfile(w, "AVI"); });
        QAction* entry = Entry(name);
        ASSERT_TRUE(entry->isEnabled());
        entry->trigger();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].source_path, media_path("ntsc/VIDEO_TS/VTS_01_0.IFO"));
        ASSERT_NE(calls[0].*c.control, nullptr);
        EXPECT_EQ(calls[0].focus, calls[0].*c.control);
        const _ENC_OPTIONS& first = Item(0)->EncOptions;
        bool size = finish && c.size, rate = finish && c.rate, sample = finish && c.sample_rate;
        EXPECT_EQ(second.frame_width, size ? first.frame_width : 100);
        EXPECT_EQ(second.frame_height, size ? first.frame_height : 80);
        EXPECT_EQ(second.frame_rate, rate ? first.frame_rate : 7);
        EXPECT_EQ(second.frame_rate_base, rate ? first.frame_rate_base : 3);
        EXPECT_EQ(second.audio_sample_rate, sample ? first.audio_sample_rate : 11025);
        EXPECT_STREQ(first.profile_name, "VideoCD Format");
        EXPECT_EQ(Destination(1), second_caption);
      }
    }
  }
}

TEST_F(MainWindowWindows, DiscRootSearchOpensTheWizardOncePerDiscAndCopiesTheFirstItemsRecordOnFinish) {
  // Disc A holds two title sets (the PAL one as the second), disc B one.
  fs::create_directories(scratch + "/a/VIDEO_TS");
  fs::create_directories(scratch + "/b/video_ts");
  for (const auto& entry : fs::directory_iterator(media_path("ntsc/VIDEO_TS"))) {
    std::string name = entry.path().filename().string();
    if (name.rfind("VTS_01_", 0) != 0) continue;
    fs::copy_file(entry.path(), fs::path(scratch + "/a/VIDEO_TS") / name);
    fs::copy_file(entry.path(), fs::path(scratch + "/b/video_ts") / name);
  }
  for (const auto& entry : fs::directory_iterator(media_path("pal/VIDEO_TS"))) {
    std::string name = entry.path().filename().string();
    if (name.rfind("VTS_01_", 0) != 0) continue;
    fs::copy_file(entry.path(), fs::path(scratch + "/a/VIDEO_TS") / ("VTS_02_" + name.substr(7)));
  }
  mounts = {{scratch + "/a", "DISC_A"}, {scratch + "/b", "DISC_B"}};
  answers.push_back([](TSylvoDiscOutputOptionForm& w) { return FinishWithProfile(w, "AVI"); });
  answers.push_back([](TSylvoDiscOutputOptionForm& w) { return CancelAfterProfile(w, "MP3"); });
  form->OpenDVDRoot1Click();
  EXPECT_TRUE(boxes.empty()) << boxes[0];
  ASSERT_EQ(List()->topLevelItemCount(), 3);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].source_path, scratch + "/a/VIDEO_TS/VTS_01_0.IFO");
  EXPECT_EQ(calls[1].source_path, scratch + "/b/video_ts/VTS_01_0.IFO");
  // Disc A: both items take the first one's record, each with its own name.
  EXPECT_EQ(Target(0), "AVI - Audio-Video Interleaved");
  EXPECT_EQ(Target(1), "AVI - Audio-Video Interleaved");
  EXPECT_EQ(Destination(0), "VTS_01_0.avi");
  EXPECT_EQ(Destination(1), "VTS_02_0.avi");
  EXPECT_EQ(Item(1)->EncOptions.video_codec_id, Item(0)->EncOptions.video_codec_id);
  EXPECT_EQ(Item(1)->EncOptions.frame_width, Item(0)->EncOptions.frame_width);
  EXPECT_STREQ(Item(1)->EncOptions.source_path, (scratch + "/a/VIDEO_TS/VTS_02_0.IFO").c_str());
  // Disc B: cancelled, its item keeps the settings it was made with (the
  // profile box followed disc A's selected items to AVI).
  EXPECT_EQ(Target(2), "AVI - Audio-Video Interleaved");
  // Named like disc A's first item, so it writes a file of its own.
  EXPECT_EQ(Destination(2), "VTS_01_0_1.avi");
  EXPECT_STREQ(Item(2)->EncOptions.source_path, (scratch + "/b/video_ts/VTS_01_0.IFO").c_str());
}

TEST_F(MainWindowWindows, OpeningADiscImageMakesOneItemPerTitleSetWithOneWizard) {
  // An image of two title sets: the NTSC one and the PAL one as the second.
  const std::string disc = scratch + "/two";
  fs::create_directories(disc + "/VIDEO_TS");
  fs::create_directories(disc + "/AUDIO_TS");
  for (const char* set : {"ntsc", "pal"})
    for (const auto& entry : fs::directory_iterator(media_path(std::string(set) + "/VIDEO_TS"))) {
      std::string name = entry.path().filename().string();
      if (name.rfind("VTS_01_", 0) != 0) continue;
      if (std::string(set) == "pal") name = "VTS_02_" + name.substr(7);
      fs::copy_file(entry.path(), fs::path(disc + "/VIDEO_TS") / name);
    }
  const std::string iso = scratch + "/two.iso";
  std::string error;
  ASSERT_TRUE(sylvo_test::make_disc_image(disc, iso, true, &error)) << error;

  // File > Open: the wizard once, for the first title set; Finish gives its
  // record to the other, each keeping its own name.
  answers.push_back([](TSylvoDiscOutputOptionForm& w) { return FinishWithProfile(w, "AVI"); });
  Open(iso);
  EXPECT_TRUE(boxes.empty()) << boxes[0];
  ASSERT_EQ(List()->topLevelItemCount(), 2);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].source_path, iso + "/VIDEO_TS/VTS_01_0.IFO");
  EXPECT_EQ(List()->topLevelItem(0)->text(0), "VTS_01_0.IFO (two.iso)");
  EXPECT_EQ(List()->topLevelItem(1)->text(0), "VTS_02_0.IFO (two.iso)");
  EXPECT_EQ(List()->topLevelItem(0)->text(2), "00:00:04");  // ntsc title 1: 4.5 s
  EXPECT_EQ(List()->topLevelItem(1)->text(2), "00:00:03");  // pal: 3.84 s
  EXPECT_EQ(Target(0), "AVI - Audio-Video Interleaved");
  EXPECT_EQ(Target(1), "AVI - Audio-Video Interleaved");
  EXPECT_EQ(Destination(0), "two_VTS_01_0.avi");
  EXPECT_EQ(Destination(1), "two_VTS_02_0.avi");
  EXPECT_STREQ(Item(1)->EncOptions.source_path, (iso + "/VIDEO_TS/VTS_02_0.IFO").c_str());
  EXPECT_EQ(Item(1)->SourceSettings.Files, std::vector<std::string>{iso + "/VIDEO_TS/VTS_02_1.VOB"});
  EXPECT_EQ(Item(1)->SourceSettings.FrameRateIndex, Item(0)->SourceSettings.FrameRateIndex);

  // A drop of the same image under another name is told by its content;
  // cancelled, the items keep the settings they were made with.
  const std::string renamed = scratch + "/two.img";
  fs::copy_file(iso, renamed);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(renamed))});
  QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  static_cast<QObject*>(form.get())->event(&drop);
  QCoreApplication::processEvents();
  EXPECT_TRUE(boxes.empty()) << boxes[0];
  ASSERT_EQ(List()->topLevelItemCount(), 4);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].source_path, renamed + "/VIDEO_TS/VTS_01_0.IFO");
  EXPECT_EQ(List()->topLevelItem(3)->text(0), "VTS_02_0.IFO (two.img)");
  // The profile box followed the first image's selected items to AVI; the
  // names the first image's items hold already take a number.
  EXPECT_EQ(Destination(2), "two_VTS_01_0_1.avi");
  EXPECT_EQ(Destination(3), "two_VTS_02_0_1.avi");
}

TEST_F(MainWindowWindows, PspVideoTransferOpensTheHandheldWindowOnTheOutputFolder) {
  QAction* entry = Entry("PSPVideoTransfer1");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->isEnabled());
  int opened = 0;
  form->HandheldRunner = [&](sylvo_handheld::TPSPVideoForm& window) {
    ++opened;
    EXPECT_EQ(window.LocalFolder, QString::fromUtf8(form->OutputFolder.data));
    EXPECT_EQ(window.parentWidget(), form.get());
  };
  entry->trigger();
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
