/*
 * Works out file names on a memory stick and beside local videos, looking every name up without
 * regard to case. FindEntryNoCase is the base the others build on. FindThumbnailFile derives the
 * expected name with ThumbnailPath and looks it up. DeviceVideoFolders finds the video folders
 * under MP_ROOT. EnsureDeviceCopyFolder creates MP_ROOT/100MNV01 only where the look-up finds
 * nothing. NextDeviceFileName then picks the lowest free M4Vnnnnn.MP4 number inside such a folder.
 */
#include "handheld/names.h"

#include <QDir>
#include <QFileInfo>
#include <vector>

namespace sylvo_handheld {

QString ThumbnailPath(const QString& video_path) {
  const qsizetype dot = video_path.lastIndexOf(QLatin1Char('.'));
  const qsizetype slash = video_path.lastIndexOf(QLatin1Char('/'));
  // A point inside a folder name is not the video's extension.
  const bool has_ext = dot > slash;
  const QString base = has_ext ? video_path.left(dot) : video_path;
  const QString ext = has_ext ? video_path.mid(dot + 1) : QString();
  // Capitals need at least one cased letter: "MP4" gives ".THM", "mp4" or "Mp4" give ".thm", and
  // an all-digit extension such as "264" equals its own lower case, so it gives ".thm".
  const bool capitals = !ext.isEmpty() && ext == ext.toUpper() && ext != ext.toLower();
  return base + (capitals ? QStringLiteral(".THM") : QStringLiteral(".thm"));
}

QString FindEntryNoCase(const QString& folder, const QString& name) {
  const QString exact = QDir(folder).filePath(name);
  // The exact spelling is tried first, which spares a folder listing when the case already
  // matches.
  if (QFileInfo::exists(exact)) return exact;
  const QDir dir(folder);
  // Hidden and system entries are included so they can still be found; when several entries differ
  // only in case, the first in the unsorted listing wins.
  const QStringList entries =
      dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
  for (const QString& entry : entries) {
    if (entry.compare(name, Qt::CaseInsensitive) == 0) return dir.filePath(entry);
  }
  return {};
}

QString FindThumbnailFile(const QString& video_path) {
  const QString wanted = ThumbnailPath(video_path);
  const QFileInfo info(wanted);
  const QString found = FindEntryNoCase(info.path(), info.fileName());
  // A folder that bears the thumbnail's name does not count.
  if (found.isEmpty() || !QFileInfo(found).isFile()) return {};
  return found;
}

QStringList DeviceVideoFolders(const QString& root) {
  QStringList folders;
  const QString mp_root = FindEntryNoCase(root, QStringLiteral("MP_ROOT"));
  // Without an MP_ROOT folder there are no video folders to search.
  if (mp_root.isEmpty() || !QFileInfo(mp_root).isDir()) return folders;
  for (const char* name : {"100MNV01", "101MNV01"}) {
    const QString folder = FindEntryNoCase(mp_root, QString::fromLatin1(name));
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) folders << folder;
  }
  return folders;
}

// The folder `name` inside `parent` in any case, made when missing; empty
// when it exists as something other than a folder or cannot be made.
static QString EnsureFolder(const QString& parent, const QString& name) {
  QString path = FindEntryNoCase(parent, name);
  if (path.isEmpty()) {
    path = QDir(parent).filePath(name);
    // A failed mkdir is accepted when the folder exists afterwards anyway, for instance one made
    // between the look-up and this call.
    if (!QDir(parent).mkdir(name) && !QFileInfo(path).isDir()) return {};
  }
  // An entry found as a file yields empty, which makes EnsureDeviceCopyFolder fail.
  return QFileInfo(path).isDir() ? path : QString();
}

QString EnsureDeviceCopyFolder(const QString& root) {
  if (root.isEmpty() || !QFileInfo(root).isDir()) return {};
  const QString mp_root = EnsureFolder(root, QStringLiteral("MP_ROOT"));
  if (mp_root.isEmpty()) return {};
  return EnsureFolder(mp_root, QStringLiteral("100MNV01"));
}

// The number of a copy name "M4V%05d.MP4" in any case, or -1.
static int CopyNameNumber(const QString& name) {
  // Twelve characters are "M4V", five digits and ".MP4": "m4v00042.mp4" gives 42, while
  // "M4V0042.MP4" (eleven) gives -1.
  if (name.size() != 12 || !name.startsWith(QLatin1String("M4V"), Qt::CaseInsensitive) ||
      !name.endsWith(QLatin1String(".MP4"), Qt::CaseInsensitive))
    return -1;
  int number = 0;
  for (qsizetype i = 3; i < 8; ++i) {
    const char16_t c = name[i].unicode();
    if (c < u'0' || c > u'9') return -1;
    // Five digits cap the value at 99999, so it always indexes inside the 100000-entry table
    // below.
    number = number * 10 + (c - u'0');
  }
  return number;
}

QString NextDeviceFileName(const QString& folder) {
  // One listing of the folder instead of up to 99999 existence checks, and
  // a name counts as taken in any case.
  std::vector<bool> taken(100000, false);
  const QStringList entries =
      QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
  for (const QString& entry : entries) {
    const int number = CopyNameNumber(entry);
    if (number >= 0) taken[static_cast<size_t>(number)] = true;
  }
  // Number 0 is never handed out, even when free; with 1 and 2 taken, the result ends in
  // "M4V00003.MP4".
  for (int number = 1; number <= 99999; ++number) {
    if (!taken[static_cast<size_t>(number)]) {
      return QDir(folder).filePath(QStringLiteral("M4V%1.MP4").arg(number, 5, 10, QLatin1Char('0')));
    }
  }
  return {};
}

}  // namespace sylvo_handheld
