// Source reader throughput from the page cache: a 128 MB title set of
// navigation and video packs read through src_read in 4096-byte blocks, as the
// demultiplexer does, in streaming (10 MB refills), preview (16-sector
// refills) and raw (plain-file) regimes.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/source/ifo.h"
#include "engine/source/source_reader.h"
#include "support/source_material.h"
#include "support/testsupport.h"

using namespace sylvo_test;

namespace {

// 65536 sectors of 2048 bytes is 128 MB, which main prints as kSectors / 512 = 128.
constexpr int kSectors = 65536;     // 128 MB
// 65536 / 1024 gives 64 cells.
constexpr int kCellSectors = 1024;  // 64 cells
constexpr int kVobuSectors = 16;    // a navigation pack and 15 video packs

// Reuses the cached file only when its size is exactly kSectors * 2048 bytes. Any other size
// rewrites the whole file.
std::string MakeMaterial() {
  const std::string dir = std::string(SYLVO_BINARY_DIR) + "/cache/source";
  const std::string path = dir + "/bench_VTS_01_1.VOB";
  if (std::filesystem::exists(path) && std::filesystem::file_size(path) == size_t(kSectors) * 2048) return path;
  std::filesystem::create_directories(dir);
  std::vector<Pack> packs;
  packs.reserve(kSectors);
  for (int s = 0; s < kSectors; ++s) {
    // Cells are numbered from 1: sectors 0..1023 get cell 1, and sectors 64512..65535 get cell 64.
    const uint8_t cell = static_cast<uint8_t>(s / kCellSectors + 1);
    // Every 16th sector is a navigation pack. Of the other sectors, those with s % 4 == 1 carry a
    // value of s * 3003, and the rest pass -1.
    if (s % kVobuSectors == 0) packs.push_back(nav_pack(1, cell, uint32_t(s)));
    else packs.push_back(video_pack(uint32_t(s), s % 4 == 1 ? int64_t(s) * 3003 : -1));
  }
  if (!write_packs(path, packs)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  return path;
}

// Reads the whole title `passes` times; MB/s of the best pass.
double Measure(const std::string& path, int32_t title, int32_t streaming, int passes, size_t* bytes_out) {
  double best = 0;
  const char* names[] = {path.c_str()};
  std::vector<uint8_t> block(4096);
  for (int pass = 0; pass < passes; ++pass) {
    if (!src_open(1, names, 1, 0, 0, title, 10, 0, 0)) {
      std::fprintf(stderr, "cannot open %s\n", path.c_str());
      std::exit(1);
    }
    src_set_streaming(streaming);
    size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      int32_t got = src_read(block.data(), 4096);
      if (got <= 0) break;
      bytes += size_t(got);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    src_close();
    *bytes_out = bytes;
    const double rate = bytes / 1048576.0 / seconds;
    if (rate > best) best = rate;
  }
  return best;
}

}  // namespace

int main() {
  const std::string path = MakeMaterial();
  std::vector<_CELL_INFO> cells;
  // The cells tile the file without gaps: cell index c spans c * 1024 to c * 1024 + 1023, so c = 1
  // covers sectors 1024..2047.
  for (int c = 0; c < kSectors / kCellSectors; ++c) {
    _CELL_INFO cell{};
    cell.FirstSector = c * kCellSectors;
    cell.LastSector = (c + 1) * kCellSectors - 1;
    cell.VobId = 1;
    cell.CellId = static_cast<uint8_t>(c + 1);
    cell.Angle = 0x11;
    cells.push_back(cell);
  }
  // The two titles share one cell list and differ only in SourceKind (0 and 1). The runs select
  // title 0 or 1, or -1 for none.
  _TITLE_INFO titles[2] = {};
  titles[0].CellCount = static_cast<int32_t>(cells.size());
  titles[0].Cells = cells.data();
  titles[0].SourceKind = 0;
  titles[1] = titles[0];
  titles[1].SourceKind = 1;
  // src_titles is global state read by src_open. It points at the local arrays, so it is cleared
  // before they go out of scope.
  src_titles = {2, titles};

  struct Run {
    const char* name;
    int32_t title;
    int32_t streaming;
  };
  const Run runs[] = {
      {"streaming, stripped (IFO title)", 0, 1},
      {"preview, stripped (IFO title)", 0, 0},
      {"streaming, raw (plain-file title)", 1, 1},
      {"streaming, raw (no title)", -1, 1},
  };
  std::printf("source reader: %d MB title, src_read blocks of 4096 bytes, page cache\n", kSectors / 512);
  for (const Run& run : runs) {
    size_t bytes = 0;
    // This pass only warms the page cache; its rate is discarded and the following five passes
    // give the figure.
    Measure(path, run.title, run.streaming, 1, &bytes);  // warms the page cache
    const double rate = Measure(path, run.title, run.streaming, 5, &bytes);
    std::printf("  %-36s %8.0f MB/s  (%zu bytes)\n", run.name, rate, bytes);
  }
  src_titles = {0, nullptr};
  return 0;
}
