#include "encoder/clip_ranges.h"

#include <algorithm>
#include <cmath>

#include "engine/engine.h"

namespace {

// Two times this close are the same instant (cell edges are sums of
// durations in seconds; the rounding of those sums is far below a picture).
constexpr double kSameTime = 1e-6;

// The edges of the title's cells in seconds: 0, then the running sum of the
// cells' durations, summed in the order TitleTimeToSector walks them.
std::vector<double> CellEdges(const _TITLE_INFO* title) {
  std::vector<double> edges{0.0};
  if (title == nullptr || title->Cells == nullptr) return edges;
  double sum = 0;
  for (int32_t i = 0; i < title->CellCount; ++i) {
    sum += title->Cells[i].Duration;
    edges.push_back(sum);
  }
  return edges;
}

bool IsEdge(const std::vector<double>& edges, double t) {
  for (double edge : edges)
    if (std::fabs(edge - t) <= kSameTime) return true;
  return false;
}

// The last sector of the last cell with some duration that ends at time t;
// -1 when none does.
int32_t SectorEndingAt(const _TITLE_INFO* title, const std::vector<double>& edges, double t) {
  if (title == nullptr || title->Cells == nullptr) return -1;
  for (int32_t i = title->CellCount - 1; i >= 0; --i)
    if (title->Cells[i].Duration > 0 && std::fabs(edges[static_cast<size_t>(i) + 1] - t) <= kSameTime)
      return title->Cells[i].LastSector;
  return -1;
}

bool Overlaps(const ClipRange& a, const ClipRange& b) {
  return a.Start <= b.End + kSameTime && b.Start <= a.End + kSameTime;
}

void Join(ClipRange* into, const ClipRange& from) {
  into->Clip.StartTime = std::min(into->Clip.StartTime, from.Clip.StartTime);
  into->Clip.EndTime = std::max(into->Clip.EndTime, from.Clip.EndTime);
  if (from.Start < into->Start - kSameTime) {
    into->Start = from.Start;
    into->StartAtCell = from.StartAtCell;
  } else if (from.Start <= into->Start + kSameTime) {
    into->StartAtCell = into->StartAtCell || from.StartAtCell;
  }
  if (from.End > into->End + kSameTime) {
    into->End = from.End;
    into->EndAtCell = from.EndAtCell;
  } else if (from.End >= into->End - kSameTime) {
    into->EndAtCell = into->EndAtCell || from.EndAtCell;
  }
  if (from.ToEnd) {
    into->ToEnd = true;
    into->EndAtCell = true;
  }
}

}  // namespace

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

double TitleSectorToTime(const _TITLE_INFO* title, double duration, int32_t sector) {
  if (title == nullptr || title->Cells == nullptr) return 0;
  double sum = 0;
  for (int32_t i = 0; i < title->CellCount; ++i) {
    const _CELL_INFO& cell = title->Cells[i];
    if (sector < cell.FirstSector) return sum;
    if (sector <= cell.LastSector && cell.Duration > 0) {
      const double span = static_cast<double>(cell.LastSector) - cell.FirstSector;
      return sum + (span > 0 ? (sector - cell.FirstSector) / span * cell.Duration : 0);
    }
    sum += cell.Duration;
  }
  return std::min(sum, duration);
}

int32_t TitleEndSector(const _TITLE_INFO* title) {
  if (title == nullptr || title->Cells == nullptr || title->CellCount <= 0) return -1;
  return title->Cells[title->CellCount - 1].LastSector;
}

int32_t SecondsToFrames(int32_t frame_rate_index, double seconds) {
  return static_cast<int32_t>(seconds * dec_frame_rate(frame_rate_index));
}

double SliderSeconds(int32_t position, double duration) { return position * duration * 0.002; }

double SliderFraction(int32_t position) { return position * 0.002; }

int32_t SliderPosition(double part, double whole) {
  if (!(whole > 0)) return 0;
  return static_cast<int32_t>(std::min(part * kSliderEnd / whole, double{kSliderEnd}));
}

ClipRange ClipRangeOf(const _TITLE_INFO* title, double duration, const _CLIP_INFO& clip) {
  ClipRange range;
  range.Clip = clip;
  range.Start = clip.StartTime;
  range.End = clip.EndTime;
  const std::vector<double> edges = CellEdges(title);
  // A chapter clip: from a cell's first sector to a (later) cell's last.
  bool whole_cells = false;
  if (title != nullptr && title->Cells != nullptr) {
    for (int32_t i = 0; i < title->CellCount && !whole_cells; ++i) {
      if (title->Cells[i].FirstSector != clip.StartSector) continue;
      for (int32_t j = i; j < title->CellCount; ++j) {
        if (title->Cells[j].LastSector != clip.EndSector) continue;
        range.Start = edges[static_cast<size_t>(i)];
        range.End = edges[static_cast<size_t>(j) + 1];
        whole_cells = true;
        break;
      }
    }
  }
  // The list shows whole seconds, so its last second stands for the end: a
  // clip ending there (or past it) takes the rest of the title's data.
  if (duration > 0 && range.Start <= duration) {
    range.ToEnd =
        whole_cells ? range.End >= duration - kSameTime : static_cast<double>(clip.EndTime) >= std::floor(duration);
  }
  if (range.ToEnd) range.End = std::max(duration, range.Start);
  range.StartAtCell = IsEdge(edges, range.Start);
  range.EndAtCell = range.ToEnd || IsEdge(edges, range.End);
  return range;
}

int32_t ClipRangeFrames(const ClipRange& range, int32_t frame_rate_index) {
  if (!(range.End > range.Start)) return 0;
  if (range.ToEnd || (range.StartAtCell && range.EndAtCell)) {
    // Cell edges lie on pictures: count the output frames between them, so
    // that ranges meeting at an edge share no frame and lose none. (A start
    // between edges is where its seek lands, to the nearest frame at best.)
    const double rate = dec_frame_rate(frame_rate_index);
    return static_cast<int32_t>(std::llround(range.End * rate) - std::llround(range.Start * rate));
  }
  return SecondsToFrames(frame_rate_index, range.End - range.Start);
}

void GatherCheckedClips(const _CLIP_INFO* clips, size_t count, const _TITLE_INFO* title, double duration,
                        std::vector<ClipRange>* ranges, const std::function<int32_t(double)>& time_to_sector) {
  ranges->clear();
  for (size_t c = 0; c < count; ++c) {
    if (!clips[c].Checked) continue;
    const ClipRange clip = ClipRangeOf(title, duration, clips[c]);
    // The first overlapping range takes the clip; each further one takes
    // the merged range, which then leaves the list.
    size_t merged = ranges->size();
    for (size_t r = 0; r < ranges->size();) {
      ClipRange& range = (*ranges)[r];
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
  const std::vector<double> edges = CellEdges(title);
  for (ClipRange& range : *ranges) {
    range.Clip.StartSector = time_to_sector ? time_to_sector(range.Start) : -1;
    if (range.ToEnd) {
      range.Clip.EndSector = TitleEndSector(title);
    } else if (const int32_t last = range.EndAtCell ? SectorEndingAt(title, edges, range.End) : -1; last >= 0) {
      range.Clip.EndSector = last;
    } else {
      range.Clip.EndSector = time_to_sector ? time_to_sector(range.End) : -1;
    }
  }
}
