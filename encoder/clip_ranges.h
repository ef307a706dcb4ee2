// The clip window's mapping from title times to sectors and the merging of
// its checked clips into the time ranges a conversion runs over. Plain
// functions, so the clip window and the headless conversions of the tests
// share them.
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

// Frames of t seconds at the output rate of the frame-rate index, truncated.
int32_t SecondsToFrames(int32_t frame_rate_index, double seconds);

// Empties ranges, then adds every checked clip of clips[0..count): a clip
// that overlaps one or more ranges in any way (an end inside a range, or
// one containing the other; both ends inclusive) joins them into one range,
// else it is appended whole. Ranges keep the order in which they were first
// made. Finally each range's StartSector and EndSector are computed again
// from its times with time_to_sector.
void GatherCheckedClips(const _CLIP_INFO* clips, size_t count, std::vector<_CLIP_INFO>* ranges,
                        const std::function<int32_t(double)>& time_to_sector);
