#include "support/source_material.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "engine/source/ifo.h"
#include "engine/source/source_reader.h"
#include "host/hooks.h"
#include "support/testsupport.h"

namespace sylvo_test {

namespace {

constexpr std::size_t kSector = 2048;

void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

void put_start_code(Pack& pack, std::size_t at, std::uint8_t id) {
  pack[at] = 0;
  pack[at + 1] = 0;
  pack[at + 2] = 1;
  pack[at + 3] = id;
}

void put_length(Pack& pack, std::size_t at, std::size_t length) {
  pack[at] = static_cast<std::uint8_t>(length >> 8);
  pack[at + 1] = static_cast<std::uint8_t>(length);
}

// PTS field with the '0010' prefix and marker bits (ISO/IEC 13818-1).
void put_pts(std::uint8_t* p, int64_t pts) {
  p[0] = static_cast<std::uint8_t>(0x21 | ((pts >> 29) & 0x0E));
  p[1] = static_cast<std::uint8_t>(pts >> 22);
  p[2] = static_cast<std::uint8_t>(0x01 | ((pts >> 14) & 0xFE));
  p[3] = static_cast<std::uint8_t>(pts >> 7);
  p[4] = static_cast<std::uint8_t>(0x01 | ((pts << 1) & 0xFE));
}

bool is_nav_pack(const std::uint8_t* s) {
  static const std::uint8_t pack[4] = {0, 0, 1, 0xBA}, sys[4] = {0, 0, 1, 0xBB}, pes[4] = {0, 0, 1, 0xBF};
  return std::memcmp(s, pack, 4) == 0 && std::memcmp(s + 14, sys, 4) == 0 && std::memcmp(s + 38, pes, 4) == 0 &&
         std::memcmp(s + 1024, pes, 4) == 0 && s[1030] == 1;
}

BoxRecorder* g_recorder = nullptr;

int record_box(void*, const char* text, const char*, unsigned) {
  if (g_recorder) g_recorder->texts.emplace_back(text ? text : "");
  return IDOK;
}

}  // namespace

void put_pack_header(Pack& pack) {
  static const std::uint8_t header[14] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04,
                                          0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
  std::memcpy(pack.data(), header, sizeof header);
}

Pack nav_pack(std::uint16_t vob_id, std::uint8_t cell_id, std::uint32_t stamp) {
  Pack pack(kSector, 0);
  put_pack_header(pack);
  // System header with four stream entries.
  static const std::uint8_t system[24] = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x12, 0x80, 0xC4, 0xE1, 0x04, 0xE1, 0xFF,
                                          0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20, 0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02};
  std::memcpy(pack.data() + 14, system, sizeof system);
  put_start_code(pack, 38, 0xBF);  // PCI
  put_length(pack, 42, 980);
  pack[44] = 0x00;
  put32(pack.data() + 45, stamp);
  put_start_code(pack, 1024, 0xBF);  // DSI
  put_length(pack, 1028, 1018);
  pack[1030] = 0x01;
  pack[1030 + 25] = static_cast<std::uint8_t>(vob_id >> 8);
  pack[1030 + 26] = static_cast<std::uint8_t>(vob_id);
  pack[1030 + 28] = cell_id;
  return pack;
}

Pack video_pack(std::uint32_t stamp, int64_t pts) {
  Pack pack(kSector, 0);
  put_pack_header(pack);
  put_start_code(pack, 14, 0xE0);
  put_length(pack, 18, kSector - 20);
  pack[20] = 0x81;
  pack[21] = pts >= 0 ? 0x80 : 0x00;
  pack[22] = pts >= 0 ? 5 : 0;
  std::size_t at = 23;
  if (pts >= 0) {
    put_pts(pack.data() + at, pts);
    at += 5;
  }
  put32(pack.data() + at, stamp);
  for (std::size_t i = at + 4; i < kSector; ++i) pack[i] = static_cast<std::uint8_t>(i * 7 + stamp);
  return pack;
}

Pack private1_pack(std::uint8_t substream, std::uint32_t header_length, int64_t pts) {
  Pack pack(kSector, 0);
  put_pack_header(pack);
  put_start_code(pack, 14, 0xBD);
  put_length(pack, 18, kSector - 20);
  pack[20] = 0x81;
  pack[21] = pts >= 0 ? 0x80 : 0x00;
  pack[22] = static_cast<std::uint8_t>(header_length);
  std::memset(pack.data() + 23, 0xFF, header_length);
  if (pts >= 0 && header_length >= 5) put_pts(pack.data() + 23, pts);
  pack[23 + header_length] = substream;
  for (std::size_t i = 24 + header_length; i < kSector; ++i) pack[i] = static_cast<std::uint8_t>(i);
  return pack;
}

std::uint32_t pack_stamp(const std::uint8_t* pack) {
  auto get32 = [](const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  };
  if (is_nav_pack(pack)) return get32(pack + 45);
  if (get32(pack + 14) == 0x000001E0) return get32(pack + 23 + pack[22]);
  return 0xFFFFFFFFu;
}

bool write_packs(const std::string& path, const std::vector<Pack>& packs) {
  std::vector<std::uint8_t> bytes;
  for (const Pack& p : packs) bytes.insert(bytes.end(), p.begin(), p.end());
  return write_file(path, bytes.data(), bytes.size());
}

std::vector<std::string> vob_files(const std::string& video_ts, int vts) {
  std::vector<std::string> files;
  for (int part = 1; part <= 9; ++part) {
    char name[32];
    std::snprintf(name, sizeof name, "/VTS_%02d_%d.VOB", vts, part);
    std::string path = video_ts + name;
    if (!std::filesystem::exists(path)) break;
    files.push_back(path);
  }
  return files;
}

std::vector<std::uint8_t> read_whole_file(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    long size = std::ftell(f);
    if (size > 0 && std::fseek(f, 0, SEEK_SET) == 0) {
      bytes.resize(static_cast<std::size_t>(size));
      bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    }
  }
  std::fclose(f);
  return bytes;
}

std::vector<std::uint8_t> concat_files(const std::vector<std::string>& files) {
  std::vector<std::uint8_t> all;
  for (const std::string& f : files) {
    std::vector<std::uint8_t> bytes = read_whole_file(f);
    // Each file contributes its whole sectors.
    bytes.resize(bytes.size() / kSector * kSector);
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  return all;
}

std::vector<std::uint8_t> oracle_title_bytes(const std::vector<std::uint8_t>& sectors, const _CELL_INFO* cells,
                                             int cell_count, int from_cell, int64_t from_sector) {
  const int64_t count = static_cast<int64_t>(sectors.size() / kSector);
  std::vector<int32_t> vob(count, -1), cell(count, -1);
  int32_t cur_vob = -1, cur_cell = -1;
  for (int64_t s = 0; s < count; ++s) {
    const std::uint8_t* p = sectors.data() + s * kSector;
    if (is_nav_pack(p)) {
      cur_vob = (p[1030 + 25] << 8) | p[1030 + 26];
      cur_cell = p[1030 + 28];
    }
    vob[s] = cur_vob;
    cell[s] = cur_cell;
  }
  auto cleared = [](const _CELL_INFO& c) { return c.VobId == 0 && c.CellId == 0; };
  auto belongs = [&](int64_t s) {
    if (vob[s] < 0) return true;
    for (int i = 0; i < cell_count; ++i) {
      const _CELL_INFO& c = cells[i];
      if (cleared(c)) continue;
      bool vob_ok = c.VobId == vob[s] || c.VobId == 0xFFFF;
      bool cell_ok = c.CellId == cell[s] || (c.CellId == 255 && c.VobId == vob[s]);
      if (vob_ok && cell_ok) return true;
    }
    return false;
  };
  std::vector<std::uint8_t> out;
  for (int i = from_cell; i < cell_count; ++i) {
    const _CELL_INFO& c = cells[i];
    if (cleared(c)) continue;
    int64_t first = (i == from_cell && from_sector >= 0) ? from_sector : c.FirstSector;
    for (int64_t s = first; s <= c.LastSector && s < count; ++s) {
      if (s < 0 || !belongs(s)) continue;
      out.insert(out.end(), sectors.begin() + s * kSector, sectors.begin() + (s + 1) * kSector);
    }
  }
  return out;
}

std::vector<std::uint8_t> read_all(int block, int* errors) {
  std::vector<std::uint8_t> out(std::size_t{4} << 20);
  std::size_t used = 0;
  for (;;) {
    if (out.size() - used < static_cast<std::size_t>(block)) out.resize(out.size() * 2);
    int32_t got = src_read(out.data() + used, block);
    if (got < 0 && errors) ++*errors;
    if (got <= 0) break;
    used += static_cast<std::size_t>(got);
  }
  out.resize(used);
  return out;
}

BoxRecorder::BoxRecorder() {
  g_recorder = this;
  LastEngineError[0] = 0;
  MessageBoxHook = record_box;
}

BoxRecorder::~BoxRecorder() {
  MessageBoxHook = nullptr;
  LastEngineError[0] = 0;
  g_recorder = nullptr;
}

}  // namespace sylvo_test
