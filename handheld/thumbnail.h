// Thumbnails of videos: decoded from the video's first key picture with the
// codec library, or read from the ".thm" JPEG file beside the video. Safe to
// call from any thread (images only, no widgets).
#pragma once
#include <QImage>
#include <QString>

#include "handheld/copyfile.h"

namespace sylvo_handheld {

// Size of the thumbnails written into ".thm" files.
inline constexpr int kThmWidth = 160;
inline constexpr int kThmHeight = 120;

// The video's first key picture scaled to width x height (32-bit RGB), or a
// null image: stretched whole, or with keep_shape at the video's display
// aspect inside black bands (a wide video letterboxed). When the file could
// be opened, *length receives its playing length in whole seconds (0 when
// unknown); otherwise it is left untouched.
QImage DecodeThumbnail(int width, int height, const QString& video_path, unsigned* length, bool keep_shape = false);
// The video's ".thm" picture (any JPEG size) stretched smoothly to width x
// height (32-bit RGB), or a null image when there is no readable ".thm".
QImage LoadThumbnailFile(const QString& video_path, int width, int height);
// Writes a width x height JPEG thumbnail of the video, at its display shape,
// to `thumb_path` (the video's ".thm" path when empty), replacing one that is
// there. The file goes through a temporary name beside it and is renamed into
// place once whole,
// so a failed write leaves the previous whole file or none, and no temporary
// file. *length, when given, receives the length as DecodeThumbnail does.
// False when no picture was decoded (*error stays empty) or the file could
// not be written (*error, when given, receives the system's reason).
// `options` carries the chunk size and the tests' failure seam.
bool WriteThumbnail(const QString& video_path, const QString& thumb_path, int width, unsigned* length, int height,
                    QString* error = nullptr, const CopyOptions& options = {});

}  // namespace sylvo_handheld
