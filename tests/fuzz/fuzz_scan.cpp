// Fuzzes the plain-file scan (scan_files_to_title) on one or two files, then
// opens a short decode session on the title it built.
//
// Input layout:
//   1 byte    flags: bit 0 two files, bit 1 detect film, bit 2 force film,
//             bit 3 read through the disc-image drive, bit 4 the user cancels
//             at the first progress report, bit 5 open the built title,
//             bits 6-7 the session's output rate
//   2 bytes   where the second file begins (big-endian, in 16-byte units)
//   the rest  the files' bytes
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/decoder/decode.h"
#include "engine/decoder/demux.h"
#include "engine/decoder/session.h"
#include "engine/source/drive.h"
#include "engine/source/ifo.h"
#include "engine/source/plain_scan.h"
#include "engine/source/source_reader.h"
#include "fuzz_disc.h"
#include "fuzz_input.h"
#include "host/hooks.h"

namespace {

using fuzz_input::Check;
constexpr const char* kNames[2] = {"fuzz_scan_1", "fuzz_scan_2"};
constexpr int kMaxFrames = 12;

int QuietBox(void*, const char*, const char*, unsigned) { return IDOK; }

bool g_cancel = false;
// The user's cancel arrives while the scan pumps events.
void Pump() {
  if (g_cancel) src_cancel = 1;
}

void CheckTitle(int32_t file_count) {
  Check(src_titles.Count == 1 && src_titles.Items != nullptr);
  const _TITLE_INFO& t = src_titles.Items[0];
  Check(t.Caption != nullptr && t.SourceKind == 1);
  Check(t.CellCount == file_count && t.Cells != nullptr);
  Check(t.AudioCount == 8 && t.SubpictureCount == 32);
  for (int32_t a = 0; a < 8; ++a) Check(t.AudioCaption[a] != nullptr && t.AudioFormat[a] >= 0 && t.AudioFormat[a] < 8);
  for (int32_t p = 0; p < 32; ++p) Check(t.SubpictureCaption[p] != nullptr);
  for (int32_t c = 0; c < t.CellCount; ++c) {
    Check(t.Cells[c].FirstSector >= 0 && t.Cells[c].Duration >= 0);
    Check(c == 0 || t.Cells[c].FirstSector == t.Cells[c - 1].LastSector + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static EngineHost host;
  host.message_box = QuietBox;
  host.pump_messages = Pump;
  EngineSetHost(&host);
  if (size < 4) return 0;
  const uint8_t flags = data[0];
  const bool two = flags & 1, drive = flags & 8;
  g_cancel = flags & 0x10;
  const size_t split_at = static_cast<size_t>(data[1] << 8 | data[2]) * 16;
  data += 3;
  size -= 3;
  const size_t first = two && split_at > 0 && split_at < size ? split_at : size;
  const int32_t file_count = first < size ? 2 : 1;
  const uint8_t* parts[2] = {data, data + first};
  const size_t sizes[2] = {first, size - first};

  LastEngineError[0] = 0;
  src_reset_state();
  src_clear_titles();
  aspi_reset_state();
  // Every session setting and counter at its default (the previous input's
  // session was closed at its end).
  dec_reset_session();

  std::vector<std::string> paths;
  std::vector<uint8_t> image;
  if (drive) {
    std::vector<fuzz_disc::DiscFile> files;
    for (int32_t i = 0; i < file_count; ++i) files.push_back({i == 0 ? "A.MPG" : "B.MPG", parts[i], sizes[i]});
    image = fuzz_disc::Build(files);
    if (!aspi_register_image_view(fuzz_disc::kMount, image.data(), image.size())) return 0;
    for (const fuzz_disc::DiscFile& f : files) paths.push_back(fuzz_disc::PathOf(f.name));
  } else {
    for (int32_t i = 0; i < file_count; ++i) {
      if (!fuzz_input::WriteInput(kNames[i], parts[i], sizes[i])) return 0;
      paths.push_back(fuzz_input::InputPath(kNames[i]));
    }
  }
  const char* names[2] = {paths[0].c_str(), file_count > 1 ? paths[1].c_str() : nullptr};

  const int32_t mode = dec_get_mode();
  const int32_t scanned = scan_files_to_title(file_count, names, drive ? 1 : 0, 1, (flags >> 1) & 1, (flags >> 2) & 1);
  Check(dec_get_mode() == mode);
  if (scanned) {
    CheckTitle(file_count);
    if (flags & 0x20) {
      src_cancel = 0;
      g_cancel = false;
      double fps = 0;
      int32_t chroma = 0, width = 0, height = 0;
      if (dec_open(file_count, names, 1, 0, 2, -1, 0, 1, drive ? 1 : 0, 1, (flags >> 6) + 1, 0, 0, 1.0, 0, 0, 0, 0, 128,
                   0, 0, 0, 0, 1, 1, 0, "/dev/null", &fps, &chroma, &width, &height)) {
        _FRAME_INFO frame;
        int32_t w = 0, h = 0, values = 0;
        int16_t* pcm = nullptr;
        for (int i = 0; i < kMaxFrames && dec_get_frame(&frame, &w, &h, &pcm, &values); ++i) {
        }
      }
      dec_close();
    }
  } else {
    Check(src_titles.Count == 0);
  }
  dec_close();
  src_clear_titles();
  aspi_reset_state();
  src_reset_state();
  return 0;
}
