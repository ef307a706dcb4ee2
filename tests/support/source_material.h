// Test material for the DVD source: synthetic 2048-byte program-stream packs
// (navigation packs with chosen VOB and cell ids, video and private-stream
// packs carrying a stamp), and an oracle that walks a title set's VOB sectors
// by their navigation packs to say which bytes a title holds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct _CELL_INFO;

namespace sylvo_test {

using Pack = std::vector<std::uint8_t>;

// MPEG-2 pack header (14 bytes, no stuffing).
void put_pack_header(Pack& pack);
// A DVD navigation pack: pack header, system header, PCI and DSI packets; the
// DSI names (vob_id, cell_id). The stamp is written into the PCI payload.
Pack nav_pack(std::uint16_t vob_id, std::uint8_t cell_id, std::uint32_t stamp);
// A video pack: pack header and one 0xE0 PES packet filling the pack, whose
// payload starts with the stamp (4 bytes big-endian). With pts >= 0 the PES
// header carries that PTS (90 kHz).
Pack video_pack(std::uint32_t stamp, int64_t pts = -1);
// A private stream 1 pack: one 0xBD packet with `header_length` bytes of
// header data (a PTS first when pts >= 0), then the substream id.
Pack private1_pack(std::uint8_t substream, std::uint32_t header_length, int64_t pts = -1);
// The 4-byte stamp of a pack made above (0xFFFFFFFF when it has none).
std::uint32_t pack_stamp(const std::uint8_t* pack);

// Writes packs one after another.
bool write_packs(const std::string& path, const std::vector<Pack>& packs);

// The VOB files of title set `vts` in a VIDEO_TS folder (VTS_nn_1.VOB ...).
std::vector<std::string> vob_files(const std::string& video_ts, int vts);
// A whole file (empty when it cannot be read).
std::vector<std::uint8_t> read_whole_file(const std::string& path);
// The files one after another, each its whole sectors.
std::vector<std::uint8_t> concat_files(const std::vector<std::string>& files);

// The bytes a title holds, from the sectors alone: every sector carries the
// (VOB id, cell id) of the latest navigation pack before it (or none before
// the first); the title's cells are taken in order, each the sectors of its
// range that belong to some cell of the title (cell id 255 matches every cell
// of its VOB, VOB id 0xFFFF every VOB; cells with VOB id 0 and cell id 0 are
// dropped). Starts at `from_sector` in cell `from_cell` when given.
std::vector<std::uint8_t> oracle_title_bytes(const std::vector<std::uint8_t>& sectors, const _CELL_INFO* cells,
                                             int cell_count, int from_cell = 0, int64_t from_sector = -1);

// Everything src_read delivers in blocks of `block` bytes until it returns
// 0 (or -1, counted in *errors when given).
std::vector<std::uint8_t> read_all(int block = 4096, int* errors = nullptr);

// Records the message boxes the engine shows while alive.
struct BoxRecorder {
  BoxRecorder();
  ~BoxRecorder();
  std::vector<std::string> texts;
};

}  // namespace sylvo_test
