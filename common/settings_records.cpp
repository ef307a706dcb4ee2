/*
 * Fills the settings records with their starting values and works out the output's black level.
 * InitConvertSettingsRecord zero-fills first and then calls InitConvertSettingsExtras for the
 * codec text, so that function can also reset the codec choice on its own. SetSourceFiles keeps
 * FileCount equal to the list's size.
 */
#include "common/settings_records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

// Assigning a value-initialised record also resets the strings and the vector, which a memset
// would corrupt.
void InitSourceSettings(_SOURCE_SETTINGS* s) {
  *s = _SOURCE_SETTINGS{};
  s->Ac3DumpName = "none.ac3";
  s->SourceMode = 1;
  s->DriveAccess = 1;
  s->FrameRateIndex = 2;
  s->Detect24Hz = 1;
  s->AudioGain = 3.0;
  s->CameraAngle = 1;
  s->PaletteColours = 1;
  s->LumaGain = 128;
  s->FieldOperation = 3;
  s->ReadBufferMB = 10;
  s->ReaderOption = 1;
  s->SurroundDownmix = 1;
}

uint8_t LumaBlackLevel(const _SOURCE_SETTINGS& s) {
  if (!s.LumaFilter) return 16;
  // Worked in doubles: a gain near the integer limit times 16 would overflow.
  const double level = s.LumaGain * 16.0 / 128.0 + s.LumaOffset;
  // With gain 256 and offset -40, the level is 32 - 40 = -8, which is clamped to 0.
  return static_cast<uint8_t>(std::clamp(level, 0.0, 255.0));
}

void InitConvertSettingsRecord(_CONVERT_SETTINGS* s) {
  // A memset suits this record because it holds only arrays and numbers.
  std::memset(s, 0, sizeof *s);
  s->VideoBitrate = 1150;
  s->MaxBitrate = 2600;
  s->AudioBitrateChoice = 11;
  s->FrameWidth = 352;
  s->FrameHeight = 288;
  s->ScalerKernel = 2;
  s->PreviewInterval = 25;
  s->VideoEnabled = 1;
  s->AviAudio = 2;
  s->VolumeSize = 730;
  s->SplitMode = 5;
  s->CropBottom = 1.0;
  s->CropRight = 1.0;
  // "none" has no extension to cut; the AVI kind gets ".avi".
  std::snprintf(s->OutputName, sizeof s->OutputName, "none%s", s->OutputKind > 1 ? ".avi" : ".mpg");
  InitConvertSettingsExtras(s);
}

void InitConvertSettingsExtras(_CONVERT_SETTINGS* s) {
  std::snprintf(s->AviCodecName, sizeof s->AviCodecName, "%s", "None");
  s->AviCodecTag[0] = 0;
  s->AviCodecTag[1] = 0;
}

void SetSourceFiles(_SOURCE_SETTINGS* s, std::vector<std::string> files) {
  s->Files = std::move(files);
  s->FileCount = static_cast<int32_t>(s->Files.size());
}
