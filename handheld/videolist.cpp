/*
 * Builds the line entries of one video list. ListVideos appends an entry per matching file with a
 * list-sized thumbnail and playing length, preferring the ".thm" picture. DisplayName and
 * LengthText format a path and a length for drawing.
 */
#include "handheld/videolist.h"

#include <QDir>

#include "handheld/thumbnail.h"

namespace sylvo_handheld {

void VideoListModel::ListVideos(const QString& folder) {
  const QDir dir(folder);
  if (folder.isEmpty() || !dir.exists()) return;
  for (const char* pattern : {"*.mp4", "*.psp"}) {
    // Name filters match without regard to case unless told otherwise.
    const QStringList names =
        dir.entryList({QString::fromLatin1(pattern)}, QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : names) {
      VideoEntry entry;
      entry.path = dir.filePath(name);
      unsigned length = 0;
      // Decoding runs even when a ".thm" exists, because it also supplies the length.
      QImage decoded = DecodeThumbnail(kListThumbWidth, kListThumbHeight, entry.path, &length);
      QImage from_file = LoadThumbnailFile(entry.path, kListThumbWidth, kListThumbHeight);
      entry.thumbnail = !from_file.isNull() ? from_file : decoded;
      // A file with neither picture gets a black one and length 0, so it shows "N/A" even if the
      // length was read before decoding failed.
      if (entry.thumbnail.isNull()) {
        entry.thumbnail = QImage(kListThumbWidth, kListThumbHeight, QImage::Format_RGB32);
        entry.thumbnail.fill(Qt::black);
        length = 0;
      }
      entry.length = length;
      entries_.push_back(std::move(entry));
    }
  }
}

QString DisplayName(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash >= 0 ? path.mid(slash + 1) : path;
}

// For example 3725 seconds gives "Length: 01:02:05"; hours are not wrapped, so 360000 gives
// "100:00:00".
QString LengthText(unsigned seconds) {
  if (seconds == 0) return QStringLiteral("Length: N/A");
  return QStringLiteral("Length: %1:%2:%3")
      .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
      .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace sylvo_handheld
