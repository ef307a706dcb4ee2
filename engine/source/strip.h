// Program-stream stripper: walks a DVD program stream pack by pack, follows
// the navigation packs' data search information (VOB id, cell id) and hands
// the 2048-byte packs of the title's cells, unchanged and whole, to the source
// reader's output sink (`src_write_output`). On the way it counts packets and
// bytes per stream, notes each stream's first time stamp and the first video
// sequence header, and writes log lines through `EngineStatusNote`.
//
// Two layers: the pack stream (the block file seen as 2048-byte packs with a
// byte reader that crosses pack boundaries) and the stripper, which parses one
// syntactic unit (pack header, system header, PES packet) per `strip_step`.
//
// State: a stripper is one `_STRIP_STATE` (its settings and its two
// statistics tables). The engine's one instance belongs to the source reader
// (source_reader.h) and is touched only by the thread that reads the source;
// `strip_reset_state` gives it its defaults, `strip_open` resets the
// statistics. The module itself keeps no other state but the log helpers'
// text buffers.
#pragma once
#include <cstdint>

struct _BLOCK_FILE;
struct _CELL_INFO;

// ---------------------------------------------------------------------------
// Pack stream

constexpr uint32_t STRIP_PACK_SIZE = 2048;

// Pack stream states.
enum : uint8_t {
  PACK_STATE_OK = 0,
  PACK_STATE_END = 1,
  PACK_STATE_REFUSED = 2,
  PACK_STATE_READ_ERROR = 3,
};

// The block file seen as a sequence of 2048-byte packs.
struct _PACK_STREAM {
  _BLOCK_FILE* File;     // the block file read; owned
  uint8_t* Pack;         // the current pack, inside the block file's chunk (no copy)
  uint32_t Pos;          // read position within the pack
  uint32_t Len;          // valid bytes of the pack (2048; less only at the end of the data)
  uint32_t PackSize;     // 2048
  uint32_t PackCount;    // packs loaded since open; the current pack's number in log lines
  uint8_t SystemHeader;  // the current pack carried a system header
  uint8_t Keep;          // the current pack is to be written to the sink
  uint8_t State;         // PACK_STATE_*
  int64_t Sector;        // sector address of the current pack in the source (-1 before the first)
};

// Opens the source text (one file or a ':' list) and loads its first pack,
// which is then pack number 0. Null for a null or empty text or when the
// block file cannot be opened.
_PACK_STREAM* blk_stream_open(const char* source);
// Flushes a kept current pack, then loads the next one (nothing once the
// state is not 0). Clears `SystemHeader` and `Pos`.
void blk_stream_next(_PACK_STREAM* stream);
// Hands the current pack to the sink and counts it as a pack of the source
// reader's current cell; false when the sink took fewer bytes than the pack
// holds.
bool blk_stream_flush(_PACK_STREAM* stream);
// Flushes a kept current pack, closes the block file and frees the record.
// Accepts null.
void blk_stream_close(_PACK_STREAM* stream);
// n <= 4: the next n bytes big-endian, continuing into the next pack. n > 4:
// skips n bytes (loading packs while the state is 0) and returns 0.
uint32_t blk_stream_read(uint32_t n, _PACK_STREAM* stream);
// Byte at Pos + offset of the current pack; 0 outside the pack.
uint8_t blk_stream_peek(int32_t offset, const _PACK_STREAM* stream);
// n bytes big-endian at Pos + offset; 0 unless they lie wholly in the pack.
uint32_t blk_stream_peek_value(int32_t offset, uint32_t n, const _PACK_STREAM* stream);
// Writes one byte at Pos + offset; false outside the pack.
bool blk_stream_poke(int32_t offset, uint8_t value, _PACK_STREAM* stream);

// ---------------------------------------------------------------------------
// Statistics per stream

struct _STRIP_SETTINGS;

// Packet callback: payload pointer, the stripper's current-packet fields, user
// value. False ends the step with status 2.
using StripPacketCallback = bool (*)(const uint8_t* payload, _STRIP_SETTINGS* settings, uint32_t user_value);

// One entry of the stream table (indexed by stream id) or the substream
// table (indexed by the substream id of private stream 1, 0xBD).
struct _STREAM_STAT {
  StripPacketCallback Callback;  // called for each packet of a kept pack, or null
  uint32_t UserValue;            // passed to Callback
  uint32_t Packets;              // packets seen
  uint32_t Bytes;                // payload bytes seen
  double FirstPts;               // first PTS in milliseconds; 0 = not yet seen
  uint8_t OutId;                 // id written back over the packet's (sub)stream id byte
  uint8_t Keep;                  // packets of this stream mark their pack for output
  uint8_t Logged;                // the stream's log line was written
};

constexpr int32_t STRIP_STREAM_TABLE_SIZE = 256;

// ---------------------------------------------------------------------------
// Stripper

// Options bits.
enum : uint16_t {
  STRIP_OPTION_LOG = 0x2,           // write log lines
  STRIP_OPTION_WAIT_FOR_NAV = 0x8,  // drop packs until the first matching navigation pack
  STRIP_OPTION_COPY_PACKS = 0x10,   // (clear: packs are read in place from the chunk)
};

// Stripper settings and state (one instance, owned by the source reader).
struct _STRIP_SETTINGS {
  const char* Source;         // one file name or a ':' list
  int32_t MarkKept;           // 1: packets of kept cells mark their pack for output
  int32_t ForceFrameRate;     // -1 keep; else frame_rate_code written into sequence headers
  int32_t ForceAspect;        // -1 keep; else aspect_ratio_information written into sequence headers
  uint16_t Options;           // STRIP_OPTION_* (default 7)
  _PACK_STREAM* Stream;       // open pack stream, null when closed
  int32_t StreamId;           // stream id of the current packet
  int32_t SubstreamId;        // substream id of the current packet (0 outside 0xBD)
  int32_t CurrentVobId;       // VOB id of the latest navigation pack; -1 after open
  int32_t CurrentCellId;      // cell id of the latest navigation pack; -1 after open
  uint32_t PacketLba;         // pack number of the current packet
  uint32_t PayloadOffset;     // payload offset of the current packet in its pack
  uint32_t PayloadLength;     // payload length of the current packet
  _STREAM_STAT* CurrentStat;  // statistics entry of the current packet
  int32_t FrameRateBits;      // ForceFrameRate & 7, or -1
  int32_t AspectBits;         // (ForceAspect & 3) << 4, or -1
  uint32_t Packs;             // pack headers seen
  uint32_t SystemHeaders;     // system headers seen
  uint8_t SequenceLogged;     // the video sequence header was logged
  uint8_t KeepCell;           // the current cell belongs to the title
  uint8_t IsOpen;             // the stripper is open
  int64_t DamagedSector;      // sector of the pack in which the last step met invalid data or a read error; -1 none
};

// A stripper: its settings and its two statistics tables.
struct _STRIP_STATE {
  _STRIP_SETTINGS settings;
  _STREAM_STAT streams[STRIP_STREAM_TABLE_SIZE];     // by stream id
  _STREAM_STAT substreams[STRIP_STREAM_TABLE_SIZE];  // by substream id of private stream 1
};

// Zero-fills the settings and sets the defaults: `Source` = source,
// `MarkKept` 1, `ForceFrameRate` and `ForceAspect` -1 (keep), `Options` 7;
// every table entry keeps its packets under its own id, without a callback.
// The stripper must not be open (strip_close first).
void strip_reset_state(_STRIP_STATE* state, const char* source);

// strip_step results.
enum : int32_t {
  STRIP_OK = 0,
  STRIP_END = 1,
  STRIP_CALLBACK_STOP = 2,
  STRIP_NOT_OPEN = 3,
  STRIP_CANT_READ = 4,
  STRIP_SINK_FULL = 6,
  STRIP_INVALID = 8,  // invalid data or a read error: the stripper is released, DamagedSector names the pack
};

// Resets the counters and statistics and opens the pack stream on `Source`
// (when not open yet). 0 ready; 4 the source could not be read (message 13
// shown).
int32_t strip_open(_STRIP_SETTINGS* settings, _STREAM_STAT* streams, _STREAM_STAT* substreams);
// Processes one unit of the stream; see the STRIP_* results. `filter` is true
// for titles read from an IFO file; without it, or without cells, every
// navigation pack matches.
int32_t strip_step(_STRIP_SETTINGS* settings, _STREAM_STAT* streams, _STREAM_STAT* substreams, int32_t cell_count,
                   const _CELL_INFO* cells, bool filter);
// Closes the pack stream (flushing a kept last pack) when open.
void strip_release(_STRIP_SETTINGS* settings);
// strip_release when open; returns 0.
int32_t strip_close(_STRIP_SETTINGS* settings);
// Whether the cell (vob_id, cell_id) named by a navigation pack belongs to
// the title; stores the pair as the current one and logs the decision.
bool strip_check_cell(int32_t vob_id, int32_t cell_id, bool filter, int32_t cell_count, const _CELL_INFO* cells,
                      _STRIP_SETTINGS* settings);

// Log helpers. Each formatted result lives in one static buffer.
const char* strip_stream_name(uint32_t id);
const char* strip_frame_rate_name(uint32_t code);
const char* strip_aspect_name(uint32_t code);
// Milliseconds as "h:mm:ss.mmm" ("-h:mm:ss.mmm" when not above 0).
const char* strip_format_time(double milliseconds);
void strip_log_found(const _STRIP_SETTINGS* settings, uint32_t id, int32_t substream, _STREAM_STAT* stat);
void strip_log_summary(const _STRIP_SETTINGS* settings, const _STREAM_STAT* streams, const _STREAM_STAT* substreams);
