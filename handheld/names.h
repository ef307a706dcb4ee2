// Names of videos and thumbnails, on the memory stick and beside local
// videos. The stick carries a FAT file system that may show its names in any
// case, so every look-up here ignores case.
#pragma once
#include <QString>

namespace sylvo_handheld {

// The thumbnail path of a video: its path cut at the last point, plus
// ".thm" (".THM" when the video's extension is written in capitals).
QString ThumbnailPath(const QString& video_path);
// The existing thumbnail file of a video, found without regard to case;
// empty when there is none.
QString FindThumbnailFile(const QString& video_path);
// The entry of `folder` named `name` in any case; empty when none exists.
QString FindEntryNoCase(const QString& folder, const QString& name);
// The two video folders of the stick mounted at `root` ("MP_ROOT/100MNV01"
// and "MP_ROOT/101MNV01", in whatever case they exist); missing ones are
// left out.
QStringList DeviceVideoFolders(const QString& root);
// Makes sure the stick at `root` has its copy folder MP_ROOT/100MNV01,
// creating what is missing. Returns the folder, or empty when a part of it
// exists as a file or cannot be created.
QString EnsureDeviceCopyFolder(const QString& root);
// The first free copy name of a video folder, "M4V00001.MP4" to
// "M4V99999.MP4" (a name taken in any case counts as taken), as a full
// path; empty when every number is taken.
QString NextDeviceFileName(const QString& folder);

}  // namespace sylvo_handheld
