// Settings file, output folder and start-up skin, on test-mode paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStyle>
#include <QTextStream>
#include <cstring>
#include <string>
#include <vector>

#include "support/handheld_material.h"
#include "tests/ui/services/qt_test_env.h"
#include "ui/services/settings.h"
#include "ui/services/skins.h"
#include "ui/services/window_host.h"

namespace {

// Tests for the settings service, each run against a settings file and Documents folder under the
// test home. The fixture wipes both before and after every test. Its helpers write keys through
// QSettings, as an earlier run would, and read the raw lines back without it. The tests cover
// choosing the start-up skin from a tick callable, the default and stored output folder, loading
// into a fixed-size buffer, and failures to store. Those failures come from a folder blocked by a
// file or from a full or read-only tmpfs that SettingsDisk mounts. The last test checks that
// awkward values round-trip and that keys the program does not own survive.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // Removes the file, then its folder and Documents, so every test starts as a first run with no
  // default output folder made yet. It runs in both SetUp and TearDown, so a failing test leaves
  // nothing for the next one.
  static void Reset() {
    QFile::remove(SettingsFilePath());
    QDir(QFileInfo(SettingsFilePath()).absolutePath()).removeRecursively();
    QDir(Documents()).removeRecursively();
  }
  static QString Documents() { return ServicesTestEnvironment::Home() + "/Documents"; }
  // The file's "key=value" lines, read without QSettings.
  static QMap<QString, QString> FileValues() {
    QMap<QString, QString> values;
    QFile file(SettingsFilePath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return values;
    QTextStream in(&file);
    while (!in.atEnd()) {
      const QString line = in.readLine();
      const qsizetype eq = line.indexOf('=');
      if (eq > 0) values.insert(line.left(eq), line.mid(eq + 1));
    }
    return values;
  }
  // The QSettings object syncs to disk when it goes out of scope at the end of this call, so the
  // value is on disk before the code under test reads it.
  static void Store(const char* key, const QString& value) {
    QSettings settings(SettingsFilePath(), QSettings::IniFormat);
    settings.setValue(key, value);
  }
};

TEST_F(SettingsTest, FileLivesWhereQtKeepsTheProgramsSettings) {
  // Qt builds this path from the organisation and application names for a user-scope ini file.
  // Equality shows the service uses Qt's standard location.
  const QSettings standard(QSettings::IniFormat, QSettings::UserScope, "TAVIWARE", "SylvoDVDRipper");
  EXPECT_EQ(standard.fileName(), SettingsFilePath());
  // Being under the test home keeps the tests away from the user's real settings.
  EXPECT_TRUE(SettingsFilePath().startsWith(ServicesTestEnvironment::Home() + "/"));
}

TEST_F(SettingsTest, FirstRunStoresTheSkinButNotTheDefaultOutputFolder) {
  // Ticks 1 and 4 give "Green Morph"; ticks 0, 2, 3 and the largest 64-bit value give "Morden".
  const struct {
    std::uint64_t tick;
    const char* skin;
  } cases[] = {{0, "Morden"}, {1, "Green Morph"}, {2, "Morden"},
               {3, "Morden"}, {4, "Green Morph"}, {~std::uint64_t{0}, "Morden"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tick);
    // The previous case stored a skin, and that would otherwise win over the tick.
    Reset();
    ASSERT_FALSE(QFile::exists(SettingsFilePath()));

    // LoadSkin takes the clock as a callable, so each case can fix the tick it sees.
    const int skin = LoadSkin([&] { return c.tick; });
    const QString folder = LoadOutputDirectory();

    EXPECT_STREQ(SkinTable[skin].name, c.skin);
    EXPECT_EQ(folder, Documents() + "/My Videos");
    EXPECT_TRUE(QFileInfo(folder).isDir());
    const auto values = FileValues();
    EXPECT_EQ(values.value("SkinName"), c.skin);
    // The default folder is worked out on every start, never stored: only
    // the user's choice is.
    EXPECT_FALSE(values.contains("outputing_path"));
    // A second load must find the same folder and still store nothing.
    EXPECT_EQ(LoadOutputDirectory(), folder);
    EXPECT_FALSE(FileValues().contains("outputing_path"));
    // The skin is a style sheet laid over the fusion style, applied at load time.
    EXPECT_EQ(ServicesTestEnvironment::BaseStyleName(), "fusion");
    EXPECT_EQ(qApp->styleSheet(), SkinStyleSheet(skin));
  }
}

TEST_F(SettingsTest, StoredSkinNameInOtherCaseSelectsThatSkin) {
  const struct {
    const char* stored;
    const char* skin;
  } cases[] = {{"green morph", "Green Morph"},
               {"GREEN MORPH", "Green Morph"},
               {"gReEn MoRpH", "Green Morph"},
               {"x factor", "X Factor"},
               {"AMPIX", "Ampix"},
               {"ampix #2", "Ampix #2"},
               {"EXCLUSIVE", "Exclusive"},
               {"morden", "Morden"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // This overwrites the table spelling that the previous case wrote back.
    Store("SkinName", c.stored);
    // Tick 1 would pick "Green Morph" and tick 0 "Morden": neither may win.
    for (std::uint64_t tick : {0, 1}) {
      const int skin = LoadSkin([&] { return tick; });
      EXPECT_STREQ(SkinTable[skin].name, c.skin);
      EXPECT_EQ(qApp->styleSheet(), SkinStyleSheet(skin));
      EXPECT_EQ(ReadSkinName(), c.skin);  // written back as the table spells it
    }
  }
}

TEST_F(SettingsTest, UnknownSkinNameIsReplacedByTheClocksPick) {
  // These are near misses: a trailing blank, a missing blank, a transposed spelling, a number not
  // in the table, and an empty name. Only an exact match that ignores letter case counts.
  const char* unknown[] = {"Diamond", "", "Green Morph ", "GreenMorph", "Modern", "Ampix #3"};
  for (const char* name : unknown) {
    for (std::uint64_t tick : {0, 1, 2}) {
      SCOPED_TRACE(std::string(name) + " tick " + std::to_string(tick));
      Store("SkinName", name);
      const int skin = LoadSkin([&] { return tick; });
      // This is the same tick mapping as the first-run table.
      const char* expected = tick == 1 ? "Green Morph" : "Morden";
      EXPECT_STREQ(SkinTable[skin].name, expected);
      // The clock's pick replaces the unknown name in the file.
      EXPECT_EQ(FileValues().value("SkinName"), expected);
    }
  }
}

TEST_F(SettingsTest, StoredOutputFolderWinsAndRoundTrips) {
  // The cases are a space, UTF-8, characters the ini format gives meaning to, a relative path and
  // an empty string. Even the empty value, once stored, comes back instead of the default.
  const QString folders[] = {
      "/srv/video out",
      QString::fromUtf8("/home/u/Vid\xC3\xA9os; #1 = best [new]"),
      "relative/folder",
      "",
  };
  for (const QString& folder : folders) {
    SCOPED_TRACE(folder.toStdString());
    ASSERT_TRUE(SaveOutputDirectory(folder));
    EXPECT_EQ(LoadOutputDirectory(), folder);
  }
  // A stored value means the default folder is never made.
  EXPECT_FALSE(QFileInfo::exists(Documents() + "/My Videos"));
}

TEST_F(SettingsTest, DefaultOutputFolderCases) {
  // With no Documents folder there is no default to offer.
  EXPECT_EQ(DefaultOutputFolder(QString()), QString());

  const QString docs = Documents();
  ASSERT_TRUE(QDir().mkpath(docs));
  // The trailing slash is dropped before "My Videos" is appended.
  EXPECT_EQ(DefaultOutputFolder(docs + "/"), docs + "/My Videos");  // no doubled slash
  EXPECT_TRUE(QFileInfo(docs + "/My Videos").isDir());
  EXPECT_EQ(DefaultOutputFolder(docs), docs + "/My Videos");  // existing folder kept

  // A file named "My Videos" is not a folder to write into.
  ASSERT_TRUE(QDir(docs + "/My Videos").removeRecursively());
  QFile blocker(docs + "/My Videos");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // The file is neither replaced nor used; the caller gets an empty result.
  EXPECT_EQ(DefaultOutputFolder(docs), QString());
  EXPECT_TRUE(QFileInfo(docs + "/My Videos").isFile());
}

TEST_F(SettingsTest, OutputFolderBufferIsFilledOrGivenTheDefaultNeverCutNeverEmptied) {
  _bufferPtr<char> buffer;
  ASSERT_TRUE(SaveOutputDirectory(QString::fromUtf8("/m\xC3\xBCsic/out")));
  EXPECT_TRUE(LoadOutputDirectory(buffer));
  // The buffer is given kOutputFolderSize bytes, whatever the stored length.
  EXPECT_EQ(buffer.size, kOutputFolderSize);
  EXPECT_STREQ(buffer.data, "/m\xC3\xBCsic/out");

  // The value is 1 + (kOutputFolderSize - 2) = kOutputFolderSize - 1 characters, which leaves
  // exactly one byte for the terminating null.
  const QString fits = "/" + QString(kOutputFolderSize - 2, 'a');  // 1023 bytes
  ASSERT_TRUE(SaveOutputDirectory(fits));
  EXPECT_TRUE(LoadOutputDirectory(buffer));
  EXPECT_EQ(QString::fromUtf8(buffer.data), fits);

  // Too long: neither cut nor emptied (outputs would land in the current
  // folder); the default folder serves, and the stored value stays.
  for (int length : {kOutputFolderSize, kOutputFolderSize + 1, 3000}) {
    // The string is exactly `length` characters. At kOutputFolderSize there is no room left for
    // the null, so that is the first length refused.
    const QString too_long = "/" + QString(length - 1, 'a');
    ASSERT_TRUE(SaveOutputDirectory(too_long));
    QString refused;
    // The refused value is handed back so the caller can report it.
    EXPECT_FALSE(LoadOutputDirectory(buffer, &refused)) << length;
    EXPECT_EQ(refused, too_long);
    EXPECT_EQ(QString::fromUtf8(buffer.data), DefaultOutputFolder()) << length;
    EXPECT_FALSE(QString::fromUtf8(buffer.data).isEmpty());
    // A refused load never rewrites the stored value.
    EXPECT_EQ(LoadOutputDirectory(), too_long);
  }
}

TEST_F(SettingsTest, SaveReportsAFileThatCannotBeWritten) {
  // The organisation folder is taken by a file, so the settings file cannot
  // be made.
  const QString folder = QFileInfo(SettingsFilePath()).absolutePath();
  // Makes the parent folder, so a plain file can take the organisation folder's place.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).absolutePath()));
  QFile blocker(folder);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_FALSE(SaveSkinName("Sky"));
  EXPECT_FALSE(SaveOutputDirectory("/tmp"));
  QFile::remove(folder);
  // With the blocker gone, the same call succeeds, showing the failure came only from the file.
  EXPECT_TRUE(SaveSkinName("Sky"));
  EXPECT_EQ(ReadSkinName(), "Sky");
}

TEST_F(SettingsTest, AChosenSkinThatCannotBeStoredIsReportedOnceAndTheNextStartHasTheDefault) {
  const QString folder = QFileInfo(SettingsFilePath()).absolutePath();
  ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).absolutePath()));
  QFile blocker(folder);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  QStringList boxes;
  // Records each box text instead of showing it and answers 1 as if OK were pressed.
  SetMessageBoxProvider([&](QWidget*, const QString& text, const QString&, unsigned) {
    boxes << text;
    return 1;
  });
  // The failure names the folder, with ENOTDIR because a file stands where a folder is needed.
  const QString reason = folder + ": " + QString::fromLocal8Bit(std::strerror(ENOTDIR));
  // SelectSkin succeeds although storing failed: the skin applies for this run.
  ASSERT_TRUE(SelectSkin(FindSkin("Sky")));
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_TRUE(boxes[0].startsWith("The skin could not be stored in " + SettingsFilePath() + ": " + reason))
      << boxes[0].toStdString();
  // The skin holds for this run.
  EXPECT_EQ(qApp->styleSheet(), SkinStyleSheet(FindSkin("Sky")));
  // The output folder the same way, with the same reason.
  QString why;
  EXPECT_FALSE(SaveOutputDirectory("/tmp", &why));
  EXPECT_TRUE(why.startsWith(reason)) << why.toStdString();
  // The next start: nothing stored, so the clock's default, and no box.
  boxes.clear();
  // Nothing was stored, so tick 1 picks "Green Morph", as in the first-run table.
  EXPECT_EQ(LoadSkin([] { return std::uint64_t{1}; }), FindSkin("Green Morph"));
  EXPECT_TRUE(boxes.isEmpty());
  // The provider is reset so later tests get real boxes again.
  SetMessageBoxProvider({});
  QFile::remove(folder);
}

// The settings folder as a disk of its own: a tiny tmpfs, full or mounted
// read-only. Needs root or a mount namespace of the test's own.
class SettingsDisk {
 public:
  // If the mount is refused, the reason is kept and mounted_ stays false. The test asks mounted()
  // before using the disk.
  SettingsDisk(const QString& folder, bool read_only) : folder_(QFile::encodeName(folder).toStdString()) {
    QDir().mkpath(folder);
    // A size of 8k keeps the disk small enough to fill within a few writes.
    const unsigned long flags = MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", flags, "size=8k") != 0) {
      reason_ = std::string("mounting a tmpfs was refused: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    if (read_only) return;
    // Filled to the last byte: a file that takes everything there is.
    const int fd = ::open((folder_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::vector<char> block(4096, 'f');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    while (fd >= 0 && ::write(fd, block.data(), 1) > 0) {
    }
    if (fd >= 0) ::close(fd);
  }
  ~SettingsDisk() {
    // A detached unmount goes through even if something still holds the folder open. Only a mount
    // this object made is undone.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string folder_, reason_;
  bool mounted_ = false;
};

TEST_F(SettingsTest, AFullOrReadOnlySettingsDiskIsReportedWithTheSystemsReason) {
  const QString folder = QFileInfo(SettingsFilePath()).absolutePath();
  const struct {
    bool read_only;
    QString reason;
  } cases[] = {
      {false, SettingsFilePath() + ": " + QString::fromLocal8Bit(std::strerror(ENOSPC))},
      {true, folder + ": " + QString::fromLocal8Bit(std::strerror(EROFS))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read_only);
    Reset();
    SettingsDisk disk(folder, c.read_only);
    if (!disk.mounted()) {
      std::string output;
      // When mounting is not allowed here, the test runs again in a mount namespace of its own. A
      // negative status means that is impossible too, so the test is skipped. Otherwise the
      // rerun's result stands, and this process stops testing.
      const int status = sylvo_test::rerun_test_in_mount_namespace(&output);
      if (status < 0) GTEST_SKIP() << disk.reason();
      EXPECT_EQ(status, 0) << output;
      return;
    }
    // Comparing the listing before and after shows that no temporary or partial file is left on
    // the disk.
    const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Both savers take a value and a pointer for the reason, so one loop checks both.
    for (auto save : {&SaveSkinName, &SaveOutputDirectory}) {
      QString why;
      EXPECT_FALSE(save(QStringLiteral("/a/value"), &why));
      EXPECT_EQ(why, c.reason);
    }
    // Nothing was made, tried or left behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    EXPECT_EQ(ReadSkinName(), QString());
  }
}

TEST_F(SettingsTest, EveryValueReadsBackAsItWasStoredAndTheFilesOtherLinesStay) {
  // Lines of the file that are not the program's: another group, another
  // key of the top level, written by the settings library itself.
  {
    // The block closes QSettings, so these lines are on disk before the program's own calls open
    // the file.
    QSettings settings(SettingsFilePath(), QSettings::IniFormat);
    settings.setValue("Other/list", QStringList{"a", "b,c"});
    settings.setValue("kept", "as it was");
    settings.setValue("Other/size", 42);
  }
  // The values include leading and trailing blanks, characters the ini format treats as comments,
  // groups or separators, quotes, backslashes, leading '@', non-ASCII text, control characters and
  // the empty string.
  const QString values[] = {
      "plain",
      " spaces at both ends ",
      "a,b;c=d #e [f]",
      "hash # and ; semicolon",
      "#first",
      ";first",
      "[first]",
      "quote \" and back\\slash\\",
      "@at the start",
      "@@two",
      "@Variant(not one)",
      QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC"),
      QStringLiteral("tab\there, line\nbreak, bell\a then 1f and \x01"
                     "1f"),
      QString(QChar(0x7F)) + "del",
      "",
  };
  for (const QString& value : values) {
    SCOPED_TRACE(value.toStdString());
    ASSERT_TRUE(SaveSkinName(value));
    ASSERT_TRUE(SaveOutputDirectory(value + "/out"));
    EXPECT_EQ(ReadSkinName(), value);
    EXPECT_EQ(LoadOutputDirectory(), value + "/out");
    const QSettings settings(SettingsFilePath(), QSettings::IniFormat);
    // After each write the file still parses cleanly.
    EXPECT_EQ(settings.status(), QSettings::NoError);
    EXPECT_EQ(settings.value("Other/list").toStringList(), (QStringList{"a", "b,c"}));
    EXPECT_EQ(settings.value("Other/size").toInt(), 42);
    EXPECT_EQ(settings.value("kept").toString(), "as it was");
    // The five keys are the two in Other, "kept", "SkinName" and "outputing_path". No key has been
    // added or dropped.
    EXPECT_EQ(settings.allKeys().size(), 5);
  }
  // Written again and again, each key stays one line.
  EXPECT_EQ(FileValues().size(), 5);
}

}  // namespace
