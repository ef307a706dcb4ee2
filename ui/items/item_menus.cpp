/*
 * Carries out what the source list's menus, profile box and copy wizard do to items, working only
 * on the items' records. NormaliseMenuValues keeps menu values in range. Track menus are built
 * from the item's chosen title, and track choices are written back to it. Hidden radio entries all
 * go through one field mapping, and a chosen frame rate is also passed on to the output. Profile,
 * output name and copy actions return texts of the form "source path: why" for each item they
 * leave unchanged, so the caller can show them together.
 */
#include "ui/items/item_menus.h"

#include <cstring>

#include "encoder/options.h"
#include "encoder/profiles.h"
#include "ui/items/item_maker.h"
#include "ui/items/output_names.h"

// A null item is ignored, and each out-of-range field is reset on its own, so fields that are in
// range keep their values.
void NormaliseMenuValues(_VOB_INFO* item) {
  if (!item) return;
  _CONVERT_SETTINGS& c = item->ConvertSettings;
  _SOURCE_SETTINGS& s = item->SourceSettings;
  if (c.OutputKind < 0 || c.OutputKind > 2) c.OutputKind = 0;
  if (s.FrameRateIndex < 0 || s.FrameRateIndex > 4) s.FrameRateIndex = 2;
  if (c.SplitMode < 0 || c.SplitMode > 4) c.SplitMode = 3;
  if (c.ConvertRatio < 0 || c.ConvertRatio > 3) c.ConvertRatio = 0;
}

int32_t ProfileIndexOf(const _VOB_INFO& item) {
  const _OUTPUT_PROFILE* profile = FindOutputProfile(item.EncOptions.profile_name);
  // The index is the found profile's distance from the start of opt_output_profiles; a record
  // naming no profile gives -1.
  return profile ? static_cast<int32_t>(profile - opt_output_profiles) : -1;
}

namespace {
// The item's chosen title, or null when its index is outside the list.
const _TITLE_INFO* ChosenTitle(const _VOB_INFO& item) {
  // An index out of range and a null title array both give null, so each caller's test of the
  // result covers both cases.
  int32_t index = item.SourceSettings.TitleIndex;
  if (index < 0 || index >= item.Titles.Count || !item.Titles.Items) return nullptr;
  return &item.Titles.Items[index];
}
// Clamps a stream count into 0..most: 40 gives 32 and -3 gives 0, so the menus list at most 32
// streams and a negative count lists none.
int32_t Bounded(int32_t count, int32_t most) { return count < 0 ? 0 : count > most ? most : count; }
}  // namespace

// Audio entries are numbered from 0, as AudioTrack is, while SubtitleTrack counts from 1 with 0
// meaning None. A SubtitleTrack of 2 checks the second subpicture, which is entry 2 after "None".
// A track past the listed streams leaves its mark at -1, and a null caption becomes an empty
// entry.
TrackMenuEntries BuildTrackMenuEntries(const _VOB_INFO& item) {
  TrackMenuEntries entries;
  const _TITLE_INFO* title = ChosenTitle(item);
  if (!title) return entries;
  const _SOURCE_SETTINGS& s = item.SourceSettings;
  entries.subtitles.push_back("None");
  if (s.SubtitleTrack == 0) entries.subtitle_checked = 0;
  for (int32_t i = 0; i < Bounded(title->AudioCount, 32); ++i) {
    entries.audio.push_back(title->AudioCaption[i] ? title->AudioCaption[i] : "");
    if (i == s.AudioTrack) entries.audio_checked = i;
  }
  for (int32_t i = 0; i < Bounded(title->SubpictureCount, 32); ++i) {
    entries.subtitles.push_back(title->SubpictureCaption[i] ? title->SubpictureCaption[i] : "");
    if (i + 1 == s.SubtitleTrack) entries.subtitle_checked = i + 1;
  }
  return entries;
}

void ChooseAudioTrack(_VOB_INFO* item, int32_t k) {
  const _TITLE_INFO* title = item ? ChosenTitle(*item) : nullptr;
  // An item with no valid title, or a position outside the listed streams, leaves AudioTrack as it
  // was.
  if (title && k >= 0 && k < Bounded(title->AudioCount, 32)) item->SourceSettings.AudioTrack = k;
}

void ChooseSubtitleTrack(_VOB_INFO* item, int32_t k) {
  const _TITLE_INFO* title = item ? ChosenTitle(*item) : nullptr;
  // The extra place is "None": with 3 subpictures, k from 0 to 3 is accepted and 4 is ignored.
  if (title && k >= 0 && k < Bounded(title->SubpictureCount, 32) + 1) item->SourceSettings.SubtitleTrack = k;
}

namespace {
// Maps every hidden field, including the frame rate, because HiddenMenuValue reads all of them
// through here; only the split mode and ratio are written through it.
int32_t* HiddenField(_VOB_INFO& item, HiddenMenuField field) {
  switch (field) {
    case HiddenMenuField::FrameRateIndex: return &item.SourceSettings.FrameRateIndex;
    case HiddenMenuField::SplitMode: return &item.ConvertSettings.SplitMode;
    case HiddenMenuField::ConvertRatio: return &item.ConvertSettings.ConvertRatio;
  }
  return nullptr;
}
}  // namespace

void ApplyHiddenMenuEntry(_VOB_INFO* item, const HiddenMenuEntry& entry) {
  if (!item) return;
  // A rate chosen here is the output's too.
  if (entry.field == HiddenMenuField::FrameRateIndex)
    SetItemFrameRate(&item->SourceSettings, &item->EncOptions, entry.value);
  else *HiddenField(*item, entry.field) = entry.value;
}

int32_t HiddenMenuValue(const _VOB_INFO& item, HiddenMenuField field) {
  // The const_cast only lets the reader share HiddenField's mapping; nothing is written through
  // the pointer.
  return *HiddenField(const_cast<_VOB_INFO&>(item), field);
}

std::vector<std::string> ApplyProfileToItems(const std::vector<_VOB_INFO*>& items, const _OUTPUT_PROFILE* profile) {
  std::vector<std::string> refused;
  // A null profile changes no item and reports nothing.
  if (!profile) return refused;
  for (_VOB_INFO* item : items) {
    // Each item is tried on its own, so one refusal does not stop the rest.
    std::string why = ApplyProfileToItem(item, profile);
    if (!why.empty()) refused.push_back(item->SourcePath + ": " + why);
  }
  return refused;
}

bool SetItemOutputFile(_VOB_INFO* item, const std::string& chosen, std::string* message,
                       const std::vector<_VOB_INFO*>& items) {
  if (!item || chosen.empty()) return false;
  // The name is first moved off this item's own inputs, so the name checked against the other
  // items is the one that would be written.
  const std::string name = DistinctOutputName(chosen, ItemInputs(*item));
  // Another item's destination is that item's; renaming either one silently
  // would send an output where the user did not put it.
  if (const _VOB_INFO* other = OutputNameUser(items, item, name)) {
    if (message) *message = OutputNameTakenText(*other, name);
    return false;
  }
  // The option record's field decides; the old-style name is as long.
  static_assert(sizeof item->ConvertSettings.OutputName == sizeof item->EncOptions.output_file);
  // The option record is set before the old-style name, so when it refuses neither record has
  // changed, and the engine's error text is passed back.
  if (opt_set_output_file(&item->EncOptions, name.c_str()) != 0) {
    if (message) *message = item->EncOptions.error_text;
    return false;
  }
  // Copies the terminating zero along with the name.
  std::memcpy(item->ConvertSettings.OutputName, name.c_str(), name.size() + 1);
  return true;
}

std::vector<std::string> CopyFirstItemSettings(const std::vector<_VOB_INFO*>& items, CopyFromFirst what) {
  std::vector<std::string> refused;
  // The first item is only read; with an empty list or a null first item nothing is copied.
  if (items.empty() || !items[0]) return refused;
  const _ENC_OPTIONS& first = items[0]->EncOptions;
  for (size_t i = 1; i < items.size(); ++i) {
    _VOB_INFO* item = items[i];
    if (!item) continue;
    _ENC_OPTIONS& opt = item->EncOptions;
    switch (what) {
      case CopyFromFirst::WholeRecord: {
        // All or nothing: an item whose name cannot take the new profile's
        // extension keeps its own settings.
        _ENC_OPTIONS before;
        // A full copy of the record is kept, so a refused rebuild puts every field back and not
        // just the name.
        opt_copy(&before, &opt);
        opt_assign(&opt, &first);
        std::string why = RebuildItemOutputName(item);
        if (!why.empty()) {
          opt_copy(&opt, &before);
          refused.push_back(item->SourcePath + ": " + why);
        }
        break;
      }
      case CopyFromFirst::FrameSize:
        // The single-value copies leave the output name and profile as they were, so nothing can
        // be refused.
        opt.frame_width = first.frame_width;
        opt.frame_height = first.frame_height;
        break;
      case CopyFromFirst::FrameRate:
        opt.frame_rate = first.frame_rate;
        opt.frame_rate_base = first.frame_rate_base;
        break;
      case CopyFromFirst::SampleRate: opt.audio_sample_rate = first.audio_sample_rate; break;
    }
    // Runs after every kind of copy, so the engine's source rate follows the record's rate; this
    // is how a copied frame rate reaches the source settings.
    FollowOutputRate(&item->SourceSettings, opt);
  }
  return refused;
}
