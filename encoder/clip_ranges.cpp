#include "encoder/clip_ranges.h"

#include <algorithm>

#include "engine/engine.h"

int32_t TitleTimeToSector(const _TITLE_INFO* title, double duration, double t) {
  if (title == nullptr || t > duration || t < 0) return -1;
  double sum = 0;
  for (int32_t i = 0; i < title->CellCount; ++i) {
    const _CELL_INFO& cell = title->Cells[i];
    // A cell of no duration holds no time (and is never divided by).
    if (t < sum + cell.Duration) {
      const double span = static_cast<double>(cell.LastSector) - cell.FirstSector;
      return static_cast<int32_t>(span * ((t - sum) / cell.Duration)) + cell.FirstSector;
    }
    sum += cell.Duration;
  }
  return -1;
}

int32_t SecondsToFrames(int32_t frame_rate_index, double seconds) {
  if (frame_rate_index < 0 || frame_rate_index > 4) frame_rate_index = 2;
  return static_cast<int32_t>(seconds * FrameRateTable[frame_rate_index]);
}

namespace {

bool Overlaps(const _CLIP_INFO& a, const _CLIP_INFO& b) { return a.StartTime <= b.EndTime && b.StartTime <= a.EndTime; }

void Join(_CLIP_INFO* into, const _CLIP_INFO& from) {
  into->StartTime = std::min(into->StartTime, from.StartTime);
  into->EndTime = std::max(into->EndTime, from.EndTime);
}

}  // namespace

void GatherCheckedClips(const _CLIP_INFO* clips, size_t count, std::vector<_CLIP_INFO>* ranges,
                        const std::function<int32_t(double)>& time_to_sector) {
  ranges->clear();
  for (size_t c = 0; c < count; ++c) {
    const _CLIP_INFO& clip = clips[c];
    if (!clip.Checked) continue;
    // The first overlapping range takes the clip; each further one takes
    // the merged range, which then leaves the list.
    size_t merged = ranges->size();
    for (size_t r = 0; r < ranges->size();) {
      _CLIP_INFO& range = (*ranges)[r];
      if (merged == ranges->size()) {
        if (Overlaps(range, clip)) {
          Join(&range, clip);
          merged = r;
        }
        ++r;
        continue;
      }
      if (Overlaps(range, (*ranges)[merged])) {
        Join(&range, (*ranges)[merged]);
        ranges->erase(ranges->begin() + static_cast<std::ptrdiff_t>(merged));
        merged = r - 1;  // the joined range moved one place down
        continue;        // r now names the range after it
      }
      ++r;
    }
    if (merged == ranges->size()) ranges->push_back(clip);
  }
  for (_CLIP_INFO& range : *ranges) {
    range.StartSector = time_to_sector ? time_to_sector(range.StartTime) : -1;
    range.EndSector = time_to_sector ? time_to_sector(range.EndTime) : -1;
  }
}
