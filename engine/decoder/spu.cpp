#include "engine/decoder/spu.h"

#include <cstdlib>
#include <cstring>

#include "engine/decoder/demux.h"
#include "engine/decoder/store.h"
#include "engine/source/ifo.h"

uint8_t* spu_planes[4] = {nullptr, nullptr, nullptr, nullptr};
int32_t spu_plane_width = 0;
int32_t spu_plane_height = 0;
static int32_t spu_chroma_format = 1;
uint8_t spu_unit[SPU_UNIT_BYTES];
int32_t spu_fill = 0;
static int32_t spu_unit_size = 0;
static int32_t spu_ctrl_offset = 0;
const uint8_t* spu_ptr = spu_unit;
static uint8_t spu_half = 0;  // 1 after the high nibble of *spu_ptr was read
static uint8_t spu_contrast[4];
static uint8_t spu_color[4];
static uint8_t spu_palette[16][3];  // (Y, Cr, Cb)
double spu_start_time = 0.0, spu_end_time = 0.0;
int32_t spu_top_line = 0, spu_bottom_line = 0;

namespace {

// Geometry for the next reset.
int32_t g_next_width = 0, g_next_height = 0, g_next_chroma = 1;
// The unit's header words have been read.
bool g_header_read = false;
// Reads beyond the unit stop every decoding loop.
bool g_overrun = false;

// Drawing state of the unit being decoded.
struct Area {
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t column = 0, line = 0;
  bool done = true;
} g_area;

const uint8_t* UnitEnd() { return spu_unit + spu_unit_size; }

void ResetReader(int32_t offset) {
  spu_ptr = spu_unit + offset;
  spu_half = 0;
}

}  // namespace

void spu_set_geometry(int32_t width, int32_t height, int32_t chroma_format) {
  g_next_width = width > 0 ? width : 0;
  g_next_height = height > 0 ? height : 0;
  g_next_chroma = chroma_format;
}

void spu_free() {
  for (uint8_t*& plane : spu_planes) {
    std::free(plane);
    plane = nullptr;
  }
  spu_plane_width = spu_plane_height = 0;
}

void spu_reset() {
  spu_free();
  spu_plane_width = g_next_width;
  spu_plane_height = g_next_height;
  spu_chroma_format = g_next_chroma;
  size_t size = static_cast<size_t>(spu_plane_width) * static_cast<size_t>(spu_plane_height);
  if (size > 0) {
    const uint8_t fill[4] = {0, 128, 128, 0};
    for (int i = 0; i < 4; ++i) {
      spu_planes[i] = static_cast<uint8_t*>(std::malloc(size));
      if (spu_planes[i]) std::memset(spu_planes[i], fill[i], size);
    }
    if (!spu_planes[0] || !spu_planes[1] || !spu_planes[2] || !spu_planes[3]) spu_free();
  }
  spu_fill = 0;
  spu_unit_size = spu_ctrl_offset = 0;
  g_header_read = false;
  ResetReader(0);
  spu_start_time = spu_end_time = 0.0;
  // No visible lines until a unit draws some.
  spu_top_line = spu_plane_height;
  spu_bottom_line = 0;
  g_area = Area{};
}

uint8_t spu_get_nibble() {
  if (spu_ptr >= UnitEnd()) {
    g_overrun = true;
    return 0;
  }
  if (spu_half == 0) {
    spu_half = 1;
    return *spu_ptr >> 4;
  }
  spu_half = 0;
  return *spu_ptr++ & 0x0F;
}

uint8_t spu_get_byte() {
  spu_half = 0;
  if (spu_ptr >= UnitEnd()) {
    g_overrun = true;
    return 0;
  }
  return *spu_ptr++;
}

uint16_t spu_get_word16() {
  uint16_t hi = spu_get_byte();
  return static_cast<uint16_t>(hi << 8 | spu_get_byte());
}

void spu_align() {
  if (spu_half) {
    spu_half = 0;
    ++spu_ptr;
  }
}

void spu_set_colors(int32_t x, int32_t y, int32_t width, int32_t height, uint16_t contrast, uint16_t color) {
  for (int i = 0; i < 4; ++i) {
    spu_contrast[i] = static_cast<uint8_t>((contrast >> (4 * i)) & 0x0F);
    spu_color[i] = static_cast<uint8_t>((color >> (4 * i)) & 0x0F);
  }
  if (dec_sub_palette && dec_title >= 0 && dec_title < src_titles.Count && src_titles.Items) {
    const _TITLE_INFO& title = src_titles.Items[dec_title];
    for (int i = 0; i < 16; ++i)
      for (int k = 0; k < 3; ++k) spu_palette[i][k] = title.Palette[i][k];
  } else {
    spu_palette[0][0] = 0;
    spu_palette[0][1] = spu_palette[0][2] = 128;
    for (int i = 1; i < 16; ++i) {
      spu_palette[i][0] = 255;
      spu_palette[i][1] = spu_palette[i][2] = 128;
    }
  }
  if (spu_planes[3])
    std::memset(spu_planes[3], 0, static_cast<size_t>(spu_plane_width) * static_cast<size_t>(spu_plane_height));
  g_area.x = x;
  g_area.y = y;
  g_area.width = width;
  g_area.height = height;
  g_area.column = 0;
  g_area.line = 0;
  g_area.done = width <= 0 || height <= 0;
  spu_top_line = spu_plane_height;
  spu_bottom_line = 0;
}

void spu_next_line() {
  g_area.line += 2;
  g_area.column = 0;
  if (g_area.line >= g_area.height) g_area.done = true;
  spu_align();
}

void spu_draw_run(int32_t code) {
  if (code == 0 || g_area.done || !spu_planes[0]) return;
  const int32_t value = code & 3;
  int32_t length = code >> 2;
  const int32_t room = g_area.width - g_area.column;
  const bool ends_line = length >= room;
  if (ends_line) length = room;

  const uint8_t alpha = static_cast<uint8_t>(spu_contrast[value] * 16);
  const uint8_t* colour = spu_palette[spu_color[value]];  // (Y, Cr, Cb)
  // Only the part of the run that lies on the picture is written.
  const int32_t row = g_area.y + g_area.line;
  const int32_t first = g_area.x + g_area.column;
  int32_t from = first < 0 ? 0 : first;
  int32_t to = first + length;
  if (to > spu_plane_width) to = spu_plane_width;
  if (row >= 0 && row < spu_plane_height && to > from) {
    size_t at = static_cast<size_t>(row) * static_cast<size_t>(spu_plane_width) + static_cast<size_t>(from);
    size_t n = static_cast<size_t>(to - from);
    std::memset(spu_planes[3] + at, alpha, n);
    std::memset(spu_planes[0] + at, colour[0], n);
    std::memset(spu_planes[1] + at, colour[2], n);
    std::memset(spu_planes[2] + at, colour[1], n);
  }
  if (spu_contrast[value] > 0) {
    if (g_area.line < spu_top_line) spu_top_line = g_area.line;
    if (g_area.line > spu_bottom_line) spu_bottom_line = g_area.line;
  }
  // A run past the line's end is cut there; the rest is not drawn.
  if (ends_line) {
    g_area.line += 2;
    g_area.column = 0;
    if (g_area.line >= g_area.height) g_area.done = true;
  } else {
    g_area.column += length;
  }
}

namespace {

// One run-length code of the DVD subpicture format; 0 ends the line.
int32_t ReadRunCode(bool& end_of_line) {
  end_of_line = false;
  int32_t a = spu_get_nibble();
  if (a >= 4) return a;
  if (a >= 1) return a << 4 | spu_get_nibble();
  int32_t b = spu_get_nibble();
  if (b >= 4) return b << 4 | spu_get_nibble();
  if (b >= 1) {
    int32_t hi = spu_get_nibble();
    return b << 8 | hi << 4 | spu_get_nibble();
  }
  spu_get_nibble();
  spu_get_nibble();
  end_of_line = true;
  return 0;
}

// Decodes the runs of one field until the area is done or the data ends.
void DecodeField(int32_t offset, int32_t first_line, int32_t limit) {
  if (offset < 0 || offset >= spu_unit_size) return;
  ResetReader(offset);
  g_area.column = 0;
  g_area.line = first_line;
  g_area.done = g_area.width <= 0 || g_area.line >= g_area.height;
  while (!g_area.done && !g_overrun && spu_ptr < spu_unit + limit) {
    bool end_of_line;
    int32_t code = ReadRunCode(end_of_line);
    if (end_of_line) spu_next_line();
    else spu_draw_run(code);
  }
}

}  // namespace

void spu_parse_unit() {
  g_overrun = false;
  int32_t field_offset[2] = {0, 0};
  int32_t x1 = 0, x2 = -1, y1 = 0, y2 = -1;
  uint16_t contrast = 0, color = 0;

  ResetReader(spu_ctrl_offset);
  const double base = ps_cell_time_base() + ps_audio_pts * 0.001;
  spu_start_time = base + spu_get_word16() / 88.0;
  int32_t next = spu_get_word16();

  // Each command takes at least one byte and each sequence at least five, so
  // the unit's size bounds both loops; the cap guards a looping chain.
  for (int sequences = 0; sequences < SPU_UNIT_BYTES / 5 && !g_overrun; ++sequences) {
    for (;;) {
      uint8_t command = spu_get_byte();
      if (g_overrun || command == 0xFF) break;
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
    if (g_overrun) break;
    spu_end_time = base + spu_get_word16() / 88.0 + 0.3;
    // The last sequence links to itself: the same offset again ends the chain.
    int32_t following = spu_get_word16();
    if (g_overrun || following == next || spu_ptr >= UnitEnd()) break;
    next = following;
  }
  g_overrun = false;

  spu_set_colors(x1, y1, x2 - x1 + 1, y2 - y1 + 1, contrast, color);
  // Pixel data runs up to the control area. (Stopping four bytes short of it
  // would drop the last lines of a field whose final runs sit there.)
  const int32_t limit = spu_ctrl_offset;
  DecodeField(field_offset[0], 0, limit);
  g_overrun = false;
  DecodeField(field_offset[1], 1, limit);
  g_overrun = false;
  g_area.done = true;

  spu_top_line += y1;
  spu_bottom_line += y1;
  if (spu_top_line < 0) spu_top_line = 0;
  if (spu_bottom_line > spu_plane_height - 1) spu_bottom_line = spu_plane_height - 1;
}

void spu_gather_packet(const uint8_t* data, int32_t length) {
  if (length <= 0) return;
  if (spu_fill + length > SPU_UNIT_BYTES) {
    // More than any unit can hold: what was gathered cannot be a valid unit.
    spu_fill = 0;
    g_header_read = false;
    if (length > SPU_UNIT_BYTES) return;
  }
  std::memcpy(spu_unit + spu_fill, data, static_cast<size_t>(length));
  spu_fill += length;
  while (spu_fill >= 4) {
    if (!g_header_read) {
      spu_unit_size = spu_unit[0] << 8 | spu_unit[1];
      spu_ctrl_offset = spu_unit[2] << 8 | spu_unit[3];
      g_header_read = true;
      // A unit must hold its header and its first control sequence.
      if (spu_unit_size < 8 || spu_ctrl_offset < 4 || spu_ctrl_offset + 4 > spu_unit_size) {
        spu_fill = 0;
        g_header_read = false;
        return;
      }
    }
    if (spu_fill < spu_unit_size) return;
    spu_parse_unit();
    // The unit is multiplexed after the video of its first pictures: those
    // already stored (and not yet handed out) get it now; the store overlays
    // the pictures that follow.
    for (int32_t i = 0; i < store_queue_count && i < STORE_QUEUE_SLOTS; ++i) {
      _FRAME_INFO& picture = store_queue[i];
      if (picture.Y) store_overlay_subpicture(picture.Y, picture.Cb, picture.Cr, picture.PictureNumber);
    }
    int32_t rest = spu_fill - spu_unit_size;
    std::memmove(spu_unit, spu_unit + spu_unit_size, static_cast<size_t>(rest));
    spu_fill = rest;
    g_header_read = false;
  }
}

void spu_blend(uint8_t* y, uint8_t* cb, uint8_t* cr) {
  const int32_t H = spu_plane_height, W = spu_plane_width;
  if (!spu_planes[3] || !y || H <= 0 || W <= 0 || spu_top_line > spu_bottom_line) return;
  int32_t o = dec_sub_offset;
  if (spu_bottom_line + o >= H - 10) o = H - 10 - spu_bottom_line;
  if (spu_top_line + o <= 10) o = 10 - spu_top_line;

  const int32_t chroma_width = spu_chroma_format == 3 ? W : W / 2;
  for (int32_t r = spu_top_line; r <= spu_bottom_line; ++r) {
    const int32_t dest = r + o;
    if (dest < 0 || dest >= H || r < 0 || r >= H) continue;
    const size_t src_row = static_cast<size_t>(r) * static_cast<size_t>(W);
    const uint8_t* alpha = spu_planes[3] + src_row;
    uint8_t* luma = y + static_cast<size_t>(dest) * static_cast<size_t>(W);
    // Chroma row of the destination line, or none for this line.
    int32_t chroma_row = -1;
    if (spu_chroma_format == 1) {
      if (((r - spu_top_line) & 1) == 0) chroma_row = dest / 2;
    } else {
      chroma_row = dest;
    }
    for (int32_t c = 0; c < W; ++c) {
      const uint8_t a = alpha[c];
      if (a == 0) continue;
      const float weight = a / 255.0f;
      luma[c] = static_cast<uint8_t>(weight * spu_planes[0][src_row + c] + (1.0f - weight) * luma[c]);
      if (chroma_row < 0 || !cb || !cr) continue;
      int32_t chroma_col;
      if (spu_chroma_format == 3) chroma_col = c;
      else if ((c & 1) == 0) chroma_col = c / 2;
      else continue;
      size_t at = static_cast<size_t>(chroma_row) * static_cast<size_t>(chroma_width) + static_cast<size_t>(chroma_col);
      cb[at] = static_cast<uint8_t>(weight * spu_planes[1][src_row + c] + (1.0f - weight) * cb[at]);
      cr[at] = static_cast<uint8_t>(weight * spu_planes[2][src_row + c] + (1.0f - weight) * cr[at]);
    }
  }
}
