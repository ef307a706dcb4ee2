// Fuzzes the IFO reader with whole IFO files: each input is written to an
// in-memory file and read through the block file layer, the title list is
// built from it and checked for the limits the rest of the engine relies on.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/source/blockfile.h"
#include "engine/source/ifo.h"
#include "fuzz_input.h"

namespace {

using fuzz_input::Check;
constexpr const char* kName = "fuzz_ifo";

void CheckTitles() {
  Check(src_titles.Count >= 0);
  Check((src_titles.Count == 0) == (src_titles.Items == nullptr));
  for (int32_t i = 0; i < src_titles.Count; ++i) {
    const _TITLE_INFO& t = src_titles.Items[i];
    Check(t.Caption != nullptr);
    Check(t.AudioCount >= 0 && t.AudioCount <= IFO_MAX_AUDIO);
    Check(t.SubpictureCount >= 0 && t.SubpictureCount <= IFO_MAX_SUBPICTURE);
    for (int32_t a = 0; a < t.AudioCount; ++a) {
      Check(t.AudioCaption[a] != nullptr);
      Check(t.AudioStream[a] >= 0 && t.AudioStream[a] < 8);
      Check(t.AudioFormat[a] >= 0 && t.AudioFormat[a] < 8);
    }
    for (int32_t s = 0; s < t.SubpictureCount; ++s) {
      Check(t.SubpictureCaption[s] != nullptr);
      Check(t.SubpictureStream[s] >= 0 && t.SubpictureStream[s] < 32);
    }
    Check(t.CellCount >= 0 && t.CellCount <= 255);
    Check((t.CellCount == 0) == (t.Cells == nullptr));
    for (int32_t c = 0; c < t.CellCount; ++c) {
      Check(t.Cells[c].Chapter >= 0 && t.Cells[c].Chapter < 255);
      // Largest BCD-decodable time: 165 h 165 min 165 s and 45 frames at 25 fps.
      Check(t.Cells[c].Duration >= 0.0 && t.Cells[c].Duration <= 165 * 3661.0 + 45 / 25.0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Global state of the title model and the block file layer, as a fresh
  // engine would have it.
  src_clear_titles();
  blk_reset_state();
  if (!fuzz_input::WriteInput(kName, data, size)) return 0;
  const char* path = fuzz_input::InputPath(kName).c_str();

  if (ifo_build_titles(path)) CheckTitles();
  src_clear_titles();

  // The accessors on their own, over every PGC the table names.
  if (_IFO_FILE* ifo = ifo_open(path)) {
    const int32_t count = ifo_pgc_count(ifo);
    for (int32_t n = 0; n <= count; ++n) {
      uint8_t time[4];
      const int32_t cells = ifo_pgc_time(ifo, n, time);
      _CELL_INFO cell_buffer[255];
      if (cells > 0) ifo_read_cells(ifo, n, cell_buffer);
    }
    ifo_close(ifo);
  }
  int32_t seconds = 0, cells = 0, pgcs = 0;
  ifo_total_length(path, &seconds, &cells, &pgcs);
  Check(blk_get_drive_access() == 0);
  return 0;
}
