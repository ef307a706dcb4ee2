// Prints one hash per decode of the test material: every picture (all three
// planes, its number and time) and every PCM value handed out by a decode
// session, for each title set, title, audio track, output rate, mode and
// IDCT choice, and for each plain file after its scan (with the title the
// scan built). Two runs of the same engine must print the same lines; a
// change of the engine's structure is checked by comparing them, with and
// without SYLVO_PORTABLE=1. A line's text before its last colon (before the
// hash on a titles line) names its case, so two builds' outputs are compared
// case by case; the cases added later come after the older ones.
//
// usage: sylvo_output_hashes MEDIA_DIR
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/decoder/decode.h"
#include "engine/decoder/demux.h"
#include "engine/source/ifo.h"
#include "engine/source/plain_scan.h"
#include "support/session_helpers.h"

namespace {

struct Hash {
  uint64_t h = 1469598103934665603ull;
  void Add(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  }
  template <typename T>
  void Value(T v) {
    Add(&v, sizeof v);
  }
  void Text(const char* s) {
    if (s) Add(s, std::strlen(s) + 1);
    else Value<int>(-1);
  }
};

struct Case {
  int32_t title = 0;
  int32_t audio_track = 0;
  int32_t audio_format_code = 0;
  int32_t sub_track = -1;
  int32_t audio_mode_setting = 0;
  int32_t fps_index = 2;
  int32_t detect_film = 0;
  int32_t force_film = 0;
  int32_t field_op = 0;
  int32_t luma_filter = 0;
  int32_t mode = DEC_MODE_AV;
  int32_t av_sync = 0;
};

// Whether the frame record says if a picture's odd rows are the
// interpolation of its even rows; an older engine's record does not, and
// its lines are then compared without that count.
template <typename Frame>
constexpr bool kTellsOddRows = requires(Frame f) {
  f.OddRowsInterpolated;
};

template <typename Frame>
uint32_t OddRowsInterpolated(const Frame& frame) {
  if constexpr (kTellsOddRows<Frame>) return frame.OddRowsInterpolated ? 1 : 0;
  else return 0;
}

void HashTitles(Hash& hash) {
  hash.Value(src_titles.Count);
  for (int32_t t = 0; t < src_titles.Count; ++t) {
    const _TITLE_INFO& title = src_titles.Items[t];
    hash.Text(title.Caption);
    hash.Value(title.CellCount);
    for (int32_t c = 0; c < title.CellCount; ++c) {
      const _CELL_INFO& cell = title.Cells[c];
      hash.Value(cell.FirstSector);
      hash.Value(cell.LastSector);
      hash.Value(cell.Duration);
      hash.Value(cell.Chapter);
    }
    hash.Value(title.AudioCount);
    for (int32_t a = 0; a < title.AudioCount; ++a) {
      hash.Text(title.AudioCaption[a]);
      hash.Value(title.AudioFormat[a]);
    }
    hash.Value(title.SubpictureCount);
    for (int32_t s = 0; s < title.SubpictureCount; ++s) hash.Text(title.SubpictureCaption[s]);
    hash.Add(title.Palette, sizeof title.Palette);
  }
}

void Decode(const std::string& label, const std::vector<std::string>& files, const Case& c, int32_t idct) {
  std::vector<const char*> names;
  for (const std::string& f : files) names.push_back(f.c_str());
  dec_set_mode(c.mode);
  double fps = 0;
  int32_t chroma = 0, width = 0, height = 0;
  const int32_t opened =
      dec_open(static_cast<int32_t>(names.size()), names.data(), 1, c.audio_track, c.audio_format_code, c.sub_track, 0,
               1, 0, c.audio_mode_setting, c.fps_index, c.detect_film, c.force_film, DEC_AUDIO_GAIN_UNITY, c.title, 0,
               idct, c.luma_filter, c.luma_filter ? 150 : 128, c.luma_filter ? 5 : 0, c.av_sync, c.field_op, 0, 0, 4, 0,
               "none.ac3", &fps, &chroma, &width, &height);
  Hash hash;
  hash.Value(opened);
  hash.Value(fps);
  hash.Value(chroma);
  hash.Value(width);
  hash.Value(height);
  int32_t frames = 0;
  int32_t odd_rows_interpolated = 0;
  int64_t values_total = 0;
  if (opened) {
    const size_t cw = chroma == 1 || chroma == 2 ? static_cast<size_t>(width) / 2 : static_cast<size_t>(width);
    const size_t ch = chroma == 1 ? static_cast<size_t>(height) / 2 : static_cast<size_t>(height);
    for (;;) {
      _FRAME_INFO frame{};
      int32_t w = 0, h = 0, values = 0;
      int16_t* pcm = nullptr;
      if (!dec_get_frame(&frame, &w, &h, &pcm, &values)) break;
      ++frames;
      odd_rows_interpolated += static_cast<int32_t>(OddRowsInterpolated(frame));
      hash.Value(frame.PictureNumber);
      hash.Value(frame.Time);
      if (frame.Y) {
        hash.Add(frame.Y, static_cast<size_t>(w) * static_cast<size_t>(h));
        hash.Add(frame.Cb, cw * ch);
        hash.Add(frame.Cr, cw * ch);
      }
      if (pcm && c.mode != DEC_MODE_VIDEO) {
        hash.Value(values);
        hash.Add(pcm, sizeof(int16_t) * static_cast<size_t>(values));
        values_total += values;
      }
    }
  }
  dec_close();
  std::printf("%-48s idct %d mode %d: open %d %dx%d frames %5d pcm %8lld  %016llx\n", label.c_str(), idct, c.mode,
              opened, width, height, frames, static_cast<long long>(values_total),
              static_cast<unsigned long long>(hash.h));
  // Apart from the hash, so that the pictures' own lines compare with an
  // engine that does not tell it.
  if (kTellsOddRows<_FRAME_INFO> && c.field_op != 0) {
    std::printf("%-48s idct %d mode %d odd rows: interpolated in %5d of %5d frames\n", label.c_str(), idct, c.mode,
                odd_rows_interpolated, frames);
  }
  std::fflush(stdout);
}

void Run(const std::string& label, const std::vector<std::string>& files, const Case& c) {
  for (int32_t idct : {0, 1, 2, 4}) Decode(label, files, c, idct);
}

void TitleSet(const std::string& media, const std::string& set, const std::vector<Case>& cases) {
  const std::string video_ts = media + "/" + set + "/VIDEO_TS";
  if (!src_open_ifo((video_ts + "/VTS_01_0.IFO").c_str())) {
    std::printf("%s: no IFO\n", set.c_str());
    return;
  }
  Hash titles;
  HashTitles(titles);
  std::printf("%-48s titles %016llx\n", set.c_str(), static_cast<unsigned long long>(titles.h));
  for (const Case& c : cases) {
    char label[128];
    std::snprintf(label, sizeof label, "%s t%d a%d/%d s%d am%d fps%d film%d/%d fo%d lf%d", set.c_str(), c.title,
                  c.audio_track, c.audio_format_code, c.sub_track, c.audio_mode_setting, c.fps_index, c.detect_film,
                  c.force_film, c.field_op, c.luma_filter);
    if (c.av_sync) std::snprintf(label + std::strlen(label), sizeof label - std::strlen(label), " av%d", c.av_sync);
    Run(label, sylvo_test::TitleSetVobs(video_ts), c);
  }
  src_clear_titles();
}

void PlainFile(const std::string& media, const std::string& file, int32_t audio_format_code, int32_t detect_film,
               int32_t field_op = 0) {
  const std::string path = media + "/plain/" + file;
  const char* name = path.c_str();
  const int32_t scanned = scan_files_to_title(1, &name, 0, 1, detect_film, 0);
  Hash titles;
  titles.Value(scanned);
  HashTitles(titles);
  std::printf("%-48s scan %d film %d titles %016llx\n", file.c_str(), scanned, detect_film,
              static_cast<unsigned long long>(titles.h));
  if (!scanned) return;
  for (int32_t mode : {DEC_MODE_AV, DEC_MODE_VIDEO, DEC_MODE_AUDIO}) {
    Case c;
    c.audio_format_code = audio_format_code;
    c.mode = mode;
    c.detect_film = detect_film;
    c.field_op = field_op;
    Run(file + (detect_film ? " film" : "") + (field_op ? " fo" + std::to_string(field_op) : ""), {path}, c);
  }
  src_clear_titles();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s MEDIA_DIR\n", argv[0]);
    return 2;
  }
  const std::string media = argv[1];
  std::vector<Case> ntsc;
  for (int32_t title : {0, 1}) {
    const int32_t formats[4] = {0, 0, 2, 4};
    for (int32_t track = 0; track < 4; ++track) {
      Case c;
      c.title = title;
      c.audio_track = track;
      c.audio_format_code = formats[track];
      c.fps_index = 3;
      ntsc.push_back(c);
    }
  }
  {
    Case c;
    c.fps_index = 3;
    c.sub_track = 0;
    ntsc.push_back(c);
    c.sub_track = -1;
    for (int32_t fps : {0, 1, 2, 4}) {
      c.fps_index = fps;
      ntsc.push_back(c);
    }
    c.fps_index = 3;
    c.audio_mode_setting = 1;
    ntsc.push_back(c);
    c.audio_mode_setting = 0;
    for (int32_t op : {1, 2, 3}) {
      c.field_op = op;
      ntsc.push_back(c);
    }
    c.field_op = 0;
    c.luma_filter = 1;
    ntsc.push_back(c);
    c.luma_filter = 0;
    c.mode = DEC_MODE_VIDEO;
    ntsc.push_back(c);
    c.mode = DEC_MODE_AUDIO;
    ntsc.push_back(c);
  }
  TitleSet(media, "ntsc", ntsc);
  Case pal;
  TitleSet(media, "pal", {pal});
  Case split;
  split.fps_index = 3;
  TitleSet(media, "split", {split});
  std::vector<Case> pulldown;
  for (int32_t film : {0, 1}) {
    for (int32_t fps : {0, 3}) {
      Case c;
      c.detect_film = film;
      c.fps_index = fps;
      pulldown.push_back(c);
    }
  }
  TitleSet(media, "pulldown", pulldown);
  const char* variants[] = {"lpcm", "ac3", "mp2", "lpcm_early", "lpcm_late"};
  const int32_t variant_formats[] = {4, 0, 2, 4, 4};
  for (int v = 0; v < 5; ++v) {
    Case c;
    c.fps_index = 3;
    c.audio_format_code = variant_formats[v];
    TitleSet(media, std::string("sync/") + variants[v], {c});
  }
  PlainFile(media, "mpeg1_system.mpg", 2, 0);
  PlainFile(media, "mpeg2_ps.mpg", 2, 0);
  PlainFile(media, "video_es.m2v", 0, 0);
  PlainFile(media, "mpeg2_multi.mpg", 0, 0);
  PlainFile(media, "pulldown.m2v", 0, 0);
  PlainFile(media, "pulldown.m2v", 0, 1);

  // Added after the cases above, so that their lines and order stay as they
  // were. Progressive pictures under each field operation: the NTSC set's
  // still title, the PAL set and the MPEG-1 file.
  std::vector<Case> ntsc_progressive;
  for (int32_t op : {1, 2, 3}) {
    Case c;
    c.title = 1;
    c.fps_index = 3;
    c.field_op = op;
    ntsc_progressive.push_back(c);
  }
  TitleSet(media, "ntsc", ntsc_progressive);
  std::vector<Case> pal_fields;
  for (int32_t op : {1, 2, 3}) {
    Case c;
    c.field_op = op;
    pal_fields.push_back(c);
  }
  TitleSet(media, "pal", pal_fields);
  PlainFile(media, "mpeg1_system.mpg", 2, 0, 3);
  // Subtitles over pictures shown in another order than they are coded.
  std::vector<Case> subs;
  for (int32_t track : {0, 1}) {
    Case c;
    c.fps_index = 3;
    c.sub_track = track;
    subs.push_back(c);
  }
  TitleSet(media, "subs", subs);
  for (const char* bf : {"bf0", "bf1", "bf2"}) {
    Case c;
    c.fps_index = 3;
    c.sub_track = 0;
    TitleSet(media, std::string("subs_bf/") + bf, {c});
  }
  // The sync titles with the A/V-sync option, and the open-GOP and six-cell
  // titles with it off and on.
  const char* more_variants[] = {"lpcm", "ac3", "mp2", "lpcm_early", "lpcm_late", "ac3_open", "cells"};
  const int32_t more_formats[] = {4, 0, 2, 4, 4, 0, 0};
  for (int v = 0; v < 7; ++v) {
    std::vector<Case> cases;
    for (int32_t av : {0, 1}) {
      if (v < 5 && av == 0) continue;
      Case c;
      c.fps_index = 3;
      c.audio_format_code = more_formats[v];
      c.av_sync = av;
      cases.push_back(c);
    }
    TitleSet(media, std::string("sync/") + more_variants[v], cases);
  }
  // LPCM of 24 and 20 bits, and of 96 kHz.
  for (const char* lpcm : {"s24", "s20", "s96"}) {
    Case c;
    c.fps_index = 3;
    c.audio_format_code = 4;
    TitleSet(media, std::string("lpcm/") + lpcm, {c});
  }
  return 0;
}
