// Bit reader of the video decoder: a 32-bit window over the video bytes of
// the input, fed block by block (4096 bytes) from the source reader.
//
// Two input paths:
//  - elementary stream (`dec_program_stream` 0): every byte of the input is
//    video; blocks come straight from `ps_read_block`.
//  - program stream (`dec_program_stream` 1): the bytes are the payloads of
//    the video packets; whenever `ps_cur` reaches `ps_video_end` the packet
//    demultiplexer (`ps_next_packet`, through `ps_next_packet_fn`) positions
//    the next video payload.
//
// Block input goes through the function pointer `ps_read_block`, which is
// `src_read` by default (a plain .m2v opened with src_open and no title is
// the production elementary-stream path). Tests and fuzz targets point it at
// a memory reader (`ps_set_memory_input`). A block read returns the bytes
// read (1..4096, fewer only for the last block of a memory input), 0 at the
// end of the data and -1 on a read error.
//
// State (`ps_reader_state`): touched only by the thread that drives the
// decode session; `ps_init_reader` empties the block and reloads the window,
// `ps_reset_reader` also restores the default inputs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/decoder/session.h"

constexpr int32_t PS_BLOCK_SIZE = 4096;

// Block input: buffer, byte count (4096) -> bytes read, 0 end, -1 read error.
using PsReadBlockFn = int32_t (*)(void* buffer, int32_t n);

// --- Reader state -------------------------------------------------------------
struct _PS_READER_STATE {
  uint8_t buffer[PS_BLOCK_SIZE];  // input block
  uint8_t* cur;                   // next byte; == end when the block is used up
  uint8_t* end;                   // end of the valid bytes of the block
  uint8_t* video_end;             // end of the current video payload (program streams)
  uint32_t bitbuf;                // bit window, first bit in the most significant position
  int32_t bitcount;               // valid bits in the window (25..32 between operations)
  // Zero bits at the bottom of the window that lie past the end of the
  // input, and the stop status (101, 102) met there: dec_status takes it only
  // when the decoder uses one of those bits.
  int32_t pad_bits;
  int32_t pending_status;
  // That status once dec_status has taken it: a caller that clears
  // dec_status and reads on past the end meets it again.
  int32_t reported_status;
  PsReadBlockFn read_block;  // block input; src_read by default
  // Packet demultiplexer for program streams: positions the next video
  // payload (sets cur / video_end) or sets a stop status. ps_next_packet by
  // default; tests may put their own packet layer here. Null reads as the
  // end of the data (status 101).
  void (*next_packet_fn)();
  // While set, a gap where the source skipped damage between whole packs
  // (src_read's -1 with src_gap_between_packs) is read across: the data after
  // it follows at once, and the gap is counted in gaps_crossed, so that the
  // picture decoder can judge whether video data was lost there. Otherwise a
  // gap ends the data as a read error.
  int32_t cross_gaps;
  int32_t gaps_crossed;
  // 1 when the picture decoder found video data lost at a gap read across:
  // the reader then stands after the gap already, and decoding starts again
  // from there (cleared when the block is emptied).
  int32_t past_gap;
  // Memory input of tests and fuzz targets (not owned).
  const uint8_t* memory_data;
  size_t memory_size;
  size_t memory_pos;
};
extern _PS_READER_STATE ps_reader_state;

// The block's reset: empty block and window, source input (src_read), the
// program-stream demultiplexer, no memory input.
void ps_reset_reader();

// The names the reader's fields have always had (the start-code search, the
// demultiplexer, the coefficient loop and tests use them).
inline uint8_t*& ps_cur = ps_reader_state.cur;
inline uint8_t*& ps_end = ps_reader_state.end;
inline uint8_t*& ps_video_end = ps_reader_state.video_end;
inline uint32_t& m2v_bitbuf = ps_reader_state.bitbuf;
inline int32_t& m2v_bitcount = ps_reader_state.bitcount;
inline PsReadBlockFn& ps_read_block = ps_reader_state.read_block;
inline void (*&ps_next_packet_fn)() = ps_reader_state.next_packet_fn;

// Points ps_read_block at a memory buffer (not copied; it must outlive the
// reading). `ps_set_memory_input(nullptr, 0)` gives an empty input.
void ps_set_memory_input(const uint8_t* data, size_t size);
// Restores ps_read_block to src_read.
void ps_set_source_input();

// --- Packet layer -----------------------------------------------------------------
// Reads the next block; 0 sets dec_status 101, -1 sets 102 (unless the gap
// is read across: cross_gaps). ps_cur (and, for
// program streams, ps_video_end) move back by 4096 whatever the result.
void ps_fill_buffer();
// Next input byte (0 once dec_status is 50 or more and the block is used up).
uint8_t ps_get_byte();
// Next two bytes, big-endian.
uint16_t ps_get_word16();

// --- Bit operations ---------------------------------------------------------------
// Empties the block and the payload, loads the first 32 bits.
void ps_init_reader();
// Slow path of the refill: takes bytes one at a time while the window holds
// 24 bits or fewer, with every end-of-block and end-of-payload check.
void m2v_refill_slow();

// True when the next four bytes are in the block (and, for program streams,
// in the payload). Up to 24 bits consumed in one step or in several then
// leave the same state: no refill on the way meets the end of the data, so
// a stop is raised at the same bit either way.
inline bool m2v_bytes_ahead() { return ps_end - ps_cur >= 4 && (!dec_program_stream || ps_video_end - ps_cur >= 4); }

// The refill's fast path on a window of `count` valid bits with four bytes
// in hand at cur: takes the whole bytes the window has room for, with no
// branch on the count. Taken by reference so that a window held in locals
// stays in registers.
inline void m2v_refill_word(uint32_t& buf, int32_t& count, uint8_t*& cur) {
  const int32_t taken = (32 - count) >> 3;
  uint32_t next;
  std::memcpy(&next, cur, 4);
  next = __builtin_bswap32(next);
  const int32_t filled = count + 8 * taken;
  buf = (buf | uint32_t(uint64_t{next} >> count)) & (~uint32_t{0} << (32 - filled));
  count = filled;
  cur += taken;
}

// Tops the window up to 25..32 valid bits.
inline void m2v_refill() {
  // Fast path: four bytes are certainly available in the block (and in the
  // payload for program streams), so the checks of the slow path can go. It
  // takes the same whole bytes the byte-by-byte loop would, (32 - bitcount)
  // / 8 of them, with no branch on the count: the next four bytes go in
  // below the valid bits and the mask keeps only the whole bytes taken (the
  // window holds zeros below its valid bits).
  if (m2v_bytes_ahead()) {
    m2v_refill_word(m2v_bitbuf, m2v_bitcount, ps_cur);
    return;
  }
  if (m2v_bitcount > 24) return;
  m2v_refill_slow();
}

// The bit window held in locals across a run of reads (the macroblock
// header), so that it stays in registers: stores through int32_t pointers
// elsewhere would otherwise force it back to memory at every step. The
// constructor takes it from the reader and store() gives it back; any other
// use of the reader must come between a store() and a load(). flush and get
// do exactly what m2v_flush_bits and m2v_get_bits do (n up to 24).
struct M2vLocalBits {
  uint32_t buf;
  int32_t count;
  uint8_t* cur;
  const uint8_t* limit;  // four bytes in hand while limit - cur >= 4

  M2vLocalBits() { load(); }
  void load() {
    buf = m2v_bitbuf;
    count = m2v_bitcount;
    cur = ps_cur;
    limit = dec_program_stream && ps_video_end < ps_end ? ps_video_end : ps_end;
  }
  void store() const {
    m2v_bitbuf = buf;
    m2v_bitcount = count;
    ps_cur = cur;
  }
  bool bytes_ahead() const { return limit - cur >= 4; }
  void flush(int n) {
    buf <<= n;
    count -= n;
    if (bytes_ahead()) {  // as m2v_refill's fast path
      m2v_refill_word(buf, count, cur);
    } else if (count <= 24) {
      store();
      m2v_refill_slow();
      load();
    }
  }
  uint32_t get(int n) {
    const uint32_t v = buf >> (32 - n);
    flush(n);
    return v;
  }
};

// The next n bits without consuming them: n up to 24 anywhere, up to 32
// when the reader is byte-aligned (the window then holds 32 valid bits).
inline uint32_t m2v_show_bits(int n) { return n >= 32 ? m2v_bitbuf : m2v_bitbuf >> (32 - n); }

// Consumes n bits (0..32).
inline void m2v_flush_bits(int n) {
  if (n > 24) {  // the window guarantees 25 bits only
    m2v_bitbuf <<= 16;
    m2v_bitcount -= 16;
    m2v_refill();
    n -= 16;
  }
  m2v_bitbuf <<= n;
  m2v_bitcount -= n;
  m2v_refill();
}

// Returns the next n bits (1..31) and consumes them.
inline uint32_t m2v_get_bits(int n) {
  if (n > 24) {
    uint32_t high = m2v_bitbuf >> 16;
    m2v_flush_bits(16);
    return (high << (n - 16)) | m2v_get_bits(n - 16);
  }
  uint32_t v = m2v_bitbuf >> (32 - n);
  m2v_flush_bits(n);
  return v;
}

// Returns the next 32 bits (the whole window when byte-aligned) and consumes them.
uint32_t m2v_get_bits32();
// Drops the 32-bit window and fills it with the next four bytes.
void m2v_load_bits32();
// Byte-aligns, then drops bytes until the window starts with 0x000001 or
// dec_status is 50 or more. The start code stays unread in the window.
void m2v_next_start_code();
