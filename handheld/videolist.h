// The videos of one list of the handheld window (the local folder or the
// memory stick): path, thumbnail and playing length of each line, in line
// order. A plain class; the window only draws what it holds.
#pragma once
#include <QImage>
#include <QString>
#include <QStringList>
#include <vector>

namespace sylvo_handheld {

// Size of the thumbnails drawn in the lists.
inline constexpr int kListThumbWidth = 64;
inline constexpr int kListThumbHeight = 36;

// One line of a video list.
struct VideoEntry {
  QString path;         // full path of the video
  QImage thumbnail;     // kListThumbWidth x kListThumbHeight, black when none
  unsigned length = 0;  // playing length in whole seconds, 0 when unknown
};

class VideoListModel {
 public:
  // Appends the folder's videos: "*.mp4" files, then "*.psp" files (either
  // in any case), each in name order. A missing folder adds nothing.
  void ListVideos(const QString& folder);
  void Clear() { entries_.clear(); }

  const std::vector<VideoEntry>& Entries() const { return entries_; }
  int Count() const { return static_cast<int>(entries_.size()); }
  const VideoEntry& At(int index) const { return entries_[static_cast<size_t>(index)]; }

 private:
  std::vector<VideoEntry> entries_;
};

// The name shown for a path: the part after its last slash.
QString DisplayName(const QString& path);
// "Length: hh:mm:ss", or "Length: N/A" for 0.
QString LengthText(unsigned seconds);

}  // namespace sylvo_handheld
