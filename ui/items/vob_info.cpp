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

int32_t OpenDecodeSession(_SOURCE_SETTINGS* s) {
  // The count travels beside the list; a record whose two disagree would
  // hand the engine names that do not exist.
  if (s->FileCount < 0 || static_cast<size_t>(s->FileCount) != s->Files.size()) return 0;
  std::vector<const char*> names;
  names.reserve(s->Files.size());
  for (const std::string& name : s->Files) names.push_back(name.c_str());
  return dec_open(s->FileCount, names.empty() ? nullptr : names.data(), s->SourceMode,
                  static_cast<int8_t>(s->AudioStream), s->AudioFormat, s->SubpictureStream, s->SubtitleOffset,
                  s->PaletteColours, s->DriveAccess, s->AudioMode, s->FrameRateIndex, s->Detect24Hz, s->Force24Hz,
                  s->AudioGain, s->TitleIndex, s->CameraAngle, s->IdctChoice, s->LumaFilter, s->LumaGain, s->LumaOffset,
                  s->AvSync, s->FieldOperation, s->ReaderOption, s->SurroundDownmix, s->ReadBufferMB, s->RipFlag,
                  s->Ac3DumpName.c_str(), &s->SourceFrameRate, &s->ChromaFormat, &s->SourceWidth, &s->SourceHeight);
}
