// Arbitrary program-stream sectors through the stripper and the source
// reader. The input describes a title (cells, angle, regime, a seek) and a
// run of sectors, each a pack template (navigation, video, private stream 1,
// MPEG audio or blank) with byte patches on top, so that mutations reach
// every field of the pack, system header and PES syntax while most packs
// still parse. With bit 7 of the cell count byte set the sectors are the
// input's remaining bytes as they stand (seeds cut from real title sets).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/source/ifo.h"
#include "engine/source/source_reader.h"
#include "host/hooks.h"

namespace {

constexpr size_t kSector = 2048;
constexpr size_t kMaxSectors = 96;

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  bool done() const { return at >= size; }
};

void start_code(uint8_t* p, uint8_t id) {
  p[0] = 0;
  p[1] = 0;
  p[2] = 1;
  p[3] = id;
}

void pack_header(uint8_t* p) {
  static const uint8_t header[14] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04,
                                     0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
  std::memcpy(p, header, sizeof header);
}

void make_nav(uint8_t* p, uint16_t vob, uint8_t cell) {
  pack_header(p);
  static const uint8_t system[24] = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x12, 0x80, 0xC4, 0xE1, 0x04, 0xE1, 0xFF,
                                     0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20, 0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02};
  std::memcpy(p + 14, system, sizeof system);
  start_code(p + 38, 0xBF);
  p[42] = 980 >> 8;
  p[43] = 980 & 0xFF;
  start_code(p + 1024, 0xBF);
  p[1028] = 1018 >> 8;
  p[1029] = 1018 & 0xFF;
  p[1030] = 1;
  p[1055] = static_cast<uint8_t>(vob >> 8);
  p[1056] = static_cast<uint8_t>(vob);
  p[1058] = cell;
}

void make_pes(uint8_t* p, uint8_t id, uint8_t header_length, bool pts, uint8_t substream) {
  pack_header(p);
  start_code(p + 14, id);
  const size_t length = kSector - 20;
  p[18] = static_cast<uint8_t>(length >> 8);
  p[19] = static_cast<uint8_t>(length);
  p[20] = 0x81;
  p[21] = pts ? 0x80 : 0;
  p[22] = header_length;
  if (pts) {
    const uint8_t stamp[5] = {0x21, 0x00, 0x05, 0xBF, 0x21};
    std::memcpy(p + 23, stamp, 5);
  }
  if (23u + header_length < kSector) p[23 + header_length] = substream;
  // A sequence header at the video payload start now and then.
  if (id == 0xE0 && 23u + header_length + 12 < kSector) {
    static const uint8_t sequence[8] = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x01, 0xE0, 0x24};
    std::memcpy(p + 23 + header_length, sequence, sizeof sequence);
  }
}

int quiet_box(void*, const char*, const char*, unsigned) { return IDOK; }

std::string scratch_path(int part) {
  static const std::string base = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/fuzz_strip_" + std::to_string(getpid());
  }();
  return base + "_" + std::to_string(part) + ".vob";
}

bool write_bytes(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// Reads until the end, on past the gaps that streaming leaves where it
// skips damage (src_read gives -1 once at each), within bounds that catch a
// reader delivering the same data, or the same gap, forever.
size_t read_through(size_t bound) {
  uint8_t block[4096];
  size_t total = 0, gaps = 0;
  for (;;) {
    int32_t got = src_read(block, sizeof block);
    if (got < 0) {
      // Each gap skips at least one sector.
      if (++gaps > bound / kSector) std::abort();
      continue;
    }
    if (got == 0) break;
    total += static_cast<size_t>(got);
    if (total > bound) std::abort();
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MessageBoxHook = quiet_box;
  Input in{data, size};
  const uint8_t flags = in.byte();
  const bool streaming = flags & 1;
  const bool untitled = flags & 2;
  const int32_t kind = (flags & 4) ? 1 : 0;
  const int32_t angle = (flags >> 3) & 7;
  const bool seek = flags & 0x40;
  const bool two_files = flags & 0x80;

  const uint8_t cell_byte = in.byte();
  const bool raw = cell_byte & 0x80;
  std::vector<_CELL_INFO> cells(cell_byte & 7);
  for (_CELL_INFO& c : cells) {
    c = _CELL_INFO{};
    c.FirstSector = in.byte() % kMaxSectors;
    c.LastSector = in.byte() % kMaxSectors;
    uint8_t vob = in.byte();
    c.VobId = vob == 0xFF ? 0xFFFF : vob;
    c.CellId = in.byte();
    c.Angle = in.byte();
    c.Duration = 1.0;
  }
  const int32_t seek_to = in.byte() % (kMaxSectors + 4);

  std::vector<uint8_t> sectors;
  if (raw) {
    const size_t n = std::min((in.size - in.at) / kSector, kMaxSectors) * kSector;
    sectors.assign(in.data + in.at, in.data + in.at + n);
    in.at = in.size;
  }
  while (!in.done() && sectors.size() / kSector < kMaxSectors) {
    sectors.resize(sectors.size() + kSector, 0);
    uint8_t* p = sectors.data() + sectors.size() - kSector;
    const uint8_t type = in.byte();
    switch (type & 3) {
      case 0: make_nav(p, in.byte(), in.byte()); break;
      case 1: make_pes(p, static_cast<uint8_t>(0xE0 | ((type >> 2) & 1)), (type >> 3) & 15, type & 0x80, 0); break;
      case 2: make_pes(p, 0xBD, (type >> 3) & 15, type & 0x80, in.byte()); break;
      default:
        if (type & 4) make_pes(p, static_cast<uint8_t>(0xC0 | ((type >> 3) & 1)), (type >> 4) & 7, type & 0x80, 0xFF);
        break;
    }
    for (int patches = in.byte() & 15; patches > 0; --patches) {
      uint32_t offset = ((uint32_t{in.byte()} << 8) | in.byte()) % kSector;
      p[offset] = in.byte();
    }
  }
  if (sectors.empty()) return 0;

  // One file, or the sectors split over two files of a list.
  const size_t count = sectors.size() / kSector;
  const size_t split = two_files && count > 1 ? count / 2 : count;
  std::vector<std::string> files = {scratch_path(0)};
  if (!write_bytes(files[0], sectors.data(), split * kSector)) return 0;
  if (split < count) {
    files.push_back(scratch_path(1));
    if (!write_bytes(files[1], sectors.data() + split * kSector, (count - split) * kSector)) return 0;
  }
  const char* names[2] = {files[0].c_str(), files.size() > 1 ? files[1].c_str() : nullptr};

  _TITLE_INFO title{};
  title.CellCount = static_cast<int32_t>(cells.size());
  title.Cells = cells.empty() ? nullptr : cells.data();
  title.SourceKind = kind;
  const _TITLE_LIST saved = src_titles;
  src_titles = {1, &title};

  // Every cell is read at most once from its start and once after the seek,
  // each at most its range, plus a stripped stream's packs before the first
  // navigation pack.
  const size_t bound = (2 * cells.size() * kMaxSectors + 2 * count + 4) * kSector;
  if (src_open(static_cast<int32_t>(files.size()), names, 1, 0, angle, untitled ? -1 : 0, 1, 0, 0)) {
    src_set_streaming(streaming);
    size_t total = read_through(bound);
    if (seek) {
      src_set_streaming(0);
      src_seek(seek_to);
      src_set_streaming(streaming);
      total += read_through(bound);
    }
    if (total > bound) std::abort();
  }
  src_close();
  src_reset_state();  // closes a second time: harmless
  src_titles = saved;
  for (const std::string& f : files) unlink(f.c_str());
  MessageBoxHook = nullptr;
  LastEngineError[0] = 0;
  return 0;
}
