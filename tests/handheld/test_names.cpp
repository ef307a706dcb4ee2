// Names on the memory stick: thumbnail paths, the stick's folders found in
// any case, and the next free copy name.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "handheld/names.h"
#include "support/handheld_material.h"
#include "support/testsupport.h"

using namespace sylvo_handheld;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Opening for writing creates an empty file; an ASSERT here stops only this helper.
void touch(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

}  // namespace

TEST(HandheldNames, ThumbnailPathKeepsBaseAndCaseOfExtension) {
  const struct {
    const char* video;
    const char* thumb;
  } cases[] = {
      {"/stick/MP_ROOT/100MNV01/M4V00002.MP4", "/stick/MP_ROOT/100MNV01/M4V00002.THM"},
      {"/home/u/clip.mp4", "/home/u/clip.thm"},
      {"/home/u/clip.Mp4", "/home/u/clip.thm"},
      {"/home/u/my.holiday.psp", "/home/u/my.holiday.thm"},
      {"/home/u.v/clip", "/home/u.v/clip.thm"},  // a point in a folder name is no extension
  };
  // The extension after the last point of the file name becomes THM, in capitals only when the old
  // one is all capitals, so "Mp4" gives "thm". A name without an extension gets ".thm" added.
  for (const auto& c : cases)
    EXPECT_EQ(ThumbnailPath(QString::fromLatin1(c.video)), QString::fromLatin1(c.thumb)) << c.video;
}

TEST(HandheldNames, ThumbnailFileAndStickFoldersAreFoundInAnyCase) {
  const QString root = q(sylvo_test::scratch_dir("handheld_names_case"));
  ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("mp_root/100mnv01")));
  ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("mp_root/101MNV01")));
  touch(root + QStringLiteral("/mp_root/100mnv01/m4v00001.mp4"));
  touch(root + QStringLiteral("/mp_root/100mnv01/M4V00001.ThM"));

  const QStringList folders = DeviceVideoFolders(root);
  // Both video folders are found under the lower-case mp_root, whatever case each is written in,
  // sorted by name.
  ASSERT_EQ(folders.size(), 2);
  EXPECT_EQ(folders[0], root + QStringLiteral("/mp_root/100mnv01"));
  EXPECT_EQ(folders[1], root + QStringLiteral("/mp_root/101MNV01"));
  // The thumbnail is matched by base name, with case ignored on both the base and the extension.
  EXPECT_EQ(FindThumbnailFile(folders[0] + QStringLiteral("/m4v00001.mp4")),
            folders[0] + QStringLiteral("/M4V00001.ThM"));
  EXPECT_TRUE(FindThumbnailFile(folders[0] + QStringLiteral("/other.mp4")).isEmpty());
  // The existing folders are used, not doubled in capitals.
  EXPECT_EQ(EnsureDeviceCopyFolder(root), folders[0]);
  EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/MP_ROOT")));
}

TEST(HandheldNames, CopyFolderIsMadeOrRefused) {
  const QString fresh = q(sylvo_test::scratch_dir("handheld_names_fresh"));
  EXPECT_EQ(EnsureDeviceCopyFolder(fresh), fresh + QStringLiteral("/MP_ROOT/100MNV01"));
  EXPECT_TRUE(QFileInfo(fresh + QStringLiteral("/MP_ROOT/100MNV01")).isDir());

  const QString root_file = q(sylvo_test::scratch_dir("handheld_names_rootfile"));
  touch(root_file + QStringLiteral("/MP_ROOT"));
  // A file standing where MP_ROOT should be makes the folder impossible, so the result is empty
  // rather than a path.
  EXPECT_TRUE(EnsureDeviceCopyFolder(root_file).isEmpty());

  const QString folder_file = q(sylvo_test::scratch_dir("handheld_names_folderfile"));
  ASSERT_TRUE(QDir(folder_file).mkdir(QStringLiteral("MP_ROOT")));
  touch(folder_file + QStringLiteral("/MP_ROOT/100mnv01"));
  // The same holds when the file is at the level of 100MNV01, here in lower case.
  EXPECT_TRUE(EnsureDeviceCopyFolder(folder_file).isEmpty());

  // A root that does not exist is not created.
  EXPECT_TRUE(EnsureDeviceCopyFolder(fresh + QStringLiteral("/missing")).isEmpty());
}

TEST(HandheldNames, NextNameSkipsTakenNumbersInAnyCase) {
  const QString dir = q(sylvo_test::scratch_dir("handheld_names_next"));
  EXPECT_EQ(NextDeviceFileName(dir), dir + QStringLiteral("/M4V00001.MP4"));
  touch(dir + QStringLiteral("/M4V00001.MP4"));
  touch(dir + QStringLiteral("/M4V00003.MP4"));
  // The lowest free number is taken, so the gap at 2 is filled before any number after 3.
  EXPECT_EQ(NextDeviceFileName(dir), dir + QStringLiteral("/M4V00002.MP4"));
  touch(dir + QStringLiteral("/m4v00002.mp4"));  // lower case still takes the number
  touch(dir + QStringLiteral("/M4V00004.THM"));  // a thumbnail alone does not
  touch(dir + QStringLiteral("/M4V0004.MP4"));   // nor a name of another form
  // Only names of the exact M4V, five digits, .MP4 form, in any case, take a number, so 4 is free.
  EXPECT_EQ(NextDeviceFileName(dir), dir + QStringLiteral("/M4V00004.MP4"));
}

TEST(HandheldNames, FullFolderHasNoFreeName) {
  const QString dir = q(sylvo_test::handheld_full_video_folder());
  ASSERT_FALSE(dir.isEmpty());
  // When no number is free in the folder, the name is empty.
  EXPECT_TRUE(NextDeviceFileName(dir).isEmpty());
}
