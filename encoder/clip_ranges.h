// The clip window's mapping from title times to sectors and the merging of
// its checked clips into the ranges a conversion runs over. Plain
// functions, so the clip window and the headless conversions of the tests
// share them.
//
// Clips keep whole seconds (what the clip list shows), but a range knows
// where it really lies: a chapter clip covers its cells to the picture, a
// range that starts or ends on a cell's edge is counted in pictures, and a
// clip that ends at the last second the list shows runs on to the end of
// the title's data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/settings_records.h"

struct _TITLE_INFO;

// The sector of the cell that holds time t (seconds from the title's start),
// placed by the fraction of the cell's duration; -1 when t lies past the
// title's duration or in no cell.
int32_t TitleTimeToSector(const _TITLE_INFO* title, double duration, double t);
// The time (seconds from the title's start) of a sector on the same scale,
// placed by its fraction of the cell that holds it: 0 before the first cell,
// the title's duration past the last.
double TitleSectorToTime(const _TITLE_INFO* title, double duration, int32_t sector);
// The last sector of the title's data (its last cell's); -1 without cells.
int32_t TitleEndSector(const _TITLE_INFO* title);

// Frames of t seconds at the output rate of the frame-rate index, truncated.
int32_t SecondsToFrames(int32_t frame_rate_index, double seconds);

// The clip window's slider: positions 0..kSliderEnd over the title's length.
constexpr int32_t kSliderEnd = 500;
// Seconds from the title's start at a slider position.
double SliderSeconds(int32_t position, double duration);
// The fraction of the title at a slider position (the clip marks).
double SliderFraction(int32_t position);
// The slider position of `part` of `whole` (seconds of the duration, or
// frames of the title's frames): truncated, at most kSliderEnd; 0 when the
// whole is not positive.
int32_t SliderPosition(double part, double whole);

// One range of a conversion: the merged clip and where it really lies.
struct ClipRange {
  _CLIP_INFO Clip{};         // the merged clip: its whole seconds as listed, sectors worked out again
  double Start = 0;          // seconds from the title's start where the range begins
  double End = 0;            // seconds where it ends (exclusive); the title's duration when ToEnd
  bool StartAtCell = false;  // Start is a cell's edge (its first picture)
  bool EndAtCell = false;    // End is a cell's edge (after its last picture)
  bool ToEnd = false;        // runs on to the end of the title's data
};

// Where one clip lies in its title: a clip made for whole cells (its
// sectors are a cell's first and a later cell's last sector) covers exactly
// those cells; any other clip covers its whole seconds. A clip ending at
// the title's end, or at the last whole second of it (what the list shows
// as the end), runs to the end of the data. Without a title every clip is
// taken by its seconds.
ClipRange ClipRangeOf(const _TITLE_INFO* title, double duration, const _CLIP_INFO& clip);

// Output frames a range is expected to write at the output rate: between
// two cell edges the pictures between them (so that adjacent chapters add
// up to the title, each picture once); otherwise its length in whole
// seconds, truncated. For a range that runs to the end of the data this is
// the estimate from the title's duration (the frames from its start to the
// title's end, each rounded to the nearest frame).
int32_t ClipRangeFrames(const ClipRange& range, int32_t frame_rate_index);

// Empties ranges, then adds every checked clip of clips[0..count): a clip
// that overlaps or touches one or more ranges in any way (an end inside a
// range, one containing the other, or one ending where the other begins)
// joins them into one range, else it becomes a range of its own. Ranges
// keep the order in which they were first made. Finally each range's
// StartSector comes again from its start time with time_to_sector, and its
// EndSector from its end time (the title's last sector for a range that
// runs to the end).
void GatherCheckedClips(const _CLIP_INFO* clips, size_t count, const _TITLE_INFO* title, double duration,
                        std::vector<ClipRange>* ranges, const std::function<int32_t(double)>& time_to_sector);
