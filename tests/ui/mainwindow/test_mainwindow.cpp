// The main window on the offscreen platform: start-up on a first run, the
// three ways items are made (open, disc root, drop), unreadable sources, and
// what the profile box and every per-item menu entry do to the selection.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "encoder/profiles.h"
#include "host/hooks.h"
#include "support/testsupport.h"
#include "tests/ui/services/qt_test_env.h"
#include "ui/dialogs/video_log_form.h"
#include "ui/items/item_maker.h"
#include "ui/items/item_menus.h"
#include "ui/mainwindow/mainwindow.h"
#include "ui/services/settings.h"
#include "ui/services/shell.h"
#include "ui/services/skins.h"
#include "ui/services/window_host.h"

namespace fs = std::filesystem;
using sylvo_test::media_path;

namespace {

// One message box the test provider caught, kept in the order the window showed them so tests can
// check both count and wording.
struct Box {
  std::string caption, text;
};

// Each test gets a fresh main window whose message boxes, disc mounts and file dialogs are
// answered by the fixture instead of a user or the system. The fields below steer those answers.
class MainWindow : public ::testing::Test {
 protected:
  // The providers are installed before the window is built, so any box shown during start-up is
  // already recorded. Every box is answered IDOK at once, so nothing waits for a click.
  void SetUp() override {
    SetMessageBoxProvider([this](QWidget*, const QString& text, const QString& caption, unsigned) {
      boxes.push_back({caption.toStdString(), text.toStdString()});
      return IDOK;
    });
    // The lambda reads `mounts` each time it is called, not once here, so a test can fill `mounts`
    // after SetUp and before the disc search.
    SetDiscMountProvider([this] { return mounts; });
    form = std::make_unique<TSylvoDVDMainForm>();
    // Records the folder each Open dialog starts in and returns whatever `next_open` holds at that
    // moment. The tests use an empty path to stand for a cancelled dialog.
    form->OpenFileChooser = [this](const QString& folder) {
      open_folders.push_back(folder);
      return QString::fromStdString(next_open);
    };
    form->SaveFileChooser = [this](const QString&) { return QString::fromStdString(next_save); };
  }
  // The window is destroyed while the test providers are still installed, so anything it shows or
  // asks while closing still goes to them.
  void TearDown() override {
    form.reset();
    SetMessageBoxProvider(nullptr);
    SetDiscMountProvider(nullptr);
  }
  // Looked up by object name on every call, so it stays valid after a test replaces `form`.
  QTreeWidget* List() { return form->findChild<QTreeWidget*>("VobListView"); }
  // The four column texts of one line: source, profile, length and destination file name. The row
  // must exist.
  QStringList Line(int row) {
    QStringList texts;
    for (int c = 0; c < 4; ++c) texts << List()->topLevelItem(row)->text(c);
    return texts;
  }
  // True only when the click added exactly one line. A cancelled dialog or a refused source
  // returns false.
  bool Open(const std::string& path) {
    int before = List()->topLevelItemCount();
    next_open = path;
    form->Open1Click();
    return List()->topLevelItemCount() == before + 1;
  }
  void Select(std::initializer_list<int> rows) {
    List()->clearSelection();
    for (int row : rows) List()->topLevelItem(row)->setSelected(true);
  }
  // Maps a tree line back to the item record the window keeps for it.
  _VOB_INFO* Item(int row) { return TSylvoDVDMainForm::ItemOf(List()->topLevelItem(row)); }
  // A submenu is found as a QMenu and answered by its menuAction, so enabled and visible checks
  // work on submenus and plain entries alike. A name matching neither gives null.
  QAction* Entry(const char* name) {
    if (QMenu* menu = form->findChild<QMenu*>(name)) return menu->menuAction();
    return form->findChild<QAction*>(name);
  }
  // The entries in menu order, so an index k used in the tests is a position in that menu.
  QList<QAction*> SubEntries(const char* name) { return form->findChild<QMenu*>(name)->actions(); }

  // Named after the running test, so no two tests share scratch files.
  std::string scratch = sylvo_test::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::vector<Box> boxes;
  std::vector<DiscMount> mounts;
  std::string next_open, next_save;
  std::vector<QString> open_folders;  // where each Open dialog started
  std::unique_ptr<TSylvoDVDMainForm> form;
};

TEST_F(MainWindow, FirstStartLoadsLanguageAndSkinAndMakesSettingsAndOutputFolder) {
  // A first run: no settings file yet.
  form.reset();
  QFile::remove(SettingsFilePath());
  // Emptied so that the non-empty check below can only pass if the new window laid a skin over the
  // application.
  qApp->setStyleSheet(QString());
  form = std::make_unique<TSylvoDVDMainForm>();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(form->windowTitle(), "Sylvo Disc Studio");
  // The language text answers the engine's numbered messages.
  EXPECT_STREQ(EngineErrorText(15), "Failed to open IFO");
  // A skin is laid over the application and its name stored.
  EXPECT_FALSE(qApp->styleSheet().isEmpty());
  QString skin = ReadSkinName();
  // Either of these two skin names is accepted as the first-run choice.
  EXPECT_TRUE(skin == "Morden" || skin == "Green Morph") << skin.toStdString();
  EXPECT_TRUE(QFileInfo::exists(SettingsFilePath()));
  // OutputFolder is a byte buffer read as UTF-8. The default must lie under the test home and must
  // already exist as a folder.
  QString folder = QString::fromUtf8(form->OutputFolder.data);
  EXPECT_TRUE(folder.startsWith(ServicesTestEnvironment::Home()));
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_STREQ(opt_output_folder(), form->OutputFolder.data);
  // The profile box: one line per profile, the first selected.
  QComboBox* box = form->findChild<QComboBox*>("OutputProfileComboBox");
  // ASSERT stops the test here if the count differs, before the index 6 read below relies on it.
  ASSERT_EQ(box->count(), OUTPUT_PROFILE_COUNT);
  EXPECT_EQ(box->currentIndex(), 0);
  EXPECT_EQ(box->itemText(0), "VideoCD Format (*.mpg)");
  EXPECT_EQ(box->itemText(6), "MP3 - MPEG Layer-3 Audio (*.mp3)");
  // Both profile menus, the main menu's and the popup's, hold one entry per profile, like the box.
  EXPECT_EQ(SubEntries("Chooseoutputtype1").size(), OUTPUT_PROFILE_COUNT);
  EXPECT_EQ(SubEntries("OutputTypeMenuItem").size(), OUTPUT_PROFILE_COUNT);
  // Templates hold their defaults.
  EXPECT_EQ(form->SourceTemplate.FrameRateIndex, 2);
  EXPECT_STREQ(form->ConvertTemplate.OutputName, "none.mpg");
  EXPECT_STREQ(form->ConvertTemplate.AviCodecName, "None");
  EXPECT_EQ(List()->columnCount(), 4);
  EXPECT_EQ(List()->headerItem()->text(3), "Destination File name");
  // Closing writes no output folder: the default is not the user's choice,
  // so it is worked out again on the next start (a documents folder that
  // moved is followed).
  std::string first = form->OutputFolder.data;
  form.reset();
  EXPECT_FALSE(QSettings(SettingsFilePath(), QSettings::IniFormat).contains(kOutputPathValue));
  // A second start finds the stored skin and the same default folder.
  form = std::make_unique<TSylvoDVDMainForm>();
  EXPECT_EQ(std::string(form->OutputFolder.data), first);
  EXPECT_EQ(ReadSkinName(), skin);
  form.reset();
  EXPECT_FALSE(QSettings(SettingsFilePath(), QSettings::IniFormat).contains(kOutputPathValue));
}

TEST_F(MainWindow, OpeningTitleSetsAndAPlainFileAddsOneLineEach) {
  // Upper- and lower-case copies of the title set.
  for (int lower = 0; lower < 2; ++lower) {
    // Run 0 copies the title set under its own names; run 1 copies it with every name lowered
    // letter by letter.
    fs::path folder = fs::path(scratch) / (lower ? "video_ts" : "VIDEO_TS");
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(media_path("ntsc/VIDEO_TS"))) {
      std::string name = entry.path().filename().string();
      if (lower)
        for (char& c : name) c = static_cast<char>(std::tolower(c));
      fs::copy_file(entry.path(), folder / name);
    }
  }
  // The original title set, then its upper-case copy, then its lower-case copy, then a plain MPEG
  // file: four separate lines.
  ASSERT_TRUE(Open(media_path("ntsc/VIDEO_TS/VTS_01_0.IFO")));
  ASSERT_TRUE(Open(scratch + "/VIDEO_TS/VTS_01_0.IFO"));
  ASSERT_TRUE(Open(scratch + "/video_ts/vts_01_0.ifo"));
  ASSERT_TRUE(Open(media_path("plain/mpeg1_system.mpg")));
  EXPECT_TRUE(boxes.empty());
  ASSERT_EQ(List()->topLevelItemCount(), 4);
  EXPECT_EQ(Line(0), (QStringList{"VTS_01_0.IFO", "VideoCD Format", "00:00:04", "VTS_01_0.mpg"}));
  // The same title set twice: the later item writes a file of its own.
  EXPECT_EQ(Line(1).mid(0, 3), Line(0).mid(0, 3));
  EXPECT_EQ(Line(1)[3], "VTS_01_0_1.mpg");
  EXPECT_EQ(Line(2), (QStringList{"vts_01_0.ifo", "VideoCD Format", "00:00:04", "vts_01_0.mpg"}));
  EXPECT_EQ(Line(3).mid(0, 2), (QStringList{"mpeg1_system.mpg", "VideoCD Format"}));
  // A plain .mpg source under the VideoCD profile keeps its own file name as its destination.
  EXPECT_EQ(Line(3)[3], "mpeg1_system.mpg");
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(List()->topLevelItem(row)->checkState(0), Qt::Checked);
    EXPECT_EQ(Item(row)->ListItem, List()->topLevelItem(row));
    EXPECT_TRUE(List()->topLevelItem(row)->isSelected());  // each new line is selected
  }
  EXPECT_EQ(Item(2)->SourceSettings.FileCount, 1);
  // The gauge is detached again after the scan.
  EXPECT_EQ(form->MainGauge->value(), 0);
  // A new item takes the profile box's line.
  List()->clearSelection();
  // Set while nothing is selected, so no existing item changes; only items made afterwards take
  // profile 4, here AVI with an .avi destination.
  form->findChild<QComboBox*>("OutputProfileComboBox")->setCurrentIndex(4);
  ASSERT_TRUE(Open(media_path("pal/VIDEO_TS/VTS_01_0.IFO")));
  EXPECT_EQ(Line(4)[1], "AVI - Audio-Video Interleaved");
  EXPECT_EQ(Line(4)[3], "VTS_01_0.avi");
}

TEST_F(MainWindow, DiscRootSearchAddsTheTitleSetsOfEveryMountedDisc) {
  fs::create_directories(scratch + "/disc/video_ts");
  for (const auto& entry : fs::directory_iterator(media_path("ntsc/VIDEO_TS")))
    fs::copy_file(entry.path(), fs::path(scratch + "/disc/video_ts") / entry.path().filename());
  // This mount holds only an AUDIO_TS folder and adds no line. The other mount's title set lies
  // under a lower-case video_ts folder.
  fs::create_directories(scratch + "/empty/AUDIO_TS");
  mounts = {{scratch + "/empty", "EMPTY"}, {scratch + "/disc", "SYLVO_NTSC"}};
  form->OpenDVDRoot1Click();
  ASSERT_EQ(List()->topLevelItemCount(), 1);
  // The mount's label is appended to the source name in parentheses.
  EXPECT_EQ(Line(0), (QStringList{"VTS_01_0.IFO (SYLVO_NTSC)", "VideoCD Format", "00:00:04", "VTS_01_0.mpg"}));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(MainWindow, ADropAddsOneItemForItsFirstFile) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(media_path("plain/mpeg2_ps.mpg"))),
                QUrl::fromLocalFile(QString::fromStdString(media_path("ntsc/VIDEO_TS/VTS_01_0.IFO"))),
                QUrl::fromLocalFile(QString::fromStdString(media_path("pal/VIDEO_TS/VTS_01_0.IFO")))});
  // Three local files are offered together; only the first one, a plain MPEG file, is expected to
  // become a line.
  QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  // Straight to the window: outside a real drag the application would not
  // deliver it.
  static_cast<QObject*>(form.get())->event(&drop);
  QCoreApplication::processEvents();  // the item is made after the drop
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
  ASSERT_EQ(List()->topLevelItemCount(), 1);
  EXPECT_EQ(Line(0)[0], "mpeg2_ps.mpg");
  // A drop of something that is not a local file adds nothing.
  QMimeData remote;
  // A web URL is not a local file, so the count must stay at one.
  remote.setUrls({QUrl("https://example.org/movie.mpg")});
  QDropEvent remote_drop(QPointF(50, 50), Qt::CopyAction, &remote, Qt::LeftButton, Qt::NoModifier);
  static_cast<QObject*>(form.get())->event(&remote_drop);
  QCoreApplication::processEvents();
  EXPECT_EQ(List()->topLevelItemCount(), 1);
}

TEST_F(MainWindow, AnUnreadableSourceShowsItsMessageAndAddsNothing) {
  fs::create_directories(scratch + "/bad");
  for (const auto& entry : fs::directory_iterator(media_path("ntsc/VIDEO_TS")))
    fs::copy_file(entry.path(), fs::path(scratch + "/bad") / entry.path().filename());
  // Cutting the IFO down to 300 bytes makes it unreadable. The box text is the engine message
  // checked in the first test.
  fs::resize_file(scratch + "/bad/VTS_01_0.IFO", 300);
  EXPECT_FALSE(Open(scratch + "/bad/VTS_01_0.IFO"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Sylvo Disc Studio Error");
  EXPECT_EQ(boxes[0].text, "Failed to open IFO");
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  // Cancelling the open dialog does nothing at all.
  EXPECT_FALSE(Open(""));
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(MainWindow, FilesWithNothingToConvertShowTheirMessageAndAddNothing) {
  const std::string text_vob = scratch + "/x.vob";
  // A .vob that holds only text.
  std::ofstream(text_vob) << "These are words, not pictures.\n";
  const std::string empty = scratch + "/empty.mpg";
  { std::ofstream create(empty); }
  const std::string zeros = scratch + "/zeros.iso";
  // 400 zero-filled 2048-byte sectors: the right size for a disc image but with no file system in
  // it.
  std::ofstream(zeros) << std::string(400 * 2048, '\0');
  const std::string truncated = scratch + "/short.iso";
  fs::copy_file(media_path("ntsc.iso"), truncated);
  // Keeps the first 600 sectors of a real image. The expected message gives the full image's
  // sector count, worked out from the original file's size divided by 2048.
  fs::resize_file(truncated, 600 * 2048);
  struct Case {
    std::string path, text;
  } cases[] = {
      {text_vob, "No MPEG video found in \"" + text_vob + "\""},
      {empty, "No MPEG video found in \"" + empty + "\": the file is empty"},
      {zeros, "No disc file system (UDF or ISO 9660) found in \"" + zeros + "\""},
      {truncated, "The disc image \"" + truncated + "\" is truncated: it holds 600 of its " +
                      std::to_string(fs::file_size(media_path("ntsc.iso")) / 2048) + " sectors"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Cleared per case, so each case must produce exactly one box of its own.
    boxes.clear();
    EXPECT_FALSE(Open(c.path));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Sylvo Disc Studio Error");
    EXPECT_EQ(boxes[0].text, c.text);
    EXPECT_EQ(List()->topLevelItemCount(), 0);
  }
}

TEST_F(MainWindow, ClipWithoutSelectionWarnsAndDeleteRemovesTheSelectedLines) {
  // With an empty list the clip button only warns.
  form->ClipBtnClick();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "WARNING");
  EXPECT_EQ(boxes[0].text, "There is no selected DVD video item to clip and convert! Please select DVD video item!");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Open(media_path("plain/mpeg1_system.mpg")));
  Select({0, 2});
  // Rows 0 and 2 are selected for deletion. The survivor must be the very record of the middle
  // line, not a new one.
  _VOB_INFO* kept = Item(1);
  Entry("DeleteMenuItem")->trigger();
  ASSERT_EQ(List()->topLevelItemCount(), 1);
  EXPECT_EQ(Item(0), kept);
  // Still one box: deleting shows no confirmation.
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(MainWindow, ConvertWithNoCheckedItemSaysWhy) {
  const std::string warning = "There is no checked DVD video item to convert! Please check DVD video item!";
  const struct {
    const char* what;
    int lines;
  } cases[] = {
      {"an empty list", 0},
      {"no line checked", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case begins by emptying the list through select-all and delete. The second case then
    // adds two lines and unchecks both.
    List()->selectAll();
    form->DeleteMenuItemClick();
    for (int i = 0; i < c.lines; ++i) ASSERT_TRUE(Open(media_path("plain/mpeg1_system.mpg")));
    for (int i = 0; i < c.lines; ++i) List()->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    boxes.clear();
    form->ConvertWizBtnClick();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "WARNING");
    EXPECT_EQ(boxes[0].text, warning);
  }
}

TEST_F(MainWindow, TheOpenDialogStartsWhereAFileWasLastOpenedAndRemembersItAcrossStarts) {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  const QString media = QFileInfo(QString::fromStdString(media_path("plain/mpeg1_system.mpg"))).absolutePath();
  const QString moved = QString::fromStdString(scratch) + "/moved away";
  ASSERT_TRUE(QDir().mkpath(moved));
  ASSERT_TRUE(QFile::copy(QString::fromStdString(media_path("plain/mpeg1_system.mpg")), moved + "/a.mpg"));
  // A new window replaces the old one. Only the Open chooser is installed again, since this test
  // uses no other.
  auto restart = [this] {
    form = std::make_unique<TSylvoDVDMainForm>();
    form->OpenFileChooser = [this](const QString& folder) {
      open_folders.push_back(folder);
      return QString::fromStdString(next_open);
    };
  };
  // Each step: what the Open dialog returns (empty: cancelled), whether the
  // program is started again first, and the folder the dialog started in.
  const struct {
    const char* what;
    std::function<void()> before;
    std::string chosen;
    QString started_in;
  } steps[] = {
      {"first start", [&] { QSettings(SettingsFilePath(), QSettings::IniFormat).remove(kLastOpenFolderValue); },
       media_path("plain/mpeg1_system.mpg"), documents},
      {"the folder just opened from (then cancelled)", [] {}, "", media},
      {"a cancelled dialog changed nothing", [] {}, (moved + "/a.mpg").toStdString(), media},
      {"kept across starts", restart, "", moved},
      {"a folder gone since", [&] { QDir(moved).removeRecursively(); }, "", documents},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // Runs before the click: clears the key, restarts the window, removes the folder, or does
    // nothing.
    step.before();
    open_folders.clear();
    next_open = step.chosen;
    form->Open1Click();
    // Each click must open exactly one dialog.
    ASSERT_EQ(open_folders.size(), 1u);
    EXPECT_EQ(open_folders[0], step.started_in);
  }
  // Guards the comparisons above: if the documents location were empty they would prove nothing.
  EXPECT_FALSE(documents.isEmpty());
}

TEST_F(MainWindow, SkinChooserAboutBoxAndCodecLogWindowOpenFromTheirEntries) {
  std::vector<std::string> modal;
  // `trigger()` blocks inside the dialog's own event loop, so a zero-delay timer runs while the
  // dialog is up. It records the modal widget's class name (empty if none), applies `inside`, then
  // closes the dialog. `inside` is captured by value because the parameter ends before the timer
  // fires.
  auto answer = [&](std::function<void(QWidget*)> inside) {
    QTimer::singleShot(0, qApp, [&, inside] {
      QWidget* dialog = QApplication::activeModalWidget();
      modal.push_back(dialog ? dialog->metaObject()->className() : "");
      if (!dialog) return;
      inside(dialog);
      dialog->close();
    });
  };
  answer([](QWidget* dialog) {
    QListWidget* skins = dialog->findChild<QListWidget*>("SkinListBox");
    ASSERT_TRUE(skins);
    // Selecting Sport and closing the chooser is enough for the skin name to be stored, as checked
    // below.
    skins->setCurrentRow(FindSkin("Sport"));
  });
  Entry("Skin1")->trigger();
  answer([](QWidget*) {});
  Entry("About1")->trigger();
  EXPECT_EQ(modal, (std::vector<std::string>{"TTAVISelSkinForm", "TAboutForm"}));
  EXPECT_EQ(ReadSkinName(), "Sport");
  // The codec log window is made once, shown without blocking and kept.
  Entry("ViewCodecLogs1")->trigger();
  ASSERT_TRUE(form->CodecLogWindow);
  EXPECT_TRUE(form->CodecLogWindow->isVisible());
  auto* first = form->CodecLogWindow;
  first->close();
  Entry("ViewCodecLogs1")->trigger();
  EXPECT_EQ(form->CodecLogWindow, first);
  EXPECT_TRUE(first->isVisible());
}

TEST_F(MainWindow, ProfileBoxAndEveryPerItemEntryChangeTheSelectedItems) {
  ASSERT_TRUE(Open(media_path("ntsc/VIDEO_TS/VTS_01_0.IFO")));
  ASSERT_TRUE(Open(media_path("pal/VIDEO_TS/VTS_01_0.IFO")));
  ASSERT_TRUE(Open(media_path("plain/mpeg2_ps.mpg")));
  // Read from the item records, not the tree text, so the tests check what the encoder options
  // hold.
  auto profile = [this](int row) { return std::string(Item(row)->EncOptions.profile_name); };
  auto output = [this](int row) { return fs::path(Item(row)->EncOptions.output_file).filename().string(); };
  // Null if the menu has fewer than k+1 entries.
  auto sub = [this](const char* menu, int k) { return SubEntries(menu).value(k); };
  QComboBox* box = form->findChild<QComboBox*>("OutputProfileComboBox");
  std::vector<QUrl> opened;
  // URLs are recorded instead of opened. Every open reports success.
  SetUrlOpener([&](const QUrl& url) {
    opened.push_back(url);
    return true;
  });

  // Each row: which lines are selected, what is done, and what must follow.
  struct MenuCase {
    std::string what;
    std::vector<int> selected;
    std::function<void()> act;
    std::function<void()> check;
  };
  // The cases run in order on the same three items, and each starts from the state the one before
  // left.
  std::vector<MenuCase> cases = {
      {"profile box, three selected",
       {0, 1, 2},
       [&] { box->setCurrentIndex(2); },
       [&] {
         for (int row = 0; row < 3; ++row) {
           EXPECT_EQ(profile(row), "MPEG-2 Video Format");
           EXPECT_EQ(Line(row)[1], "MPEG-2 Video Format");
           EXPECT_TRUE(Line(row)[3].endsWith(".vob"));
         }
         EXPECT_EQ(output(2), "mpeg2_ps.vob");
         // Both title sets are VTS_01_0: the later one writes a file of its own.
         EXPECT_EQ(output(0), "VTS_01_0.vob");
         EXPECT_EQ(output(1), "VTS_01_0_1.vob");
       }},
      {"popup profile entry, two selected",
       {0, 2},
       [&] { sub("OutputTypeMenuItem", 4)->trigger(); },
       [&] {
         EXPECT_EQ(profile(0), "AVI - Audio-Video Interleaved");
         EXPECT_EQ(profile(1), "MPEG-2 Video Format");
         EXPECT_EQ(profile(2), "AVI - Audio-Video Interleaved");
         EXPECT_EQ(output(2), "mpeg2_ps.avi");
         EXPECT_EQ(box->currentIndex(), 4) << "the box shows the selected item's new profile";
       }},
      {"selecting a line shows its profile in the box without applying it",
       {1},
       [] {},
       [&] {
         // Selecting row 1 moves the box to its profile 2 without applying 2 to anything. The
         // popup's radio check follows the selection.
         EXPECT_EQ(box->currentIndex(), 2);
         EXPECT_EQ(profile(0), "AVI - Audio-Video Interleaved");
         EXPECT_TRUE(sub("OutputTypeMenuItem", 2)->isChecked());
         EXPECT_FALSE(sub("OutputTypeMenuItem", 4)->isChecked());
       }},
      {"main menu profile entry",
       {1},
       [&] { sub("Chooseoutputtype1", 6)->trigger(); },
       [&] {
         EXPECT_EQ(profile(1), "MP3 - MPEG Layer-3 Audio");
         // A new profile keeps the row's _1 suffix and only changes the extension.
         EXPECT_EQ(output(1), "VTS_01_0_1.mp3");
         EXPECT_EQ(profile(0), "AVI - Audio-Video Interleaved");
         EXPECT_EQ(box->currentIndex(), 6) << "the box shows the selected item's new profile";
       }},
      {"audio entry",
       {0},
       [&] { sub("ChooseAudiolanguage1", 2)->trigger(); },
       [&] {
         EXPECT_EQ(Item(0)->SourceSettings.AudioTrack, 2);
         // The menu named ChooseAudioLanuage1 is a separate menu and holds four entries.
         EXPECT_EQ(SubEntries("ChooseAudioLanuage1").size(), 4);
       }},
      {"subtitle entry after None",
       {0},
       [&] { sub("ChooseSubtitle2", 1)->trigger(); },
       [&] {
         EXPECT_EQ(Item(0)->SourceSettings.SubtitleTrack, 1);
         EXPECT_EQ(sub("ChooseSubtitle1", 0)->text(), "None");
       }},
      {"subtitle None",
       {0},
       [&] { sub("ChooseSubtitle1", 0)->trigger(); },
       [&] { EXPECT_EQ(Item(0)->SourceSettings.SubtitleTrack, 0); }},
      {"two selected: track menus off, per-item entries on",
       {0, 1},
       [] {},
       [&] {
         // Track menus need exactly one item, while the per-item output entries accept several.
         EXPECT_FALSE(Entry("ChooseAudiolanguage1")->isEnabled());
         EXPECT_FALSE(Entry("ChooseSubtitle1")->isEnabled());
         EXPECT_TRUE(Entry("OutputFileMenuItem")->isEnabled());
         EXPECT_TRUE(Entry("Chooseoutputtype1")->isEnabled());
       }},
      {"nothing selected: per-item entries off",
       {},
       [] {},
       [&] {
         for (const char* name : {"DeleteMenuItem", "Gotooutputfolder1", "OutputFileMenuItem", "Chooseoutputfilename1",
                                  "OutputTypeMenuItem", "Chooseoutputtype1", "ChooseAudiolanguage1"})
           EXPECT_FALSE(Entry(name)->isEnabled()) << name;
         // Adding files stays possible with nothing selected, and the Delete button follows the
         // menu entry.
         EXPECT_TRUE(Entry("AddFile1")->isEnabled());
         EXPECT_FALSE(form->findChild<QWidget*>("DeleteBtn")->isEnabled());
       }},
      {"output file entry",
       {1},
       [&] {
         next_save = scratch + "/chosen.mpg";
         Entry("OutputFileMenuItem")->trigger();
       },
       [&] {
         // The chosen path is stored in full in both records; the line shows only its file name.
         EXPECT_EQ(std::string(Item(1)->EncOptions.output_file), scratch + "/chosen.mpg");
         EXPECT_EQ(std::string(Item(1)->ConvertSettings.OutputName), scratch + "/chosen.mpg");
         EXPECT_EQ(Line(1)[3], "chosen.mpg");
       }},
      {"output file entry naming the source",
       {2},
       [&] {
         // Choosing the source file itself as output is moved on to a _1 name, so the source is
         // never the destination.
         next_save = media_path("plain/mpeg2_ps.mpg");
         Entry("Chooseoutputfilename1")->trigger();
       },
       [&] { EXPECT_EQ(Line(2)[3], "mpeg2_ps_1.mpg"); }},
      {"cancelled output file dialog",
       {0},
       [&] {
         // An empty answer stands for cancel and leaves row 0's AVI name from the second case.
         next_save.clear();
         Entry("OutputFileMenuItem")->trigger();
       },
       [&] { EXPECT_EQ(output(0), "VTS_01_0.avi"); }},
      {"go to output folder",
       {1, 2},
       [&] { Entry("Gotooutputfolder1")->trigger(); },
       [&] {
         ASSERT_EQ(opened.size(), 1u);
         // With rows 1 and 2 selected, one folder is opened: scratch, the folder of row 1's
         // chosen.mpg.
         EXPECT_EQ(opened[0].toLocalFile().toStdString(), scratch);
       }},
      {"values the menus cannot show are rewritten at the refresh",
       {0},
       [&] {
         // Out-of-range values written straight into the record. The popup refresh must put them
         // back within what its menus can show.
         Item(0)->SourceSettings.FrameRateIndex = 7;
         Item(0)->ConvertSettings.OutputKind = 5;
         Item(0)->ConvertSettings.ConvertRatio = 4;
         form->VobPopupMenuPopup();
       },
       [&] {
         EXPECT_EQ(Item(0)->SourceSettings.FrameRateIndex, 2);
         EXPECT_EQ(Item(0)->ConvertSettings.SplitMode, 3);  // the default 5 too
         EXPECT_EQ(Item(0)->ConvertSettings.OutputKind, 0);
         EXPECT_EQ(Item(0)->ConvertSettings.ConvertRatio, 0);
         EXPECT_TRUE(sub("OutputFrameMenuItem", 2)->isChecked());
         EXPECT_TRUE(sub("ChooseSplitmode1", 3)->isChecked());
         // These two menus are hidden, yet their radio state is still kept in step with the item.
         EXPECT_FALSE(Entry("OutputFrameMenuItem")->isVisible());
         EXPECT_FALSE(Entry("ChooseConvertRatio1")->isVisible());
       }},
  };
  // The fourteen hidden radio entries set one field of the first selected
  // item only.
  for (int i = 0; i < static_cast<int>(std::size(kHiddenMenuEntries)); ++i) {
    // The table's first five entries are frame rates, the next five split modes and the rest
    // convert ratios. k is the position within the entry's own menu; for example i = 7 is a split
    // mode with k = 2.
    const HiddenMenuEntry entry = kHiddenMenuEntries[i];
    const bool rate = entry.field == HiddenMenuField::FrameRateIndex;
    const bool split = entry.field == HiddenMenuField::SplitMode;
    const char* menu = rate ? "OutputFrameMenuItem" : split ? "SplitModeMenuItem" : "ConvertRatioMenuItem";
    const int k = i - (rate ? 0 : split ? 5 : 10);
    // A reference into the given row's record, so the act can write the field and the check can
    // read it.
    auto field = [this, entry](int row) -> int32_t& {
      switch (entry.field) {
        case HiddenMenuField::FrameRateIndex: return Item(row)->SourceSettings.FrameRateIndex;
        case HiddenMenuField::SplitMode: return Item(row)->ConvertSettings.SplitMode;
        default: return Item(row)->ConvertSettings.ConvertRatio;
      }
    };
    // Rows 1 and 2 are both set to -7 first. Only row 1, the first selected, may take the entry's
    // value, while row 2 must still hold -7.
    cases.push_back({entry.caption,
                     {1, 2},
                     [&, field, menu, k] {
                       field(1) = -7;
                       field(2) = -7;
                       sub(menu, k)->trigger();
                     },
                     [&, field, entry] {
                       EXPECT_EQ(field(1), entry.value);
                       EXPECT_EQ(field(2), -7);
                     }});
  }
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.what);
    List()->clearSelection();
    for (int row : c.selected) List()->topLevelItem(row)->setSelected(true);
    // The refresh sets the entries' enabled, checked and visible states from the selection before
    // each act, as a real popup would.
    form->VobPopupMenuPopup();
    c.act();
    c.check();
  }
  // The opener is removed again while the window still exists. Row 0 is then selected and the
  // popup refreshed once more for the checks below.
  SetUrlOpener(nullptr);
  Select({0});
  form->VobPopupMenuPopup();
  // The options wizard's entries and the handheld window's are live.
  for (const char* name : {"Properties1", "PropertiesMenuItem", "Setoutputframesize1", "Setoutputframerate2",
                           "Setoutputaudisosmaplesrate1", "PSPVideoTransfer1"})
    EXPECT_TRUE(Entry(name)->isEnabled()) << name;
  // The clip window's: clip and batch entries are offered.
  EXPECT_TRUE(Entry("ClipConvert1")->isEnabled());
  EXPECT_TRUE(Entry("ConvertAll1")->isEnabled());
  // The toolbar buttons follow the same selection as the popup entries.
  EXPECT_TRUE(form->findChild<QWidget*>("PropertyBtn")->isEnabled());
  EXPECT_TRUE(form->findChild<QWidget*>("DeleteBtn")->isEnabled());
}

}  // namespace
