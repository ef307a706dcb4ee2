/*
 * Builds and checks the clip list's records. It formats and parses hh:mm:ss times, and makes a
 * title's starting clips: one whole-title clip plus one clip per cell, laid end to end in time. It
 * also turns two times into a named clip, refusing a range that is reversed, runs past the
 * duration, or has no sector. Sectors come from the caller's time-to-sector function.
 */
#include "ui/clipwindow/clip_list.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/clock_text.h"
#include "encoder/clip_ranges.h"
#include "engine/engine.h"

std::string FormatHMS(int32_t seconds) { return ClockText(seconds); }

// Parts fill left to right, so "1:2:3" gives 3723. A text with no digits gives 0, and a text with
// digits but fewer than two colons gives -1.
int32_t ParseHMS(const std::string& text) {
  int32_t parts[3] = {0, 0, 0};
  int32_t part = 0;
  bool digits = false;
  for (char ch : text) {
    if (ch == ':') {
      if (++part > 2) return -1;
      continue;
    }
    if (ch == ' ') continue;
    if (ch < '0' || ch > '9') return -1;
    // Refuses a part before another digit could take it past about a million, so the multiply by
    // ten cannot overflow.
    if (parts[part] > 100000) return -1;
    parts[part] = parts[part] * 10 + (ch - '0');
    digits = true;
  }
  if (part != 2 && digits) return -1;
  return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

namespace {

void SetName(_CLIP_INFO* clip, const std::string& name) {
  std::snprintf(clip->Name, sizeof clip->Name, "%s", name.c_str());
}

}  // namespace

ClipList BuildTitleClips(const _TITLE_INFO* title, double duration, const TimeToSectorFn& time_to_sector) {
  ClipList clips;
  _CLIP_INFO all{};
  all.StartSector = 0;
  // The whole-title clip ends at the sector of the second before the duration; a zero duration
  // looks up time 0.
  all.EndSector = time_to_sector(duration != 0 ? duration - 1 : 0);
  all.StartTime = 0;
  all.EndTime = static_cast<uint32_t>(duration);
  all.Checked = 1;
  SetName(&all, kConvertAllName);
  clips.push_back(all);
  if (title == nullptr) return clips;
  uint32_t s = 0;
  for (int32_t i = 0; i < title->CellCount; ++i) {
    const _CELL_INFO& cell = title->Cells[i];
    _CLIP_INFO c{};
    c.StartSector = cell.FirstSector;
    c.EndSector = cell.LastSector;
    // s sums the cell durations, so cells of 10 and 5 seconds give times 0–9 and 10–14.
    c.StartTime = s;
    c.EndTime = static_cast<uint32_t>(s + cell.Duration - 1);
    s = static_cast<uint32_t>(s + cell.Duration);
    c.Checked = 0;
    char name[32];
    // Chapter numbers start at 0.
    std::snprintf(name, sizeof name, "Chapter #%d ", i);
    SetName(&c, name);
    clips.push_back(c);
  }
  return clips;
}

bool MakeClip(const _TITLE_INFO* title, uint32_t start, uint32_t end, double duration,
              const TimeToSectorFn& time_to_sector, _CLIP_INFO* clip, std::string* error) {
  if (end < start) {
    *error = "Ending time of clip is earlier than beginning time of clip!";
    return false;
  }
  if (end > duration) {
    *error = "Ending time is larger than total video play time!";
    return false;
  }
  _CLIP_INFO c{};
  c.StartSector = time_to_sector(start);
  // The list shows whole seconds: its last one (the title's duration cut
  // to the second) is the end of the title, which lies in no cell.
  const bool at_title_end = duration > 0 && static_cast<double>(end) >= std::floor(duration);
  c.EndSector = at_title_end ? TitleEndSector(title) : time_to_sector(end);
  // -1 from either lookup means no sector answers that time.
  if (c.StartSector == -1 || c.EndSector == -1) {
    *error = "Invalid range of clip time!";
    return false;
  }
  c.StartTime = start;
  c.EndTime = end;
  c.Checked = 0;
  SetName(&c, FormatHMS(static_cast<int32_t>(start)) + " - " + FormatHMS(static_cast<int32_t>(end)));
  *clip = c;
  return true;
}

std::string ClipCaption(const _CLIP_INFO& clip) {
  return "Clip: From " + FormatHMS(static_cast<int32_t>(clip.StartTime)) + " to " +
         FormatHMS(static_cast<int32_t>(clip.EndTime));
}
