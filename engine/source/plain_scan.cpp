/*
 * Builds a single-title list in src_titles for files read without an IFO file. Calls run in order:
 * scan_make_title clears the list and allocates one zero-filled title with its cells,
 * scan_set_cell fills each cell, and scan_finish_title writes the caption, the unnamed stream
 * slots and the palette. scan_set_cell and scan_finish_title index Items[0] unchecked, so they
 * need a successful scan_make_title first; scan_drop_title frees an unfinished list.
 */
#include "engine/source/plain_scan.h"

#include <cstdio>
#include <cstdlib>

#include "engine/source/ifo.h"

bool scan_make_title(int32_t cell_count) {
  src_clear_titles();
  auto* title = static_cast<_TITLE_INFO*>(std::calloc(1, sizeof(_TITLE_INFO)));
  // The list was already cleared, so on failure src_titles stays empty.
  if (!title) return false;
  title->CellCount = cell_count;
  title->SourceKind = 1;
  if (cell_count > 0) {
    title->Cells = static_cast<_CELL_INFO*>(std::calloc(static_cast<size_t>(cell_count), sizeof(_CELL_INFO)));
    if (!title->Cells) {
      // Count and Items are not yet set, so the freed title is never reachable.
      std::free(title);
      return false;
    }
  }
  src_titles.Count = 1;
  src_titles.Items = title;
  return true;
}

void scan_set_cell(int32_t index, int64_t first_sector, int32_t sectors, double seconds) {
  _CELL_INFO& cell = src_titles.Items[0].Cells[index];
  cell.FirstSector = static_cast<int32_t>(first_sector);
  // LastSector is inclusive: first_sector 100 with 50 sectors gives 100..149.
  cell.LastSector = static_cast<int32_t>(first_sector + sectors - 1);
  cell.VobId = static_cast<uint16_t>(index + 1);
  cell.CellId = static_cast<uint8_t>(index + 1);
  cell.Angle = 1;
  cell.Chapter = index;
  cell.Duration = seconds;
}

void scan_finish_title(double total_seconds) {
  _TITLE_INFO& title = src_titles.Items[0];
  // Fractions are cut off: 3725.9 seconds becomes 3725, shown as 01:02:05.
  const int64_t whole = total_seconds > 0 ? static_cast<int64_t>(total_seconds) : 0;
  char text[64];
  std::snprintf(text, sizeof text, "[00] Duration  %02lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60));
  title.Caption = src_strdup(text);
  // All 8 slots are counted, so the loop gives every unnamed slot a caption.
  title.AudioCount = 8;
  for (int32_t a = 0; a < 8; ++a) {
    if (title.AudioCaption[a]) {
      // The demultiplexer's codes are the DVD format codes plus one.
      title.AudioFormat[a] = title.AudioFormat[a] > 0 ? title.AudioFormat[a] - 1 : 0;
    } else {
      std::snprintf(text, sizeof text, "[%02d] Free channel", a);
      title.AudioCaption[a] = src_strdup(text);
      title.AudioFormat[a] = 0;
    }
  }
  title.SubpictureCount = 32;
  for (int32_t s = 0; s < 32; ++s) {
    if (title.SubpictureCaption[s]) continue;
    std::snprintf(text, sizeof text, "[%02d] Free channel", s);
    title.SubpictureCaption[s] = src_strdup(text);
  }
  title.Palette[0][0] = 0;
  title.Palette[0][1] = title.Palette[0][2] = 128;
  for (int i = 1; i < 16; ++i) {
    title.Palette[i][0] = 255;
    title.Palette[i][1] = title.Palette[i][2] = 128;
  }
}

void scan_drop_title() {
  if (src_titles.Count > 0 && src_titles.Items) {
    // Every slot may hold a caption while the scan runs.
    src_titles.Items[0].AudioCount = 8;
    src_titles.Items[0].SubpictureCount = 32;
  }
  src_clear_titles();
}
