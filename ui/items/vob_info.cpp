/*
 * Makes source items and frees them, releasing each item's title list, and turns the wizard's
 * 1-based audio bit-rate choice into bit/s, so choice 3 gives 56000.
 */
#include "ui/items/vob_info.h"

#include <vector>

#include "engine/engine.h"

_VOB_INFO::_VOB_INFO() {
  InitConvertSettingsRecord(&ConvertSettings);
  InitSourceSettings(&SourceSettings);
}

_VOB_INFO::~_VOB_INFO() { src_free_title_list(&Titles); }

void InitConvertSettings(_CONVERT_SETTINGS* settings) {
  src_cancel = 0;
  dec_abort = 0;
  InitConvertSettingsRecord(settings);
}

int32_t AudioBitrateFromChoice(int32_t choice) {
  constexpr int32_t count = static_cast<int32_t>(std::size(kAudioBitrateList));
  if (choice < 1 || choice > count) return 0;
  return kAudioBitrateList[choice - 1] * 1000;
}
