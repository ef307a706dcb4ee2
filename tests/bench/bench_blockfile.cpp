// Sequential block-file throughput: a 1 GB ':' list of eight 128 MB files read
// in 2048-byte packs through blk_get_bytes, as the stripper reads a title set.
// The files are written once beside the program (real data, not sparse) and
// kept; the first pass may come from disk, the second is served from the page
// cache and is the figure to compare.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/source/blockfile.h"

namespace {

constexpr int kFiles = 8;
constexpr int64_t kFileSize = 128LL << 20;

bool make_file(const std::string& path, int index) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec) && std::filesystem::file_size(path, ec) == static_cast<uintmax_t>(kFileSize))
    return true;
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return false;
  std::vector<uint8_t> block(1 << 20);
  for (int64_t done = 0; done < kFileSize; done += static_cast<int64_t>(block.size())) {
    for (size_t i = 0; i < block.size(); i += 2048) {
      block[i] = 0x00;
      block[i + 1] = 0x00;
      block[i + 2] = 0x01;
      block[i + 3] = 0xBA;  // a pack start code in every sector
      block[i + 4] = static_cast<uint8_t>(index);
      block[i + 5] = static_cast<uint8_t>((done + static_cast<int64_t>(i)) >> 11);
    }
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
      ::close(fd);
      return false;
    }
  }
  return ::close(fd) == 0;
}

// One pass over the list; returns MB/s, or -1 on failure.
double pass(const std::string& list, uint64_t* checksum, int64_t* bytes) {
  auto start = std::chrono::steady_clock::now();
  _BLOCK_FILE* f = blk_open(list.c_str(), 0, 0);
  if (f == nullptr) return -1;
  *bytes = 0;
  for (;;) {
    uint8_t* p = nullptr;
    uint32_t count = 0;
    int32_t status = blk_get_bytes(&p, 2048, &count, f);
    if (count >= 6) *checksum += p[3] + p[5];
    *bytes += count;
    if (status != 0 || count == 0) break;
  }
  blk_close(f);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(*bytes) / (1 << 20) / seconds;
}

}  // namespace

int main() {
  // Beside the program, in the build tree.
  const char* base = std::getenv("SYLVO_BENCH_DIR");
  std::string dir =
      base ? std::string(base)
           : (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bench_blockfile_files").string();
  std::filesystem::create_directories(dir);
  std::string list = ":";
  for (int i = 0; i < kFiles; ++i) {
    std::string path = dir + "/VTS_01_" + std::to_string(i + 1) + ".VOB";
    if (!make_file(path, i)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    list += path;
    list.push_back('\0');
  }
  list.push_back('\0');

  uint64_t checksum = 0;
  int64_t bytes = 0;
  double first = pass(list, &checksum, &bytes);
  double warm = pass(list, &checksum, &bytes);
  if (first < 0 || warm < 0 || bytes != kFiles * kFileSize) {
    std::fprintf(stderr, "read failed (%lld bytes)\n", static_cast<long long>(bytes));
    return 1;
  }
  std::printf("block file list: %d files, %lld MB, 2048-byte packs\n", kFiles, static_cast<long long>(bytes >> 20));
  std::printf("first pass: %.0f MB/s\n", first);
  std::printf("warm pass (page cache): %.0f MB/s\n", warm);
  std::printf("checksum %llu\n", static_cast<unsigned long long>(checksum));
  return 0;
}
