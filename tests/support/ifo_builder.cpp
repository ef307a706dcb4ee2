/*
 * Builds byte images of a DVD video title set IFO in memory. The image is a 2048-byte header
 * sector holding the identifier, attribute fields and the program chain table's sector, followed
 * by that table at the given sector. put16 and put32 write big-endian values and grow the buffer
 * as needed. build_pgc lays out one program chain with offsets relative to its own start, and
 * build_ifo stitches the chains into the table and reports where each one landed. simple_pgc
 * supplies a ready chain of back-to-back cells.
 */
#include "support/ifo_builder.h"

#include <cstring>

namespace sylvo_test {

// For example, 0x1234 written at offset 6 puts 0x12 at 6 and 0x34 at 7; writing past the end
// extends the buffer with zeros.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// One PGC with its tables right after its 0xEC-byte fixed part.
static std::vector<uint8_t> build_pgc(const IfoPgc& p) {
  std::vector<uint8_t> b(0xEC, 0);
  b[2] = static_cast<uint8_t>(p.program_map.size());
  b[3] = static_cast<uint8_t>(p.cells.size());
  for (int i = 0; i < 4; ++i) b[4 + i] = p.time[i];
  for (int i = 0; i < 8; ++i) put16(b, 0x0C + 2 * i, p.audio_control[i]);
  for (int i = 0; i < 32; ++i) put32(b, 0x1C + 4 * i, p.subpicture_control[i]);
  for (int i = 0; i < 16; ++i) put32(b, 0xA4 + 4 * i, p.palette[i]);
  // The table offsets at 0xE6, 0xE8 and 0xEA are relative to the PGC start and stay 0 when their
  // table is absent.
  if (!p.program_map.empty()) {
    put16(b, 0xE6, static_cast<uint16_t>(b.size()));
    b.insert(b.end(), p.program_map.begin(), p.program_map.end());
    // Pads the program map to an even length, so the cell tables after it start on an even offset.
    if (b.size() & 1) b.push_back(0);
  }
  if (!p.cells.empty()) {
    put16(b, 0xE8, static_cast<uint16_t>(b.size()));
    for (const IfoCell& c : p.cells) {
      const size_t at = b.size();
      // Each cell playback entry is 24 bytes: block mode in the top two bits of byte 0, playback
      // time at 4, first sector at 8 and last sector at 20.
      b.resize(at + 24, 0);
      b[at] = static_cast<uint8_t>(c.block_mode << 6);
      for (int i = 0; i < 4; ++i) b[at + 4 + i] = c.time[i];
      put32(b, at + 8, c.first);
      put32(b, at + 20, c.last);
    }
    put16(b, 0xEA, static_cast<uint16_t>(b.size()));
    // Cell position entries of 4 bytes each follow, in the same cell order.
    for (const IfoCell& c : p.cells) {
      const size_t at = b.size();
      b.resize(at + 4, 0);
      put16(b, at, c.vob_id);
      b[at + 3] = c.cell_id;
    }
  }
  return b;
}

std::vector<uint8_t> build_ifo(const IfoImage& image, IfoLayout* layout) {
  std::vector<uint8_t> file(2048, 0);
  std::memcpy(file.data(), "DVDVIDEO-VTS", 12);
  put32(file, 0xCC, image.table_sector);
  file[0x200] = image.video_attr;
  // A negative count means the vector's size is used; any other value is written as given, even
  // when it differs from the entries.
  put16(file, 0x202, static_cast<uint16_t>(image.audio_count >= 0 ? image.audio_count : int(image.audio.size())));
  for (size_t k = 0; k < image.audio.size() && k < 8; ++k) {
    const IfoAudioAttr& a = image.audio[k];
    file[0x204 + 8 * k] = static_cast<uint8_t>(a.mode << 5);
    // Channels are stored minus one in three bits, so 2 channels become 1.
    file[0x204 + 8 * k + 1] = static_cast<uint8_t>((a.channels - 1) & 7);
    file[0x204 + 8 * k + 2] = static_cast<uint8_t>(a.lang[0]);
    file[0x204 + 8 * k + 3] = static_cast<uint8_t>(a.lang[1]);
  }
  put16(file, 0x254,
        static_cast<uint16_t>(image.subpicture_count >= 0 ? image.subpicture_count : int(image.subpictures.size())));
  // At most 32 subpicture entries of 6 bytes each, with the language bytes at 2 and 3.
  for (size_t k = 0; k < image.subpictures.size() && k < 32; ++k) {
    file[0x256 + 6 * k + 2] = static_cast<uint8_t>(image.subpictures[k][0]);
    file[0x256 + 6 * k + 3] = static_cast<uint8_t>(image.subpictures[k][1]);
  }

  // Program chain table: header, search entries, PGCs.
  std::vector<uint8_t> table(8 + 8 * image.pgcs.size(), 0);
  put16(table, 0, static_cast<uint16_t>(image.pgcs.size()));
  std::vector<uint32_t> offsets;
  for (size_t n = 0; n < image.pgcs.size(); ++n) {
    const std::vector<uint8_t> pgc = build_pgc(image.pgcs[n]);
    // Offsets are relative to the table start; the first PGC follows the 8-byte header and all
    // 8-byte search entries, for example at 24 with two PGCs.
    offsets.push_back(static_cast<uint32_t>(table.size()));
    table[8 + 8 * n] = static_cast<uint8_t>(0x81 + n);  // entry PGC, title number
    put32(table, 8 + 8 * n + 4, offsets.back());
    table.insert(table.end(), pgc.begin(), pgc.end());
  }
  // Bytes 4-7 hold the offset of the table's last byte, which is its size minus one.
  put32(table, 4, static_cast<uint32_t>(table.size() - 1));

  const size_t table_at = size_t{image.table_sector} * 2048;
  if (file.size() < table_at) file.resize(table_at, 0);
  // The table is written only when a nonzero sector is given, and the file then ends padded to
  // whole 2048-byte sectors.
  if (image.table_sector != 0) {
    file.resize(table_at);
    file.insert(file.end(), table.begin(), table.end());
    file.resize((file.size() + 2047) / 2048 * 2048, 0);
  }
  if (layout) {
    // Layout offsets are absolute file positions: the table sector × 2048, plus each PGC's offset
    // within the table.
    layout->table = static_cast<uint32_t>(table_at);
    layout->pgc.clear();
    for (uint32_t o : offsets) layout->pgc.push_back(static_cast<uint32_t>(table_at + o));
  }
  return file;
}

IfoPgc simple_pgc(int cells) {
  IfoPgc p;
  // The playback time is BCD with the cell count as seconds, so 12 cells give 0x12, matching
  // twelve cells of one second each.
  p.time = {0x00, 0x00, static_cast<uint8_t>(((cells / 10) << 4) | (cells % 10)), 0xC0};
  p.audio_control[0] = 0x8000;
  p.program_map = {1};
  for (int c = 0; c < cells; ++c) {
    IfoCell cell;
    cell.time = {0, 0, 1, 0xC0};
    // Each cell spans 100 sectors, back to back: cell 0 covers 0-99 and cell 1 covers 100-199;
    // cell ids count from 1.
    cell.first = static_cast<uint32_t>(c * 100);
    cell.last = static_cast<uint32_t>(c * 100 + 99);
    cell.cell_id = static_cast<uint8_t>(c + 1);
    p.cells.push_back(cell);
  }
  return p;
}

}  // namespace sylvo_test
