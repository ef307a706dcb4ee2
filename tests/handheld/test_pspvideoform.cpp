// The handheld window on a fake machine: both lists filled, copying with only
// Cancel live, deleting on both sides, refusals, device changes, a stick too
// full for the thumbnail, a memory stick in a card reader or a picked folder
// when no handheld is found, captions and the browse icon shown whole under
// every skin, and screenshots (offscreen, and under a real X server (Xvfb)
// where it must not be blank).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "handheld/mountwatch.h"
#include "handheld/pspvideoform.h"
#include "handheld/thumbnail.h"
#include "support/handheld_material.h"
#include "support/testsupport.h"
#include "ui/services/skins.h"

using namespace sylvo_handheld;
using sylvo_test::Mp4Kind;

// Fontconfig and D-Bus (under X) keep their caches until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& t) { return t.toStdString(); }

void copy_to(const std::string& from, const std::string& to) {
  ASSERT_EQ(sylvo_test::run_command("cp " + sylvo_test::shell_quote(from) + " " + sylvo_test::shell_quote(to)), 0);
}

QStringList entries(const std::string& dir) {
  return QDir(q(dir)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

void ensure_app() {
  if (QApplication::instance()) return;
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "test_pspvideoform";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

// A machine with one removable SONY PSP drive (sdb) whose stick is the
// folder `stick`, mounted or not as the mount text says; a card reader (sdc)
// whose card, when inserted, is mounted on the folder `card`; and a local
// folder.
struct FakeMachine {
  std::string sys, stick, card, local;
  std::shared_ptr<QString> mounts = std::make_shared<QString>();
  QStringList messages;      // every message shown, "caption: text"
  bool answer = true;        // reply to questions
  QString folder_to_pick;    // what the folder dialog answers (empty: Cancel)
  QStringList browsed_from;  // where each folder dialog started

  explicit FakeMachine(const std::string& name) {
    sys = sylvo_test::scratch_dir(name + "_sys");
    stick = sylvo_test::scratch_dir(name + "_stick");
    card = sylvo_test::scratch_dir(name + "_card");
    local = sylvo_test::scratch_dir(name + "_local");
    QDir().mkpath(q(sys + "/block/sdb/device"));
    sylvo_test::write_file(sys + "/block/sdb/removable", "1\n", 2);
    sylvo_test::write_file(sys + "/block/sdb/device/vendor", "SONY    \n", 9);
    sylvo_test::write_file(sys + "/block/sdb/device/model", "PSP             \n", 17);
    QDir().mkpath(q(stick + "/MP_ROOT/100MNV01"));
    QDir().mkpath(q(sys + "/block/sdc/device"));
    sylvo_test::write_file(sys + "/block/sdc/removable", "1\n", 2);
    sylvo_test::write_file(sys + "/block/sdc/device/vendor", "Generic-\n", 9);
    sylvo_test::write_file(sys + "/block/sdc/device/model", "SD/MMC/MS PRO   \n", 17);
  }
  void plug(bool in, bool card_in = false) {
    *mounts = QStringLiteral("21 1 0:1 / / rw - ext4 /dev/vda rw\n");
    if (in) *mounts += QStringLiteral("40 21 8:17 / %1 rw - vfat /dev/sdb1 rw\n").arg(q(stick));
    if (card_in) *mounts += QStringLiteral("41 21 8:33 / %1 rw - vfat /dev/sdc1 rw\n").arg(q(card));
  }
  HandheldEnvironment env() {
    HandheldEnvironment e;
    auto text = mounts;
    e.detector = std::make_shared<HandheldDetector>(q(sys), QStringLiteral("/nodev"), [text] { return *text; });
    e.watch_path.clear();
    e.message_box = [this](const QString& text, const QString& caption, bool) {
      messages << caption + QStringLiteral(": ") + text;
      return answer;
    };
    e.choose_folder = [this](const QString& start) {
      browsed_from << start;
      return folder_to_pick;
    };
    return e;
  }
  std::string device_folder() const { return stick + "/MP_ROOT/100MNV01"; }
  // The stick becomes the folder `root` (a small tmpfs) instead.
  void move_stick(const std::string& root) {
    stick = root;
    QDir().mkpath(q(device_folder()));
  }
};

// Local: two videos; stick: M4V00001.MP4 and M4V00003.MP4 (the first with
// its thumbnail).
void fill(FakeMachine& m) {
  copy_to(sylvo_test::handheld_mp4(Mp4Kind::H264Aac), m.local + "/holiday.mp4");
  copy_to(sylvo_test::handheld_mp4(Mp4Kind::Mpeg4Aac), m.local + "/party.mp4");
  copy_to(sylvo_test::handheld_mp4(Mp4Kind::Mpeg4Aac), m.device_folder() + "/M4V00001.MP4");
  copy_to(sylvo_test::handheld_jpeg(160, 120), m.device_folder() + "/M4V00001.THM");
  copy_to(sylvo_test::handheld_mp4(Mp4Kind::H264Aac), m.device_folder() + "/M4V00003.MP4");
}

void wait_for_copy(TPSPVideoForm& form) {
  if (!form.CopyRunning()) return;
  QEventLoop loop;
  QObject::connect(&form, &TPSPVideoForm::CopyFinished, &loop, &QEventLoop::quit);
  // Only a guard against a hang; the copy ends long before.
  QTimer::singleShot(300000, &loop, [&loop] { loop.exit(1); });
  ASSERT_EQ(loop.exec(), 0) << "copy did not end";
}

void select_rows(QListWidget* list, std::initializer_list<int> rows) {
  list->clearSelection();
  for (int row : rows) list->item(row)->setSelected(true);
}

}  // namespace

class HandheldWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ensure_app(); }
};

TEST_F(HandheldWindow, ListsBothSidesAndCopiesToTheStick) {
  FakeMachine m("handheld_win_copy");
  fill(m);
  m.plug(true);
  TPSPVideoForm form(nullptr, q(m.local), m.env());
  EXPECT_EQ(form.windowTitle(), QStringLiteral("PSP Video Transfer"));
  EXPECT_EQ(form.size(), QSize(530, 456));
  EXPECT_EQ(form.Ready, 1);
  EXPECT_EQ(form.OutputDirectoryEdit->text(), q(m.local));
  ASSERT_EQ(form.DriveCombo->count(), 2);
  EXPECT_EQ(form.DriveCombo->currentData().toString(), q(m.stick));
  EXPECT_EQ(form.DriveCombo->itemText(1), QStringLiteral("Browse..."));
  EXPECT_FALSE(form.NoHandheldLabel->isVisibleTo(&form));
  EXPECT_TRUE(form.CopyToBtn->isEnabled());
  EXPECT_EQ(form.GenThumCheckBox->text(),
            QStringLiteral("Automatically generate thumbnail of PSP video on PSP Player."));
  EXPECT_TRUE(form.GenThumCheckBox->isChecked());

  ASSERT_EQ(form.PSPVideoListBox->count(), 2);
  ASSERT_EQ(form.OnPSPListBox->count(), 2);
  EXPECT_EQ(form.PSPVideoListBox->item(0)->text(), q(m.local + "/holiday.mp4"));
  EXPECT_EQ(form.OnPSPListBox->item(1)->text(), q(m.device_folder() + "/M4V00003.MP4"));
  for (const VideoListModel* model : {&form.LocalVideos, &form.DeviceVideos}) {
    for (const VideoEntry& e : model->Entries()) {
      EXPECT_EQ(e.length, 2u) << s(e.path);
      EXPECT_EQ(e.thumbnail.size(), QSize(64, 36));
      EXPECT_NE(e.thumbnail.pixel(32, 18) & 0xFFFFFF, 0u) << s(e.path);
    }
  }

  select_rows(form.PSPVideoListBox, {1});
  form.CopyToBtn->click();
  ASSERT_TRUE(form.CopyRunning());
  // While the copy runs only Cancel is live.
  EXPECT_TRUE(form.CancelBtn->isVisibleTo(&form));
  EXPECT_TRUE(form.CancelBtn->isEnabled());
  EXPECT_TRUE(form.CopyGauge->isVisibleTo(&form));
  EXPECT_FALSE(form.GenThumCheckBox->isVisibleTo(&form));
  for (QWidget* w :
       std::initializer_list<QWidget*>{form.CopyToBtn, form.CopyFromBtn, form.PSPVideoRefreshBtn, form.bsSkinButton3,
                                       form.OnPSPRefreshBtn, form.bsSkinButton5, form.bsSkinButton1, form.DriveCombo,
                                       form.PSPVideoListBox, form.OnPSPListBox, form.OutputDirectoryBrowse}) {
    EXPECT_FALSE(w->isEnabled()) << s(w->objectName());
  }
  wait_for_copy(form);
  EXPECT_TRUE(m.messages.isEmpty()) << s(m.messages.join(QLatin1Char('\n')));
  EXPECT_FALSE(form.CancelBtn->isVisibleTo(&form));
  EXPECT_TRUE(form.GenThumCheckBox->isVisibleTo(&form));
  EXPECT_TRUE(form.CopyToBtn->isEnabled());

  const std::string copied = m.device_folder() + "/M4V00002.MP4";
  EXPECT_EQ(sylvo_test::read_file(copied), sylvo_test::read_file(m.local + "/party.mp4"));
  EXPECT_EQ(sylvo_test::probe_value(sylvo_test::probe_stream(copied), "codec_name"), "mpeg4");
  EXPECT_TRUE(sylvo_test::decodes_cleanly(copied));
  sylvo_test::expect_thm_160x120(m.device_folder() + "/M4V00002.THM");
  // The refreshed device list shows it in name order.
  ASSERT_EQ(form.OnPSPListBox->count(), 3);
  EXPECT_EQ(form.OnPSPListBox->item(1)->text(), q(copied));
  EXPECT_EQ(form.DeviceVideos.At(1).length, 2u);
}

TEST_F(HandheldWindow, CopyFromTheStickAndBackRefusals) {
  FakeMachine m("handheld_win_from");
  fill(m);
  m.plug(true);
  TPSPVideoForm form(nullptr, q(m.local), m.env());
  select_rows(form.OnPSPListBox, {0, 1});
  form.CopyFromBtn->click();
  wait_for_copy(form);
  EXPECT_TRUE(m.messages.isEmpty());
  EXPECT_EQ(entries(m.local),
            (QStringList{"M4V00001.MP4", "M4V00001.THM", "M4V00003.MP4", "holiday.mp4", "party.mp4"}));
  EXPECT_EQ(sylvo_test::read_file(m.local + "/M4V00003.MP4"),
            sylvo_test::read_file(m.device_folder() + "/M4V00003.MP4"));
  ASSERT_EQ(form.PSPVideoListBox->count(), 4);

  // Again: the local files exist; answering Cancel keeps them untouched.
  const char mine[] = "changed locally";
  ASSERT_TRUE(sylvo_test::write_file(m.local + "/M4V00003.MP4", mine, sizeof mine));
  m.answer = false;
  select_rows(form.OnPSPListBox, {1});
  form.CopyFromBtn->click();
  EXPECT_FALSE(form.CopyRunning());
  ASSERT_EQ(m.messages.size(), 1);
  EXPECT_TRUE(m.messages[0].startsWith(QStringLiteral("Query: "))) << s(m.messages[0]);
  EXPECT_EQ(sylvo_test::read_file(m.local + "/M4V00003.MP4"), std::vector<std::uint8_t>(mine, mine + sizeof mine));

  // The local folder set to the stick's folder: a copy onto itself is refused.
  m.messages.clear();
  form.OutputDirectoryEdit->setText(q(m.device_folder()));
  ASSERT_EQ(form.PSPVideoListBox->count(), 2);
  select_rows(form.OnPSPListBox, {0});
  form.CopyFromBtn->click();
  EXPECT_FALSE(form.CopyRunning());
  EXPECT_EQ(m.messages, QStringList{QStringLiteral("ERROR: Can't copy M4V00001.MP4 onto itself!")});
  EXPECT_TRUE(sylvo_test::decodes_cleanly(m.device_folder() + "/M4V00001.MP4"));
}

TEST_F(HandheldWindow, DeleteOnBothSidesAsksOnce) {
  FakeMachine m("handheld_win_delete");
  fill(m);
  m.plug(true);
  TPSPVideoForm form(nullptr, q(m.local), m.env());
  m.answer = false;
  select_rows(form.PSPVideoListBox, {0, 1});
  form.bsSkinButton3->click();
  EXPECT_EQ(m.messages, QStringList{QStringLiteral("Query: Do you realy want to delete video file?")});
  EXPECT_EQ(form.PSPVideoListBox->count(), 2);

  m.answer = true;
  m.messages.clear();
  select_rows(form.PSPVideoListBox, {0});
  form.bsSkinButton3->click();
  EXPECT_EQ(m.messages.size(), 1);
  EXPECT_EQ(entries(m.local), QStringList{"party.mp4"});
  ASSERT_EQ(form.PSPVideoListBox->count(), 1);

  select_rows(form.OnPSPListBox, {0, 1});
  form.bsSkinButton5->click();
  EXPECT_EQ(form.OnPSPListBox->count(), 0);
  // The thumbnail stays beside where its video was.
  EXPECT_EQ(entries(m.device_folder()), QStringList{"M4V00001.THM"});
}

TEST_F(HandheldWindow, NoDeviceNoCopyAndMountChangesRefresh) {
  FakeMachine m("handheld_win_plug");
  fill(m);
  m.plug(false);
  TPSPVideoForm form(nullptr, q(m.local), m.env());
  // No drive at all: the box holds only its "Browse..." entry and shows none.
  EXPECT_EQ(form.DriveCombo->count(), 1);
  EXPECT_EQ(form.DriveCombo->currentIndex(), -1);
  EXPECT_TRUE(form.DriveRoot().isEmpty());
  EXPECT_TRUE(form.NoHandheldLabel->isVisibleTo(&form));
  EXPECT_FALSE(form.CopyToBtn->isEnabled());
  EXPECT_EQ(form.OnPSPListBox->count(), 0);
  // Even called directly, nothing is copied anywhere.
  select_rows(form.PSPVideoListBox, {0});
  form.CopyToBtnClick();
  EXPECT_FALSE(form.CopyRunning());
  EXPECT_EQ(entries(m.device_folder()), (QStringList{"M4V00001.MP4", "M4V00001.THM", "M4V00003.MP4"}));

  m.plug(true);
  form.Watcher()->Check();
  ASSERT_EQ(form.DriveCombo->count(), 2);
  EXPECT_EQ(form.DriveRoot(), q(m.stick));
  EXPECT_FALSE(form.NoHandheldLabel->isVisibleTo(&form));
  EXPECT_TRUE(form.CopyToBtn->isEnabled());
  EXPECT_EQ(form.OnPSPListBox->count(), 2);

  m.plug(false);
  form.Watcher()->Check();
  EXPECT_EQ(form.DriveCombo->count(), 1);
  EXPECT_TRUE(form.DriveRoot().isEmpty());
  EXPECT_TRUE(form.NoHandheldLabel->isVisibleTo(&form));
  EXPECT_FALSE(form.CopyToBtn->isEnabled());
  EXPECT_EQ(form.OnPSPListBox->count(), 0);
}

TEST_F(HandheldWindow, CancelAndStickFailuresLeaveNothingAndReport) {
  FakeMachine m("handheld_win_cancel");
  fill(m);
  m.plug(true);
  TPSPVideoForm form(nullptr, q(m.local), m.env());
  const QStringList before = entries(m.device_folder());

  // Cancel as the copy starts (the button sets the flag the copy reads).
  form.Transfer.copy_options.cancel_after = 0;
  select_rows(form.PSPVideoListBox, {0, 1});
  form.show();
  form.CopyToBtn->click();
  form.CancelBtn->click();
  EXPECT_TRUE(form.CancelCopy.load());
  // Closing is refused while the copy runs.
  form.close();
  EXPECT_TRUE(form.isVisible());
  wait_for_copy(form);
  EXPECT_EQ(entries(m.device_folder()), before);
  EXPECT_TRUE(m.messages.isEmpty());
  form.Transfer.copy_options.cancel_after = -1;

  // MP_ROOT present as a file: nothing copied, the user is told.
  QDir(q(m.stick + "/MP_ROOT")).removeRecursively();
  ASSERT_TRUE(sylvo_test::write_file(m.stick + "/MP_ROOT", "x", 1));
  select_rows(form.PSPVideoListBox, {0});
  form.CopyToBtn->click();
  EXPECT_FALSE(form.CopyRunning());
  EXPECT_EQ(m.messages, QStringList{QStringLiteral("ERROR: Can't move file to PSP!")});
  EXPECT_EQ(entries(m.stick), QStringList{"MP_ROOT"});
}

TEST_F(HandheldWindow, StickWithoutRoomForTheThumbnailTellsTheUser) {
  FakeMachine m("handheld_win_small");
  copy_to(sylvo_test::handheld_mp4(Mp4Kind::Mpeg4Aac), m.local + "/party.mp4");
  const std::string sizing = sylvo_test::scratch_dir("handheld_win_small_sizing") + "/party.thm";
  ASSERT_TRUE(WriteThumbnail(q(m.local + "/party.mp4"), q(sizing), kThmWidth, nullptr, kThmHeight));
  const std::int64_t video_size = QFileInfo(q(m.local + "/party.mp4")).size();
  sylvo_test::SmallStick stick(sylvo_test::tmpfs_size_between(video_size, QFileInfo(q(sizing)).size()));
  SYLVO_RERUN_UNLESS_MOUNTED(stick);
  m.move_stick(stick.path());
  m.plug(true);
  TPSPVideoForm form(nullptr, q(m.local), m.env());
  select_rows(form.PSPVideoListBox, {0});
  form.CopyToBtn->click();
  wait_for_copy(form);
  // Told as a failed copy is told: one error box with the system's reason.
  EXPECT_EQ(m.messages, QStringList{QStringLiteral("ERROR: party.mp4 was copied to the PSP as M4V00001.MP4, but its "
                                                   "thumbnail could not be written: ") +
                                    QString::fromLocal8Bit(std::strerror(ENOSPC))});
  // The video is listed and plays; no cut thumbnail, no temporary file.
  EXPECT_EQ(entries(m.device_folder()), QStringList{"M4V00001.MP4"});
  ASSERT_EQ(form.OnPSPListBox->count(), 1);
  EXPECT_EQ(form.DeviceVideos.At(0).length, 2u);
  EXPECT_TRUE(sylvo_test::decodes_cleanly(m.device_folder() + "/M4V00001.MP4"));
}

namespace {

// A copied video equal to its source, which ffprobe reads as `codec` and
// ffmpeg decodes, with its 160 x 120 JPEG ".THM" beside it.
void expect_copy_with_thumbnail(const std::string& video, const std::string& source, const char* codec) {
  EXPECT_EQ(sylvo_test::read_file(video), sylvo_test::read_file(source)) << video;
  EXPECT_EQ(sylvo_test::probe_value(sylvo_test::probe_stream(video), "codec_name"), codec) << video;
  EXPECT_TRUE(sylvo_test::decodes_cleanly(video)) << video;
  sylvo_test::expect_thm_160x120(video.substr(0, video.size() - 4) + ".THM");
}

}  // namespace

TEST_F(HandheldWindow, WithoutHandheldTheChosenDriveTakesTheCopy) {
  FakeMachine m("handheld_win_card");
  copy_to(sylvo_test::handheld_mp4(Mp4Kind::H264Aac), m.local + "/holiday.mp4");
  copy_to(sylvo_test::handheld_mp4(Mp4Kind::Mpeg4Aac), m.local + "/party.mp4");
  m.plug(false, true);
  TPSPVideoForm form(nullptr, q(m.local), m.env());
  EXPECT_TRUE(form.NoHandheldLabel->isVisibleTo(&form));
  EXPECT_FALSE(form.NoHandheldLabel->text().isEmpty());
  // The card in the reader is offered and, the only drive, shown.
  ASSERT_EQ(form.DriveCombo->count(), 2);
  EXPECT_EQ(form.DriveRoot(), q(m.card));
  EXPECT_TRUE(form.CopyToBtn->isEnabled());
  EXPECT_EQ(form.OnPSPListBox->count(), 0);

  select_rows(form.PSPVideoListBox, {1});
  form.CopyToBtn->click();
  wait_for_copy(form);
  EXPECT_TRUE(m.messages.isEmpty()) << s(m.messages.join(QLatin1Char('\n')));
  const std::string card_folder = m.card + "/MP_ROOT/100MNV01";
  EXPECT_EQ(entries(m.card), QStringList{"MP_ROOT"});
  EXPECT_EQ(entries(card_folder), (QStringList{"M4V00001.MP4", "M4V00001.THM"}));
  expect_copy_with_thumbnail(card_folder + "/M4V00001.MP4", m.local + "/party.mp4", "mpeg4");
  ASSERT_EQ(form.OnPSPListBox->count(), 1);
  EXPECT_EQ(form.DeviceVideos.At(0).length, 2u);

  // "Browse...": the user picks the video folder of a stick copied to disk;
  // the folder above MP_ROOT becomes the drive.
  const std::string picked = sylvo_test::scratch_dir("handheld_win_card_picked");
  QDir().mkpath(q(picked + "/MP_ROOT/100MNV01"));
  m.folder_to_pick = q(picked + "/MP_ROOT/100MNV01");
  form.DriveCombo->setCurrentIndex(form.DriveCombo->count() - 1);
  EXPECT_EQ(m.browsed_from, QStringList{q(m.card)});
  EXPECT_EQ(form.DriveRoot(), q(picked));
  EXPECT_EQ(form.DriveCombo->count(), 3);
  EXPECT_EQ(form.OnPSPListBox->count(), 0);
  select_rows(form.PSPVideoListBox, {0});
  form.CopyToBtn->click();
  wait_for_copy(form);
  EXPECT_TRUE(m.messages.isEmpty()) << s(m.messages.join(QLatin1Char('\n')));
  EXPECT_EQ(entries(picked + "/MP_ROOT/100MNV01"), (QStringList{"M4V00001.MP4", "M4V00001.THM"}));
  expect_copy_with_thumbnail(picked + "/MP_ROOT/100MNV01/M4V00001.MP4", m.local + "/holiday.mp4", "h264");
  EXPECT_EQ(entries(card_folder).size(), 2);

  // Cancelling the folder dialog keeps the drive shown.
  m.folder_to_pick.clear();
  form.DriveCombo->setCurrentIndex(form.DriveCombo->count() - 1);
  EXPECT_EQ(m.browsed_from.size(), 2);
  EXPECT_EQ(form.DriveRoot(), q(picked));
  EXPECT_TRUE(form.CopyToBtn->isEnabled());
  EXPECT_EQ(form.OnPSPListBox->count(), 1);

  // A handheld plugged in is shown and the line goes; the card and the
  // picked folder stay offered.
  m.plug(true, true);
  form.Watcher()->Check();
  EXPECT_FALSE(form.NoHandheldLabel->isVisibleTo(&form));
  EXPECT_EQ(form.DriveRoot(), q(m.stick));
  EXPECT_GE(form.DriveCombo->findData(q(m.card)), 0);
  EXPECT_GE(form.DriveCombo->findData(q(picked)), 0);
}

namespace {

// Whether two colours differ clearly in a channel.
bool differs(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) > 24 || std::abs(qGreen(a) - qGreen(b)) > 24 || std::abs(qBlue(a) - qBlue(b)) > 24;
}

// Width of the columns where two pictures of the same size differ (0 when
// they do not); *pixels counts the differing pixels.
int difference_width(const QImage& a, const QImage& b, int* pixels = nullptr) {
  int left = a.width(), right = -1, count = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (!differs(a.pixel(x, y), b.pixel(x, y))) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      ++count;
    }
  }
  if (pixels) *pixels = count;
  return right < 0 ? 0 : right - left + 1;
}

// Width of the ink of `text` drawn in `font` with room to spare.
int reference_ink_width(const QString& text, const QFont& font) {
  QImage blank(200, 60, QImage::Format_RGB32);
  blank.fill(Qt::white);
  QImage drawn = blank;
  QPainter painter(&drawn);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(QRect(0, 0, 200, 60), Qt::AlignCenter, text);
  painter.end();
  return difference_width(blank, drawn);
}

// What a button shows of its caption and icon: its picture against the
// same button drawn without them.
int button_ink_width(QPushButton* button, int* pixels = nullptr) {
  const QString text = button->text();
  const QIcon icon = button->icon();
  const QImage with = button->grab().toImage();
  button->setText(QString());
  button->setIcon(QIcon());
  const QImage without = button->grab().toImage();
  button->setText(text);
  button->setIcon(icon);
  return difference_width(with, without, pixels);
}

// Runs `body` without a skin and then under each skin, leaving none on.
void for_every_skin(const std::function<void(int skin, const std::string& name)>& body) {
  for (int skin = -1; skin < kSkinCount; ++skin) {
    if (skin >= 0) {
      ASSERT_TRUE(ApplySkin(skin));
    }
    const std::string name = skin < 0 ? "no skin" : SkinTable[skin].name;
    SCOPED_TRACE(name);
    body(skin, name);
  }
  qApp->setStyleSheet(QString());
}

}  // namespace

TEST_F(HandheldWindow, CopyCaptionsAndBrowseIconShowWholeUnderEverySkin) {
  FakeMachine m("handheld_win_captions");
  m.plug(false, true);
  for_every_skin([&](int, const std::string&) {
    TPSPVideoForm form(nullptr, q(m.local), m.env());
    for (QPushButton* button : {form.CopyToBtn, form.CopyFromBtn}) {
      ASSERT_TRUE(button->isEnabled());
      EXPECT_EQ(button->text(), button == form.CopyToBtn ? QStringLiteral("->") : QStringLiteral("<-"));
      EXPECT_GE(button_ink_width(button), reference_ink_width(button->text(), button->font()) - 1) << s(button->text());
      EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()));
      // Between the lists, over neither, inside the window.
      EXPECT_FALSE(button->geometry().intersects(form.PSPVideoListBox->geometry()));
      EXPECT_FALSE(button->geometry().intersects(form.OnPSPListBox->geometry()));
    }
    EXPECT_EQ(form.PSPVideoListBox->x(), 18);
    EXPECT_EQ(form.OnPSPListBox->geometry().right(), 511);
    // The browse button shows its folder picture, beside the edit and the
    // drive box.
    QPushButton* browse = form.OutputDirectoryBrowse;
    EXPECT_FALSE(browse->icon().isNull());
    int pixels = 0;
    EXPECT_GE(button_ink_width(browse, &pixels), 10);
    EXPECT_GE(pixels, 40);
    EXPECT_FALSE(browse->geometry().intersects(form.OutputDirectoryEdit->geometry()));
    EXPECT_FALSE(browse->geometry().intersects(form.DriveCombo->geometry()));
  });
}

// Pictures of the window without a handheld, a card in the reader, without
// a skin and under each skin, in <build>/screens/<platform>/.
TEST_F(HandheldWindow, ScreenshotsWithoutHandheld) {
  FakeMachine m("handheld_win_screens");
  fill(m);
  QDir().mkpath(q(m.card + "/MP_ROOT/100MNV01"));
  copy_to(sylvo_test::handheld_mp4(Mp4Kind::Mpeg4Aac), m.card + "/MP_ROOT/100MNV01/M4V00001.MP4");
  m.plug(false, true);
  const QString folder = QStringLiteral(SYLVO_BINARY_DIR "/screens/") + QGuiApplication::platformName();
  ASSERT_TRUE(QDir().mkpath(folder));
  for_every_skin([&](int skin, const std::string&) {
    TPSPVideoForm form(nullptr, q(m.local), m.env());
    select_rows(form.PSPVideoListBox, {0});
    ASSERT_TRUE(form.NoHandheldLabel->isVisibleTo(&form));
    EXPECT_LE(form.NoHandheldLabel->sizeHint().width(), form.NoHandheldLabel->width());
    const QImage shot = form.grab().toImage();
    EXPECT_EQ(shot.size(), QSize(530, 456));
    // The line is drawn: its area differs from the window drawn without it.
    form.NoHandheldLabel->hide();
    const QImage without = form.grab().toImage();
    form.NoHandheldLabel->show();
    const QRect line = form.NoHandheldLabel->geometry();
    EXPECT_GE(difference_width(shot.copy(line), without.copy(line)), line.width() / 2);
    const QString name = skin < 0 ? QStringLiteral("handheld_window.png")
                                  : QStringLiteral("handheld_window_skin%1.png").arg(skin, 2, 10, QLatin1Char('0'));
    EXPECT_TRUE(shot.save(folder + QLatin1Char('/') + name, "PNG"));
  });
}

namespace {

// Colours that cover more than one pixel in a thousand.
int main_colours(const QImage& image) {
  QHash<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
  int colours = 0;
  for (int n : counts) colours += n * 1000 > image.width() * image.height();
  return colours;
}

// The share of the image taken by its most common colour.
double top_colour_share(const QImage& image) {
  QHash<QRgb, int> counts;
  int top = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) top = std::max(top, ++counts[image.pixel(x, y)]);
  return double(top) / (image.width() * image.height());
}

}  // namespace

// Run by the next test in a child process under Xvfb: shows the window with
// both lists filled and writes what the X server shows of it.
TEST_F(HandheldWindow, DISABLED_ShotUnderX) {
  const QString out = qEnvironmentVariable("SYLVO_HANDHELD_SHOT");
  ASSERT_FALSE(out.isEmpty());
  FakeMachine m("handheld_win_shot");
  fill(m);
  m.plug(true);
  TPSPVideoForm form(nullptr, q(m.local), m.env());
  select_rows(form.PSPVideoListBox, {0});
  select_rows(form.OnPSPListBox, {1});
  form.show();
  // Limits for a loaded two-core machine; each look ends as soon as what it
  // waits for has come.
  QDeadlineTimer exposed(std::chrono::minutes(3));
  while (!(form.windowHandle() && form.windowHandle()->isExposed()) && !exposed.hasExpired()) {
    QApplication::processEvents();
    ::usleep(10000);
  }
  ASSERT_TRUE(form.windowHandle()->isExposed());
  // The server shows the picture once the painted frame has been flushed to
  // it; look again until it has arrived.
  QImage shot;
  QDeadlineTimer shown(std::chrono::minutes(1));
  while (!shown.hasExpired()) {
    form.repaint();
    QApplication::processEvents();
    shot = form.screen()->grabWindow(form.winId()).toImage();
    if (!shot.isNull() && main_colours(shot) > 8) break;
    ::usleep(20000);
  }
  ASSERT_TRUE(shot.save(out, "PNG"));
}

TEST_F(HandheldWindow, ScreenshotUnderXvfbIsNotBlank) {
  ASSERT_EQ(sylvo_test::run_command("command -v Xvfb >/dev/null && command -v xauth >/dev/null"), 0)
      << "xvfb and xauth are installed by tools/bootstrap.sh";
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  const std::string folder = sylvo_test::scratch_dir("handheld_win_shot_out");
  const std::string png = folder + "/handheld_window.png";
  const std::string log = folder + "/run.txt";
  const std::string cmd = sylvo_test::on_own_x_server("1024x768x24") +
                          "env QT_QPA_PLATFORM=xcb SYLVO_HANDHELD_SHOT=" + sylvo_test::shell_quote(png) + " " +
                          sylvo_test::shell_quote(exe) +
                          " --gtest_filter=HandheldWindow.DISABLED_ShotUnderX --gtest_also_run_disabled_tests > " +
                          sylvo_test::shell_quote(log) + " 2>&1";
  ASSERT_EQ(sylvo_test::run_command(cmd), 0) << cmd << "\n"
                                             << sylvo_test::capture_command("tail -40 " + sylvo_test::shell_quote(log));
  QImage shot(q(png), "PNG");
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), QSize(530, 456));
  // Buttons, texts, selection and the thumbnails' colours make a picture of
  // many colours, none of which covers nearly all of it.
  EXPECT_GT(main_colours(shot), 8);
  EXPECT_LT(top_colour_share(shot), 0.9);
  // The test pattern's thumbnails sit at the top left of each list.
  for (QPoint at : {QPoint(18 + 2 + 32, 48 + 2 + 18), QPoint(284 + 2 + 32, 48 + 2 + 18)}) {
    const QColor c = shot.pixelColor(at);
    EXPECT_FALSE(c.red() == c.green() && c.green() == c.blue()) << at.x() << "," << at.y();
  }
}
