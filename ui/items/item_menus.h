// What the source list's menus and the profile box do to the selected items,
// kept apart from the widgets: values the menus cannot show, the track menus'
// entries, the hidden radio setters, profile choice, output file choice and
// copying the first item's settings to the others.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ui/items/vob_info.h"

struct _OUTPUT_PROFILE;

// Rewrites values outside what the menus show: OutputKind outside 0..2 and
// ConvertRatio outside 0..3 become 0, FrameRateIndex outside 0..4 becomes 2,
// SplitMode outside 0..4 becomes 3.
void NormaliseMenuValues(_VOB_INFO* item);

// Position in the profile table of the profile the item's record names
// (ignoring case); -1 when none matches.
int32_t ProfileIndexOf(const _VOB_INFO& item);

// Entries of the audio and subtitle menus of one item, and which is checked
// (-1 none). Subtitles start with "None". Both lists are empty when the
// item's title index is outside its title list.
struct TrackMenuEntries {
  std::vector<std::string> audio;
  int32_t audio_checked = -1;
  std::vector<std::string> subtitles;
  int32_t subtitle_checked = -1;
};
TrackMenuEntries BuildTrackMenuEntries(const _VOB_INFO& item);

// A click on entry k of the audio / subtitle menu (subtitle 0 is "None");
// positions beyond the title's streams change nothing.
void ChooseAudioTrack(_VOB_INFO* item, int32_t k);
void ChooseSubtitleTrack(_VOB_INFO* item, int32_t k);

// The never-visible radio entries: each sets one field of the first
// selected item.
enum class HiddenMenuField { FrameRateIndex, SplitMode, ConvertRatio };
struct HiddenMenuEntry {
  const char* caption;
  HiddenMenuField field;
  int32_t value;
};
inline constexpr HiddenMenuEntry kHiddenMenuEntries[] = {
    {"23.976 (NTSC)", HiddenMenuField::FrameRateIndex, 0},
    {"24.0", HiddenMenuField::FrameRateIndex, 1},
    {"25.0  (PAL)", HiddenMenuField::FrameRateIndex, 2},
    {"29.97 (NTSC)", HiddenMenuField::FrameRateIndex, 3},
    {"30.0", HiddenMenuField::FrameRateIndex, 4},
    {"Infinite", HiddenMenuField::SplitMode, 0},
    {"74Min VCD", HiddenMenuField::SplitMode, 1},
    {"80Min VCD", HiddenMenuField::SplitMode, 2},
    {"74Min ISO Data CD", HiddenMenuField::SplitMode, 3},
    {"80Min ISO Data CD", HiddenMenuField::SplitMode, 4},
    {"None (Letter Box 4/3)", HiddenMenuField::ConvertRatio, 0},
    {"Medium (4/3)", HiddenMenuField::ConvertRatio, 1},
    {"Pan Scan (4/3)", HiddenMenuField::ConvertRatio, 2},
    {"Full (16/9 or 4/3 input)", HiddenMenuField::ConvertRatio, 3},
};
void ApplyHiddenMenuEntry(_VOB_INFO* item, const HiddenMenuEntry& entry);
// The item's current value of the entry's field.
int32_t HiddenMenuValue(const _VOB_INFO& item, HiddenMenuField field);

// The profile box or a profile menu entry: applies the profile to every item.
// Returns why it was refused for items whose output name would not fit (each
// such item is left as it was).
std::vector<std::string> ApplyProfileToItems(const std::vector<_VOB_INFO*>& items, const _OUTPUT_PROFILE* profile);

// "Choose output filename": the chosen name becomes the item's old-style
// and real output name (kept off the item's inputs). A name that does not
// fit the records, or that another of `items` (the list) writes to, is
// refused: false, every item keeps its name, and *message (when given) says
// why, naming the other item.
bool SetItemOutputFile(_VOB_INFO* item, const std::string& name, std::string* message = nullptr,
                       const std::vector<_VOB_INFO*>& items = {});

// What the wizard's entries copy from the first selected item to the others.
enum class CopyFromFirst { WholeRecord, FrameSize, FrameRate, SampleRate };
// WholeRecord: opt_assign (each keeps its output file and source path), then
// the output name rebuilt for the copied profile; an item whose rebuilt name
// would not fit is left as it was, and why is returned. The others copy one
// value.
std::vector<std::string> CopyFirstItemSettings(const std::vector<_VOB_INFO*>& items, CopyFromFirst what);
