// Builds DVD-Video title set information files (VTS_xx_0.IFO) byte by byte
// for the IFO reader's tests: a 2048-byte header with the stream attributes,
// then the program chain information table with its PGCs, each with a
// program map, a cell playback table and a cell position table.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sylvo_test {

struct IfoAudioAttr {
  uint8_t mode = 0;      // coding mode (0 AC-3, 2 MPEG-1, 3 MPEG-2x, 4 LPCM, 6 DTS)
  uint8_t channels = 2;  // 1..8
  char lang[2] = {'e', 'n'};
};

struct IfoCell {
  uint8_t block_mode = 0;                      // bits 7-6 of the playback entry's byte 0
  std::array<uint8_t, 4> time = {0, 0, 1, 0};  // BCD h, m, s, frame byte
  uint32_t first = 0;
  uint32_t last = 0;
  uint16_t vob_id = 1;
  uint8_t cell_id = 1;
};

struct IfoPgc {
  std::array<uint8_t, 4> time = {0, 0, 0, 0};        // BCD h, m, s, frame byte
  std::array<uint16_t, 8> audio_control = {};        // 0x8000 | number << 8 enables
  std::array<uint32_t, 32> subpicture_control = {};  // 0x80000000 | 4:3 << 24 | wide << 16 | letterbox << 8 | pan-scan
  std::array<uint32_t, 16> palette = {};             // 0x00YYCrCb
  std::vector<uint8_t> program_map;                  // entry cell per program, from 1
  std::vector<IfoCell> cells;
};

struct IfoImage {
  uint8_t video_attr = 0x03;  // header byte 0x200
  std::vector<IfoAudioAttr> audio;
  int audio_count = -1;                          // stored count; -1 = audio.size()
  std::vector<std::array<char, 2>> subpictures;  // language per subpicture stream
  int subpicture_count = -1;                     // stored count; -1 = subpictures.size()
  std::vector<IfoPgc> pgcs;
  uint32_t table_sector = 1;  // sector of the program chain table
};

// Where the builder put things (byte offsets inside the file).
struct IfoLayout {
  uint32_t table = 0;         // program chain table
  std::vector<uint32_t> pgc;  // each PGC
};

// The file's bytes; the table is padded to whole sectors.
std::vector<uint8_t> build_ifo(const IfoImage& image, IfoLayout* layout = nullptr);

// Byte patching helpers for damaged files.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v);
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v);

// A PGC of n plain cells of 1 s each, one program, audio stream 0 enabled.
IfoPgc simple_pgc(int cells);

}  // namespace sylvo_test
