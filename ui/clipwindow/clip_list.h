// The clip window's clip list without widgets: the clips a title starts
// with, checking and making a new clip from two times, the rule for
// deleting, and the texts the window shows. The list is a plain value
// (std::vector of plain records): each window and each item owns its copy.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/settings_records.h"

struct _TITLE_INFO;

using ClipList = std::vector<_CLIP_INFO>;
// The sector of a title time, -1 when it lies in no cell.
using TimeToSectorFn = std::function<int32_t(double)>;

// "%02d:%02d:%02d" of hours, minutes and seconds.
std::string FormatHMS(int32_t seconds);
// Seconds of an "hh:mm:ss" text (each part read as a number; blanks are
// zeros); -1 when it is not of that shape.
int32_t ParseHMS(const std::string& text);

// The clips of a freshly loaded title: a checked "Convert All" over the
// whole duration, then one unchecked "Chapter #%d " clip per cell.
ClipList BuildTitleClips(const _TITLE_INFO* title, double duration, const TimeToSectorFn& time_to_sector);

// Makes a clip of the title from start to end seconds; on a refusal returns
// false with the message to show in *error. An end at the last whole second
// of the title (what the list shows as its end) stands for the title's end:
// the clip ends at the title's last sector and converts to the end of its
// data.
bool MakeClip(const _TITLE_INFO* title, uint32_t start, uint32_t end, double duration,
              const TimeToSectorFn& time_to_sector, _CLIP_INFO* clip, std::string* error);

// "Clip: From hh:mm:ss to hh:mm:ss".
std::string ClipCaption(const _CLIP_INFO& clip);

// Clip window texts.
inline constexpr char kConvertAllName[] = "Convert All";
inline constexpr char kNoClipQuestion[] = "No clip is selected,do you want to convert all?";
inline constexpr char kCantDeleteConvertAll[] = "Can't delete 'convert all' item!";
