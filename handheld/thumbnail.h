// Thumbnails of videos: decoded from the video's first key picture with the
// codec library, or read from the ".thm" JPEG file beside the video. Safe to
// call from any thread (images only, no widgets).
#pragma once
#include <QImage>
#include <QString>

namespace sylvo_handheld {

// Size of the thumbnails written into ".thm" files.
inline constexpr int kThmWidth = 160;
inline constexpr int kThmHeight = 120;

// The video's first key picture scaled to width x height (32-bit RGB), or a
// null image. When the file could be opened, *length receives its playing
// length in whole seconds (0 when unknown); otherwise it is left untouched.
QImage DecodeThumbnail(int width, int height, const QString& video_path, unsigned* length);
// The video's ".thm" picture (any JPEG size) stretched smoothly to width x
// height (32-bit RGB), or a null image when there is no readable ".thm".
QImage LoadThumbnailFile(const QString& video_path, int width, int height);
// Writes a width x height JPEG thumbnail of the video to `thumb_path` (the
// video's ".thm" path when empty). *length, when given, receives the length
// as DecodeThumbnail does. False when no picture was decoded or the file
// could not be written; a failed write leaves no file behind.
bool WriteThumbnail(const QString& video_path, const QString& thumb_path, int width, unsigned* length, int height);

}  // namespace sylvo_handheld
