// Where the main window's items write: two title sets named alike get two
// destinations (and a batch over them two complete files), a name chosen
// equal to another item's moves the later item on, and output folders too
// long for the records are refused where they are set, at start-up too.
#include <gtest/gtest.h>

#include <QTreeWidget>
#include <filesystem>
#include <string>
#include <vector>

#include "encoder/profiles.h"
#include "host/hooks.h"
#include "support/clip_session_harness.h"
#include "support/testsupport.h"
#include "tests/ui/services/qt_test_env.h"
#include "ui/items/item_maker.h"
#include "ui/mainwindow/mainwindow.h"
#include "ui/services/settings.h"
#include "ui/services/window_host.h"

namespace fs = std::filesystem;
using sylvo_test::media_path;

namespace {

class MainWindowOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMessageBoxProvider([this](QWidget*, const QString& text, const QString&, unsigned) {
      boxes.push_back(text.toStdString());
      return IDOK;
    });
    SetDiscMountProvider([] { return std::vector<DiscMount>{}; });
    saved_folder = LoadOutputDirectory();
    MakeForm();
  }
  void TearDown() override {
    form.reset();
    SaveOutputDirectory(saved_folder);
    SetMessageBoxProvider(nullptr);
    SetDiscMountProvider(nullptr);
  }
  void MakeForm() {
    form.reset();
    form = std::make_unique<TSylvoDVDMainForm>();
    form->OpenFileChooser = [this](const QString&) { return QString::fromStdString(next_open); };
    form->SaveFileChooser = [this](const QString&) { return QString::fromStdString(next_save); };
    form->FolderChooser = [this](const QString&) { return QString::fromStdString(next_folder); };
  }
  QTreeWidget* List() { return form->findChild<QTreeWidget*>("VobListView"); }
  _VOB_INFO* Item(int row) { return TSylvoDVDMainForm::ItemOf(List()->topLevelItem(row)); }
  std::string Destination(int row) { return List()->topLevelItem(row)->text(3).toStdString(); }
  bool Open(const std::string& path) {
    const int before = List()->topLevelItemCount();
    next_open = path;
    form->Open1Click();
    return List()->topLevelItemCount() == before + 1;
  }
  void ChooseFolder(const std::string& folder) {
    next_folder = folder;
    form->Choosedefaultoutputdirectory1Click();
  }
  // A copy of the NTSC title set under root.
  std::string CopyTitleSet(const std::string& root) {
    fs::create_directories(root);
    fs::copy(media_path("ntsc/VIDEO_TS"), root + "/VIDEO_TS");
    return root + "/VIDEO_TS/VTS_01_0.IFO";
  }

  std::string scratch = sylvo_test::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::vector<std::string> boxes;
  std::string next_open, next_save, next_folder;
  QString saved_folder;
  std::unique_ptr<TSylvoDVDMainForm> form;
};

TEST_F(MainWindowOutputs, TwoTitleSetsNamedAlikeGetTwoDestinationsAndABatchWritesBoth) {
  const std::string out = scratch + "/out";
  fs::create_directories(out);
  ChooseFolder(out);
  ASSERT_TRUE(Open(CopyTitleSet(scratch + "/a")));
  ASSERT_TRUE(Open(CopyTitleSet(scratch + "/b")));
  EXPECT_TRUE(boxes.empty()) << boxes[0];
  EXPECT_EQ(Destination(0), "VTS_01_0.mpg");
  EXPECT_EQ(Destination(1), "VTS_01_0_1.mpg");

  // A name chosen for the first item that is the second's: refused with a
  // message naming the second item; both keep their names.
  List()->clearSelection();
  List()->topLevelItem(0)->setSelected(true);
  next_save = out + "/VTS_01_0_1.mpg";
  form->OutputFileMenuItemClick();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "The output file \"" + out + "/VTS_01_0_1.mpg\" is already used by the item \"VTS_01_0.IFO\" (" +
                          Item(1)->SourcePath + "). Choose another name.");
  EXPECT_EQ(std::string(Item(0)->EncOptions.output_file), out + "/VTS_01_0.mpg");
  EXPECT_EQ(std::string(Item(1)->EncOptions.output_file), out + "/VTS_01_0_1.mpg");
  EXPECT_EQ(Destination(0), "VTS_01_0.mpg");
  EXPECT_EQ(Destination(1), "VTS_01_0_1.mpg");

  // Names made equal behind the window's back: the batch still writes two files.
  ASSERT_EQ(opt_set_output_file(&Item(1)->EncOptions, Item(0)->EncOptions.output_file), 0);
  for (int row = 0; row < 2; ++row) {
    Item(row)->SavedClips = std::make_unique<_Array<_CLIP_INFO>>(16);
    _CLIP_INFO clip{};
    clip.EndTime = 1;
    clip.Checked = 1;
    Item(row)->SavedClips->Add(clip);
  }
  boxes.clear();
  form->ConvertWizBtnClick();
  ASSERT_FALSE(boxes.empty());
  const std::string first = Item(0)->EncOptions.output_file, second = Item(1)->EncOptions.output_file;
  EXPECT_EQ(boxes.back(), "Converting Done!\n\n" + Item(0)->SourcePath + " -> " + first + ": Convert complete\n" +
                              Item(1)->SourcePath + " -> " + second + ": Convert complete");
  EXPECT_NE(first, second);
  EXPECT_EQ(sylvo_test::folder_names(out), (std::vector<std::string>{"VTS_01_0.mpg", "VTS_01_0_1.mpg"}));
  for (const std::string& file : {first, second}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(sylvo_test::Probe(file, "v:0", "stream=codec_name"), "mpeg1video");
    EXPECT_GT(sylvo_test::CountVideoFrames(file), 20);
    EXPECT_EQ(sylvo_test::DecodeErrors(file), "");
  }
  EXPECT_EQ(sylvo_test::CountVideoFrames(first), sylvo_test::CountVideoFrames(second));
}

TEST_F(MainWindowOutputs, OutputFoldersTooLongForTheRecordsAreRefusedWhereTheyAreSet) {
  const std::string out = scratch + "/out";
  fs::create_directories(out);
  ChooseFolder(out);
  ASSERT_EQ(std::string(form->OutputFolder.data), out);

  // The folder itself does not fit: refused, the folder stays.
  for (size_t length : {1024, 1025, 3000}) {
    SCOPED_TRACE(length);
    boxes.clear();
    std::string folder = "/";  // by appends: GCC 12's -Wrestrict misreads "/" + string
    ChooseFolder(folder.append(length - 1, 'f'));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("The output folder is too long! It has " + std::to_string(length) +
                                 " bytes; at most 1023 fit. The output folder stays \"" + out + "\".",
                             0),
              0u)
        << boxes[0];
    EXPECT_EQ(std::string(form->OutputFolder.data), out);
    EXPECT_EQ(std::string(opt_output_folder()), out);
    EXPECT_EQ(LoadOutputDirectory().toStdString(), out);
  }

  // It fits, but leaves no room for a file name: the new item has none (and
  // says why), and converting it writes nothing anywhere.
  const std::string here = fs::current_path().string();
  const std::vector<std::string> before_here = sylvo_test::folder_names(here);
  boxes.clear();
  const std::string deep = "/" + std::string(1016, 'f');  // 1017 bytes
  ChooseFolder(deep);
  EXPECT_TRUE(boxes.empty());
  ASSERT_TRUE(Open(media_path("pal/VIDEO_TS/VTS_01_0.IFO")));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("The output filename is too long! \"VTS_01_0.mpg\" with its folder has 1030 bytes", 0), 0u)
      << boxes[0];
  EXPECT_STREQ(Item(0)->EncOptions.output_file, "");
  EXPECT_EQ(Destination(0), "");
  Item(0)->SavedClips = std::make_unique<_Array<_CLIP_INFO>>(16);
  _CLIP_INFO clip{};
  clip.EndTime = 1;
  clip.Checked = 1;
  Item(0)->SavedClips->Add(clip);
  boxes.clear();
  form->ConvertWizBtnClick();
  ASSERT_FALSE(boxes.empty());
  EXPECT_NE(boxes.back().find("No output file name is set."), std::string::npos) << boxes.back();
  EXPECT_EQ(sylvo_test::folder_names(here), before_here);

  // A stored folder too long for the buffer: the default folder at start-up
  // (never the current folder), and the user is told.
  const std::string stored = "/" + std::string(1100, 's');
  ASSERT_TRUE(SaveOutputDirectory(QString::fromStdString(stored)));
  boxes.clear();
  MakeForm();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("The output folder in the settings is too long! It has 1101 bytes; at most 1023 fit.", 0),
            0u)
      << boxes[0];
  EXPECT_EQ(QString::fromUtf8(form->OutputFolder.data), DefaultOutputFolder());
  EXPECT_FALSE(std::string(form->OutputFolder.data).empty());
  EXPECT_EQ(std::string(opt_output_folder()), std::string(form->OutputFolder.data));
}

}  // namespace
