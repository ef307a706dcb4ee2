#include "ui/items/source_open.h"

#include <filesystem>

#include "engine/engine.h"
#include "host/hooks.h"
#include "ui/items/source_files.h"

namespace {

bool IsEmptyFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::file_size(path, ec) == 0 && !ec;
}

// A file that was read but holds no MPEG video (no sequence header).
void ReportNoVideo(const std::string& path) {
  const std::string text = "No MPEG video found in \"" + path + "\"" + (IsEmptyFile(path) ? ": the file is empty" : "");
  EngineErrorBox(text.c_str());
}

}  // namespace

bool ReadSourceTitles(const std::string& path, bool is_ifo, _SOURCE_SETTINGS* s) {
  // A source inside a disc image is read through the image, which names the
  // drive of the paths below it.
  if (const std::string image = DiscImageOf(path); !image.empty()) src_register_disc_image(image.c_str());
  if (is_ifo) {
    s->IfoPath = path;
    return src_open_ifo(s->IfoPath.c_str()) != nullptr;
  }
  s->IfoPath.clear();
  // An empty file is read at once; the reader would take its end for a
  // failure to read it.
  if (IsEmptyFile(path)) {
    ReportNoVideo(path);
    return false;
  }
  const char* names[1] = {path.c_str()};
  if (scan_files_to_title(1, names, s->DriveAccess, s->SourceMode, s->Detect24Hz, s->Force24Hz) != 0) return true;
  if (scan_get_failure() == SCAN_FAILURE_NO_VIDEO) ReportNoVideo(path);
  return false;
}

std::vector<std::string> SourceFiles(const std::string& path, bool is_ifo, const _SOURCE_SETTINGS& s) {
  if (is_ifo) return FindVobFiles(path, s.IncludeMenuVob);
  return {path};
}

void ResolveTitleStreams(_SOURCE_SETTINGS* s) {
  const int32_t index = s->TitleIndex;
  if (index < 0 || index >= src_titles.Count || src_titles.Items == nullptr) return;
  const _TITLE_INFO& title = src_titles.Items[index];
  s->AudioStream = 0;
  s->AudioFormat = -1;
  s->SubpictureStream = -1;
  if (s->AudioTrack >= 0 && s->AudioTrack < title.AudioCount) {
    s->AudioFormat = title.AudioFormat[s->AudioTrack];
    s->AudioStream = static_cast<uint8_t>(title.AudioStream[s->AudioTrack]);
  }
  if (s->SubtitleTrack > 0 && s->SubtitleTrack - 1 < title.SubpictureCount)
    s->SubpictureStream = static_cast<int8_t>(title.SubpictureStream[s->SubtitleTrack - 1]);
}

int32_t OpenDecodeSession(_SOURCE_SETTINGS* s) {
  // The count travels beside the list; a record whose two disagree would
  // hand the engine names that do not exist.
  if (s->FileCount < 0 || static_cast<size_t>(s->FileCount) != s->Files.size()) return 0;
  std::vector<const char*> names;
  names.reserve(s->Files.size());
  for (const std::string& name : s->Files) names.push_back(name.c_str());
  const int32_t opened =
      dec_open(s->FileCount, names.empty() ? nullptr : names.data(), s->SourceMode, static_cast<int8_t>(s->AudioStream),
               s->AudioFormat, s->SubpictureStream, s->SubtitleOffset, s->PaletteColours, s->DriveAccess, s->AudioMode,
               s->FrameRateIndex, s->Detect24Hz, s->Force24Hz, s->AudioGain, s->TitleIndex, s->CameraAngle,
               s->IdctChoice, s->LumaFilter, s->LumaGain, s->LumaOffset, s->AvSync, s->FieldOperation, s->ReaderOption,
               s->SurroundDownmix, s->ReadBufferMB, s->RipFlag, s->Ac3DumpName.c_str(), &s->SourceFrameRate,
               &s->ChromaFormat, &s->SourceWidth, &s->SourceHeight);
  // The shape the pictures are shown in: a title set says it for all its
  // titles; a plain file's sequence header says it for its pictures.
  s->DisplayAspect = 0.0;
  if (opened != 0) {
    const int32_t index = s->TitleIndex;
    if (!s->IfoPath.empty() && index >= 0 && index < src_titles.Count && src_titles.Items != nullptr)
      s->DisplayAspect = src_titles.Items[index].DisplayAspect;
    if (s->DisplayAspect <= 0.0) s->DisplayAspect = dec_get_display_aspect();
  }
  return opened;
}

SourceOpenResult OpenSourceSession(const std::vector<std::string>& files, _SOURCE_SETTINGS* s, int32_t decode_mode) {
  SourceOpenResult result;
  result.listed = true;
  SetSourceFiles(s, files);
  if (files.empty()) return result;
  result.has_files = true;
  ResolveTitleStreams(s);
  dec_set_mode(decode_mode);
  s->RipFlag = 0;
  result.loaded = OpenDecodeSession(s);
  return result;
}

SourceOpenResult OpenSourceIntoEngine(const std::string& path, bool is_ifo, _SOURCE_SETTINGS* s, int32_t decode_mode) {
  if (!ReadSourceTitles(path, is_ifo, s)) return {};
  return OpenSourceSession(SourceFiles(path, is_ifo, *s), s, decode_mode);
}
