// A source item of the main window's list: one DVD title set opened through
// its IFO file, or one plain MPEG/VOB file, with its two settings records,
// its encoder option record and the title list its source produced.
// Items are made, changed and freed on the UI thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "common/array.h"
#include "common/settings_records.h"
#include "encoder/options.h"
#include "engine/engine.h"

class QTreeWidgetItem;

// Kinds of source item.
enum : uint8_t { VOB_KIND_TITLE_SET = 0, VOB_KIND_PLAIN_FILE = 1 };

// One source item. Owns its title list and its saved clips; not copyable
// (windows copy the settings records, never the item).
struct _VOB_INFO {
  _VOB_INFO();
  ~_VOB_INFO();
  _VOB_INFO(const _VOB_INFO&) = delete;
  _VOB_INFO& operator=(const _VOB_INFO&) = delete;

  _CONVERT_SETTINGS ConvertSettings;               // copy of the window's template, changed per item
  _ENC_OPTIONS EncOptions;                         // what the conversion writes
  _SOURCE_SETTINGS SourceSettings;                 // copy of the window's template, changed per item
  _TITLE_LIST Titles{};                            // taken over from src_titles after the open
  uint8_t Kind = VOB_KIND_TITLE_SET;               // VOB_KIND_PLAIN_FILE or VOB_KIND_TITLE_SET
  std::string SourcePath;                          // the opened file (the IFO file of a title set)
  QTreeWidgetItem* ListItem = nullptr;             // the list line that shows the item
  std::unique_ptr<_Array<_CLIP_INFO>> SavedClips;  // clips of the last clip window; null before
};

// Clears the engine's stop flags (src_cancel, dec_abort) and fills the
// record with its defaults; done for the window's template at start-up.
void InitConvertSettings(_CONVERT_SETTINGS* settings);

// The wizard's audio bit-rate list in kbit/s; AudioBitrateChoice is a
// 1-based position in it.
inline constexpr int32_t kAudioBitrateList[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
// Bit/s of a 1-based choice; 0 for a position outside the list.
int32_t AudioBitrateFromChoice(int32_t choice);
