#include "engine/decoder/spu.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/decoder/demux.h"
#include "engine/decoder/store.h"
#include "engine/source/ifo.h"
#include "engine/source/source_reader.h"

// Zero-initialised, so the block (most of it the unit buffer) lies in
// memory the program maps without reading: its pages come in only as
// subpictures arrive. The 4:2:0 defaults are set as the program starts.
_SPU_STATE spu_state;

namespace {

_SPU_STATE& S = spu_state;

[[maybe_unused]] const bool DEFAULTS_SET = [] {
  spu_state.chroma_format = spu_state.next_chroma = 1;
  return true;
}();

void ResetReader(int32_t offset) {
  S.pos = offset;
  S.half = 0;
}

void ForgetBurnt() {
  for (SpuBurnt& b : S.burnt) {
    std::free(b.saved);
    b = SpuBurnt{};
  }
  S.burnt_next = 0;
}

void ForgetKept() {
  for (SpuKept& k : S.kept) {
    std::free(k.bytes);
    k = SpuKept{};
  }
  S.kept_count = 0;
}

void free_units() {
  ForgetBurnt();
  ForgetKept();
  for (uint8_t*& plane : S.planes) {
    std::free(plane);
    plane = nullptr;
  }
  S.plane_width = S.plane_height = 0;
}

void forget_log() {
  std::free(S.log);
  S.log = nullptr;
  S.log_size = S.log_capacity = 0;
  S.log_first = S.log_end = -1;
  S.log_sector = S.log_run_end = -1;
  S.log_skipped = 0;
  S.log_on = false;
  S.log_ends_at_damage = false;
}

// The log ends at `end` (the first sector it does not hold).
void end_log(int32_t end, bool at_damage) {
  if (!S.log_on) return;
  S.log_on = false;
  S.log_end = end;
  S.log_ends_at_damage = at_damage;
}

size_t logged_bytes(int32_t length) {
  const size_t n = sizeof(SpuLogged) + static_cast<size_t>(length);
  return (n + SPU_LOG_ALIGN - 1) / SPU_LOG_ALIGN * SPU_LOG_ALIGN;
}

SpuLogged logged_at(size_t at) {
  SpuLogged e;
  std::memcpy(&e, S.log + at, sizeof e);
  return e;
}

// Drops the oldest packets, whole sectors of them, until the log holds no
// more than `keep` bytes; the log then begins at the first sector left.
void drop_oldest(size_t keep) {
  size_t at = 0;
  int32_t cut_sector = -1;
  while (at < S.log_size && S.log_size - at > keep) {
    const SpuLogged e = logged_at(at);
    cut_sector = e.sector;
    at += logged_bytes(e.length);
  }
  while (at < S.log_size && logged_at(at).sector == cut_sector) at += logged_bytes(logged_at(at).length);
  std::memmove(S.log, S.log + at, S.log_size - at);
  S.log_size -= at;
  if (cut_sector >= 0) S.log_first = cut_sector + 1;
}

// Last sector of the run of the title's cells that follow one another on
// the disc from the cell holding `sector`, outside angle blocks (where one
// pack is one sector); -1 when the sector lies in no such cell. Only a title
// set's titles: plain files need not be cut in packs of a sector.
int32_t run_end_of(int32_t sector) {
  const int32_t selected = src_get_title();
  if (selected < 0 || selected >= src_titles.Count || !src_titles.Items) return -1;
  const _TITLE_INFO& title = src_titles.Items[selected];
  if (!title.Cells || title.SourceKind != 0) return -1;
  auto plain = [](const _CELL_INFO& c) { return (c.Angle >> 4) <= 1 && !(c.VobId == 0 && c.CellId == 0); };
  int32_t i = 0;
  while (i < title.CellCount && !(title.Cells[i].FirstSector <= sector && sector <= title.Cells[i].LastSector)) ++i;
  if (i >= title.CellCount || !plain(title.Cells[i])) return -1;
  while (i + 1 < title.CellCount && plain(title.Cells[i + 1]) &&
         title.Cells[i + 1].FirstSector == title.Cells[i].LastSector + 1)
    ++i;
  return title.Cells[i].LastSector;
}

SpuBurnt* FindBurnt(const uint8_t* y) {
  for (SpuBurnt& b : S.burnt)
    if (b.y == y) return &b;
  return nullptr;
}

// A picture already in the store's queue (else one being stored now).
bool Queued(const uint8_t* y) {
  for (int32_t i = 0; i < store_queue_count && i < STORE_QUEUE_SLOTS; ++i)
    if (store_queue[i].Y == y) return true;
  return false;
}

// The lines the subtitle is moved by on the picture (dec_sub_offset, kept 10
// lines inside the picture's top and bottom).
int32_t BlendOffset() {
  const int32_t H = S.plane_height;
  int32_t o = dec_sub_offset;
  if (S.bottom_line + o >= H - 10) o = H - 10 - S.bottom_line;
  if (S.top_line + o <= 10) o = 10 - S.top_line;
  return o;
}

int32_t ChromaWidth() { return S.chroma_format == 3 ? S.plane_width : S.plane_width / 2; }

void CopyBand(SpuBurnt& b, uint8_t* y, uint8_t* cb, uint8_t* cr, bool restore) {
  const size_t W = static_cast<size_t>(S.plane_width), CW = static_cast<size_t>(b.chroma_width);
  uint8_t* at = b.saved;
  auto copy = [&](uint8_t* plane, size_t width, int32_t first, int32_t rows) {
    const size_t n = width * static_cast<size_t>(rows);
    uint8_t* band = plane + width * static_cast<size_t>(first);
    if (restore) std::memcpy(band, at, n);
    else std::memcpy(at, band, n);
    at += n;
  };
  copy(y, W, b.luma_first, b.luma_rows);
  copy(cb, CW, b.chroma_first, b.chroma_rows);
  copy(cr, CW, b.chroma_first, b.chroma_rows);
}

// Keeps the pixels spu_blend is about to change on this picture; false when
// memory runs out.
bool SaveBand(SpuBurnt& b, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  const int32_t H = S.plane_height, o = BlendOffset();
  const int32_t first = std::max(S.top_line + o, 0), last = std::min(S.bottom_line + o, H - 1);
  if (first > last || !cb || !cr) return false;
  const int32_t step = S.chroma_format == 1 ? 2 : 1;
  b.luma_first = first;
  b.luma_rows = last - first + 1;
  b.chroma_first = first / step;
  b.chroma_rows = last / step - first / step + 1;
  b.chroma_width = ChromaWidth();
  const size_t need = static_cast<size_t>(S.plane_width) * static_cast<size_t>(b.luma_rows) +
                      2 * static_cast<size_t>(b.chroma_width) * static_cast<size_t>(b.chroma_rows);
  if (need > b.capacity) {
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(b.saved, need));
    if (!grown) return false;
    b.saved = grown;
    b.capacity = need;
  }
  CopyBand(b, y, cb, cr, false);
  return true;
}

}  // namespace

void spu_set_geometry(int32_t width, int32_t height, int32_t chroma_format) {
  S.next_width = width > 0 ? width : 0;
  S.next_height = height > 0 ? height : 0;
  S.next_chroma = chroma_format;
}

void spu_free() {
  free_units();
  forget_log();
}

void spu_forget_pictures() { ForgetBurnt(); }

void spu_reset() {
  forget_log();
  spu_new_position();
}

void spu_new_position() {
  free_units();
  S.plane_width = S.next_width;
  S.plane_height = S.next_height;
  S.chroma_format = S.next_chroma;
  size_t size = static_cast<size_t>(S.plane_width) * static_cast<size_t>(S.plane_height);
  if (size > 0) {
    // Luma and alpha start at 0: taken zeroed from the allocator, they come
    // in only where a subpicture is drawn (most sessions show none).
    const uint8_t fill[4] = {0, 128, 128, 0};
    for (int i = 0; i < 4; ++i) {
      if (fill[i] == 0) {
        S.planes[i] = static_cast<uint8_t*>(std::calloc(size, 1));
      } else {
        S.planes[i] = static_cast<uint8_t*>(std::malloc(size));
        if (S.planes[i]) std::memset(S.planes[i], fill[i], size);
      }
    }
    if (!S.planes[0] || !S.planes[1] || !S.planes[2] || !S.planes[3]) spu_free();
  }
  S.fill = 0;
  S.unit_size = S.ctrl_offset = 0;
  S.header_read = false;
  S.resume_pending = false;
  S.data = nullptr;
  S.data_size = 0;
  ResetReader(0);
  S.unit_serial = S.units_seen = 0;
  S.start_time = S.end_time = 0.0;
  // No visible lines until a unit draws some.
  S.top_line = S.plane_height;
  S.bottom_line = 0;
  S.area_x = S.area_y = S.area_width = S.area_height = 0;
  S.area_column = S.area_line = 0;
  S.area_done = true;
  S.overrun = false;
  std::memset(S.contrast, 0, sizeof S.contrast);
  std::memset(S.color, 0, sizeof S.color);
  std::memset(S.palette, 0, sizeof S.palette);
}

uint8_t spu_get_nibble() {
  if (S.pos >= S.data_size) {
    S.overrun = true;
    return 0;
  }
  if (S.half == 0) {
    S.half = 1;
    return S.data[S.pos] >> 4;
  }
  S.half = 0;
  return S.data[S.pos++] & 0x0F;
}

uint8_t spu_get_byte() {
  S.half = 0;
  if (S.pos >= S.data_size) {
    S.overrun = true;
    return 0;
  }
  return S.data[S.pos++];
}

uint16_t spu_get_word16() {
  uint16_t hi = spu_get_byte();
  return static_cast<uint16_t>(hi << 8 | spu_get_byte());
}

void spu_align() {
  if (S.half) {
    S.half = 0;
    ++S.pos;
  }
}

void spu_set_colors(int32_t x, int32_t y, int32_t width, int32_t height, uint16_t contrast, uint16_t color) {
  for (int i = 0; i < 4; ++i) {
    S.contrast[i] = static_cast<uint8_t>((contrast >> (4 * i)) & 0x0F);
    S.color[i] = static_cast<uint8_t>((color >> (4 * i)) & 0x0F);
  }
  if (dec_sub_palette && dec_title >= 0 && dec_title < src_titles.Count && src_titles.Items) {
    const _TITLE_INFO& title = src_titles.Items[dec_title];
    for (int i = 0; i < 16; ++i)
      for (int k = 0; k < 3; ++k) S.palette[i][k] = title.Palette[i][k];
  } else {
    S.palette[0][0] = 0;
    S.palette[0][1] = S.palette[0][2] = 128;
    for (int i = 1; i < 16; ++i) {
      S.palette[i][0] = 255;
      S.palette[i][1] = S.palette[i][2] = 128;
    }
  }
  if (S.planes[3])
    std::memset(S.planes[3], 0, static_cast<size_t>(S.plane_width) * static_cast<size_t>(S.plane_height));
  S.area_x = x;
  S.area_y = y;
  S.area_width = width;
  S.area_height = height;
  S.area_column = 0;
  S.area_line = 0;
  S.area_done = width <= 0 || height <= 0;
  S.top_line = S.plane_height;
  S.bottom_line = 0;
}

void spu_next_line() {
  S.area_line += 2;
  S.area_column = 0;
  if (S.area_line >= S.area_height) S.area_done = true;
  spu_align();
}

void spu_draw_run(int32_t code) {
  if (code == 0 || S.area_done || !S.planes[0]) return;
  const int32_t value = code & 3;
  int32_t length = code >> 2;
  const int32_t room = S.area_width - S.area_column;
  const bool ends_line = length >= room;
  if (ends_line) length = room;

  const uint8_t alpha = static_cast<uint8_t>(S.contrast[value] * 16);
  const uint8_t* colour = S.palette[S.color[value]];  // (Y, Cr, Cb)
  // Only the part of the run that lies on the picture is written.
  const int32_t row = S.area_y + S.area_line;
  const int32_t first = S.area_x + S.area_column;
  int32_t from = first < 0 ? 0 : first;
  int32_t to = first + length;
  if (to > S.plane_width) to = S.plane_width;
  if (row >= 0 && row < S.plane_height && to > from) {
    size_t at = static_cast<size_t>(row) * static_cast<size_t>(S.plane_width) + static_cast<size_t>(from);
    size_t n = static_cast<size_t>(to - from);
    std::memset(S.planes[3] + at, alpha, n);
    std::memset(S.planes[0] + at, colour[0], n);
    std::memset(S.planes[1] + at, colour[2], n);
    std::memset(S.planes[2] + at, colour[1], n);
  }
  if (S.contrast[value] > 0) {
    if (S.area_line < S.top_line) S.top_line = S.area_line;
    if (S.area_line > S.bottom_line) S.bottom_line = S.area_line;
  }
  // A run past the line's end is cut there; the rest is not drawn. The next
  // line's codes start on a byte of their own, also after a run that fills
  // the line exactly.
  if (ends_line) spu_next_line();
  else S.area_column += length;
}

namespace {

// One run-length code of the DVD subpicture format: length << 2 | value. A
// length of 0 (the 16-bit form with no length bits) runs to the line's end.
int32_t ReadRunCode() {
  int32_t a = spu_get_nibble();
  if (a >= 4) return a;
  if (a >= 1) return a << 4 | spu_get_nibble();
  int32_t b = spu_get_nibble();
  if (b >= 4) return b << 4 | spu_get_nibble();
  int32_t c = spu_get_nibble();
  return b << 8 | c << 4 | spu_get_nibble();
}

// Decodes the runs of one field until the area is done or the data ends.
void DecodeField(int32_t offset, int32_t first_line, int32_t limit) {
  if (offset < 0 || offset >= S.data_size) return;
  ResetReader(offset);
  S.area_column = 0;
  S.area_line = first_line;
  S.area_done = S.area_width <= 0 || S.area_line >= S.area_height;
  while (!S.area_done && !S.overrun && S.pos < limit) {
    int32_t code = ReadRunCode();
    // The end-of-line code fills the rest of the line with its colour.
    if (code >> 2 == 0) code |= (S.area_width - S.area_column) << 2;
    spu_draw_run(code);
  }
}

// Decodes a unit of size bytes whose control area starts at ctrl_offset into
// the planes, its window counted from the time base.
void DecodeUnit(const uint8_t* bytes, int32_t size, int32_t ctrl_offset, double base, uint32_t serial) {
  S.data = bytes;
  S.data_size = size;
  S.overrun = false;
  S.unit_serial = serial;
  int32_t field_offset[2] = {0, 0};
  int32_t x1 = 0, x2 = -1, y1 = 0, y2 = -1;
  uint16_t contrast = 0, color = 0;

  ResetReader(ctrl_offset);
  S.start_time = base + spu_get_word16() / 88.0;
  int32_t next = spu_get_word16();

  // Each command takes at least one byte and each sequence at least five, so
  // the unit's size bounds both loops; the cap guards a looping chain.
  for (int sequences = 0; sequences < SPU_UNIT_BYTES / 5 && !S.overrun; ++sequences) {
    for (;;) {
      uint8_t command = spu_get_byte();
      if (S.overrun || command == 0xFF) break;
      switch (command) {
        case 0x03: color = spu_get_word16(); break;
        case 0x04: contrast = spu_get_word16(); break;
        case 0x05: {
          int32_t v[4];
          for (int32_t& value : v) {
            value = spu_get_nibble() << 8;
            value |= spu_get_nibble() << 4;
            value |= spu_get_nibble();
          }
          x1 = v[0];
          x2 = v[1];
          y1 = v[2];
          y2 = v[3];
          break;
        }
        case 0x06:
          field_offset[0] = spu_get_word16();
          field_offset[1] = spu_get_word16();
          break;
        default: break;  // start, stop and unknown commands carry nothing
      }
    }
    if (S.overrun) break;
    S.end_time = base + spu_get_word16() / 88.0 + 0.3;
    // The last sequence links to itself: the same offset again ends the chain.
    int32_t following = spu_get_word16();
    if (S.overrun || following == next || S.pos >= S.data_size) break;
    next = following;
  }
  S.overrun = false;

  spu_set_colors(x1, y1, x2 - x1 + 1, y2 - y1 + 1, contrast, color);
  // Pixel data runs up to the control area. (Stopping four bytes short of it
  // would drop the last lines of a field whose final runs sit there.)
  const int32_t limit = ctrl_offset;
  DecodeField(field_offset[0], 0, limit);
  S.overrun = false;
  DecodeField(field_offset[1], 1, limit);
  S.overrun = false;
  S.area_done = true;

  S.top_line += y1;
  S.bottom_line += y1;
  if (S.top_line < 0) S.top_line = 0;
  if (S.bottom_line > S.plane_height - 1) S.bottom_line = S.plane_height - 1;
}

// Keeps the unit just decoded (the oldest kept one gives way). Without
// memory for it none is kept: the planes' unit then stands alone, as it
// would with nothing kept.
void KeepUnit(const uint8_t* bytes, int32_t size, int32_t ctrl_offset, double base) {
  if (S.kept_count == SPU_KEPT_UNITS) {
    SpuKept oldest = S.kept[0];
    std::memmove(S.kept, S.kept + 1, sizeof(SpuKept) * (SPU_KEPT_UNITS - 1));
    S.kept[SPU_KEPT_UNITS - 1] = oldest;
    --S.kept_count;
  }
  SpuKept& k = S.kept[S.kept_count];
  const size_t need = static_cast<size_t>(size);
  if (need > k.capacity) {
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(k.bytes, need));
    if (!grown) {
      ForgetKept();
      return;
    }
    k.bytes = grown;
    k.capacity = need;
  }
  std::memcpy(k.bytes, bytes, need);
  k.size = size;
  k.ctrl_offset = ctrl_offset;
  k.base = base;
  k.start_time = S.start_time;
  k.end_time = S.end_time;
  k.serial = S.unit_serial;
  ++S.kept_count;
}

// The unit a picture of subtitle time t shows: the last kept unit whose
// display has started by t (a later one ends it), or without kept units the
// one in the planes once it has started; false when none has. *serial and
// *end_time name it, *kept is its record (null for the planes' own).
bool UnitAt(double t, uint32_t* serial, double* end_time, const SpuKept** kept) {
  *kept = nullptr;
  if (S.kept_count == 0) {
    *serial = S.unit_serial;
    *end_time = S.end_time;
    return t >= S.start_time;
  }
  for (int32_t i = S.kept_count - 1; i >= 0; --i)
    if (t >= S.kept[i].start_time) {
      *kept = &S.kept[i];
      *serial = S.kept[i].serial;
      *end_time = S.kept[i].end_time;
      return true;
    }
  return false;
}

}  // namespace

void spu_parse_unit() {
  // A unit completed after a seek's target, with no audio time stamp read
  // since: decoding from its start would time it by the last one before
  // the target.
  const double base = S.resume_pending && !ps_get_audio_pts_seen()
                          ? S.resume_base
                          : ps_cell_time_base() + ps_audio_pts_ms() * 0.001;
  S.resume_pending = false;
  DecodeUnit(S.unit, S.unit_size, S.ctrl_offset, base, ++S.units_seen);
  KeepUnit(S.unit, S.unit_size, S.ctrl_offset, base);
}

void spu_drop_partial_unit(int32_t rest_follows) {
  // The read-back's demultiplexer state is reset after this call: the time
  // base of the cut unit is taken while it still stands.
  if (rest_follows && S.fill > 0) {
    S.resume_pending = true;
    S.resume_base = ps_cell_time_base() + ps_audio_pts_ms() * 0.001;
    return;
  }
  S.resume_pending = false;
  S.fill = 0;
  S.header_read = false;
}

void spu_gather_packet(const uint8_t* data, int32_t length) {
  if (length <= 0) return;
  if (S.fill + length > SPU_UNIT_BYTES) {
    // More than any unit can hold: what was gathered cannot be a valid unit.
    S.fill = 0;
    S.header_read = false;
    S.resume_pending = false;
    if (length > SPU_UNIT_BYTES) return;
  }
  std::memcpy(S.unit + S.fill, data, static_cast<size_t>(length));
  S.fill += length;
  while (S.fill >= 4) {
    if (!S.header_read) {
      S.unit_size = S.unit[0] << 8 | S.unit[1];
      S.ctrl_offset = S.unit[2] << 8 | S.unit[3];
      S.header_read = true;
      // A unit must hold its header and its first control sequence.
      if (S.unit_size < 8 || S.ctrl_offset < 4 || S.ctrl_offset + 4 > S.unit_size) {
        S.fill = 0;
        S.header_read = false;
        S.resume_pending = false;
        return;
      }
    }
    if (S.fill < S.unit_size) return;
    spu_parse_unit();
    // The unit is multiplexed after the video of its first pictures: those
    // already stored (and not yet handed out) get it now; the store overlays
    // the pictures that follow.
    store_overlay_queued();
    int32_t rest = S.fill - S.unit_size;
    std::memmove(S.unit, S.unit + S.unit_size, static_cast<size_t>(rest));
    S.fill = rest;
    S.header_read = false;
  }
}

void spu_blend(uint8_t* y, uint8_t* cb, uint8_t* cr) {
  const int32_t H = S.plane_height, W = S.plane_width;
  if (!S.planes[3] || !y || H <= 0 || W <= 0 || S.top_line > S.bottom_line) return;
  const int32_t o = BlendOffset();
  const int32_t chroma_width = ChromaWidth();
  for (int32_t r = S.top_line; r <= S.bottom_line; ++r) {
    const int32_t dest = r + o;
    if (dest < 0 || dest >= H || r < 0 || r >= H) continue;
    const size_t src_row = static_cast<size_t>(r) * static_cast<size_t>(W);
    const uint8_t* alpha = S.planes[3] + src_row;
    uint8_t* luma = y + static_cast<size_t>(dest) * static_cast<size_t>(W);
    // Chroma row of the destination line, or none for this line.
    int32_t chroma_row = -1;
    if (S.chroma_format == 1) {
      if (((r - S.top_line) & 1) == 0) chroma_row = dest / 2;
    } else {
      chroma_row = dest;
    }
    for (int32_t c = 0; c < W; ++c) {
      const uint8_t a = alpha[c];
      if (a == 0) continue;
      const float weight = a / 255.0f;
      luma[c] = static_cast<uint8_t>(weight * S.planes[0][src_row + c] + (1.0f - weight) * luma[c]);
      if (chroma_row < 0 || !cb || !cr) continue;
      int32_t chroma_col;
      if (S.chroma_format == 3) chroma_col = c;
      else if ((c & 1) == 0) chroma_col = c / 2;
      else continue;
      size_t at = static_cast<size_t>(chroma_row) * static_cast<size_t>(chroma_width) + static_cast<size_t>(chroma_col);
      cb[at] = static_cast<uint8_t>(weight * S.planes[1][src_row + c] + (1.0f - weight) * cb[at]);
      cr[at] = static_cast<uint8_t>(weight * S.planes[2][src_row + c] + (1.0f - weight) * cr[at]);
    }
  }
}

void spu_overlay(uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t width, int32_t height, double t) {
  if (!S.planes[3]) return;
  // Planes of another size would be blended out of the picture's bounds.
  if (S.plane_width != width || S.plane_height != height) return;
  if (!y) return;
  SpuBurnt* burnt = FindBurnt(y);
  if (burnt && !Queued(y)) {
    // The buffer of a picture handed out, back with a new picture.
    burnt->y = nullptr;
    burnt = nullptr;
  }
  uint32_t serial = 0;
  double end_time = 0.0;
  const SpuKept* kept = nullptr;
  // Before every unit's start a picture keeps what it carries.
  if (!UnitAt(t, &serial, &end_time, &kept)) return;
  if (burnt && burnt->unit == serial) return;  // this unit is on it already
  if (burnt) {
    // An earlier unit is on the picture: a unit that has started display
    // by the picture's time takes its place.
    CopyBand(*burnt, y, cb, cr, true);
    burnt->y = nullptr;
  }
  if (t > end_time) return;
  if (kept && S.unit_serial != serial) DecodeUnit(kept->bytes, kept->size, kept->ctrl_offset, kept->base, serial);
  if (S.top_line > S.bottom_line || S.plane_height <= 0) return;
  if (!burnt) {
    burnt = &S.burnt[S.burnt_next];
    S.burnt_next = (S.burnt_next + 1) % SPU_BURNT_SLOTS;
    burnt->y = nullptr;
  }
  // Without the pixels kept the unit is still burnt; only a successor
  // could not take its place.
  if (SaveBand(*burnt, y, cb, cr)) {
    burnt->y = y;
    burnt->unit = serial;
  }
  spu_blend(y, cb, cr);
}

void spu_log_start(int32_t sector) {
  forget_log();
  const int32_t run_end = run_end_of(sector);
  if (run_end < 0) return;
  S.log_first = sector;
  S.log_sector = sector - 1;
  S.log_run_end = run_end;
  S.log_on = true;
  S.log_skipped = src_get_skipped_sectors();
}

void spu_log_pack() {
  if (!S.log_on) return;
  // Damage the source passed over without a break (right after a seek): the
  // packs are no longer where they are counted.
  if (src_get_skipped_sectors() != S.log_skipped) {
    spu_log_break(src_get_error_lba());
    return;
  }
  ++S.log_sector;
  // Past the run the source goes on at another place of the disc.
  if (S.log_sector > S.log_run_end) end_log(S.log_sector, false);
}

namespace {

void append_to_log(int32_t kind, int32_t value, const uint8_t* data, int32_t length) {
  if (!S.log_on || length < 0) return;
  // Before the first pack header nothing is known of where this lies.
  if (S.log_sector < S.log_first) {
    end_log(S.log_first, false);
    return;
  }
  const size_t need = logged_bytes(length);
  if (S.log_size + need > SPU_LOG_BYTES) drop_oldest(SPU_LOG_BYTES / 2);
  if (S.log_size + need > S.log_capacity) {
    size_t capacity = S.log_capacity ? S.log_capacity : 65536;
    while (capacity < S.log_size + need) capacity *= 2;
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(S.log, capacity));
    if (!grown) {
      // The packets of this sector are no longer all logged.
      end_log(S.log_sector, false);
      return;
    }
    S.log = grown;
    S.log_capacity = capacity;
  }
  const SpuLogged e{S.log_sector, kind, value, length};
  uint8_t* at = S.log + S.log_size;
  std::memcpy(at, &e, sizeof e);
  if (length > 0) std::memcpy(at + sizeof e, data, static_cast<size_t>(length));
  std::memset(at + sizeof e + length, 0, need - sizeof e - static_cast<size_t>(length));
  S.log_size += need;
}

}  // namespace

void spu_log_pts(int32_t pts_ms) { append_to_log(SPU_LOGGED_PTS, pts_ms, nullptr, 0); }

void spu_log_nav(int32_t vob_id) { append_to_log(SPU_LOGGED_NAV, vob_id, nullptr, 0); }

void spu_log_packet(const uint8_t* data, int32_t length) { append_to_log(SPU_LOGGED_PACKET, 0, data, length); }

void spu_log_break(int32_t damage_sector) {
  if (!S.log_on) return;
  if (damage_sector >= 0 && damage_sector == S.log_sector + 1) end_log(damage_sector, true);
  else end_log(S.log_sector, false);
}

void spu_log_at_seek() { S.log_skipped = src_get_skipped_sectors(); }

int32_t spu_log_covers(int32_t first, int32_t target) {
  // Damage the source passed over after the last pack read (a seek into
  // it): the log ends there.
  if (S.log_on && src_get_skipped_sectors() != S.log_skipped) spu_log_break(src_get_error_lba());
  if (S.log_first < 0 || first < S.log_first || target <= first) return 0;
  // The pack being read may still hold packets to come.
  const int32_t end = S.log_on ? S.log_sector : S.log_end;
  if (target <= end) return 1;
  if (!S.log_on && S.log_ends_at_damage && first < end) return 2;
  return 0;
}

void spu_log_continue_at(int32_t target) {
  size_t at = 0;
  while (at < S.log_size && logged_at(at).sector < target) at += logged_bytes(logged_at(at).length);
  S.log_size = at;
  S.log_on = true;
  S.log_end = -1;
  S.log_ends_at_damage = false;
  S.log_sector = target - 1;
}
