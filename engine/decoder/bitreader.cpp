#include "engine/decoder/bitreader.h"

#include <cstring>

#include "engine/decoder/demux.h"
#include "engine/decoder/spu.h"
#include "engine/decoder/startcode.h"
#include "engine/source/source_reader.h"

_PS_READER_STATE ps_reader_state = {
    .buffer = {},
    .cur = ps_reader_state.buffer,
    .end = ps_reader_state.buffer,
    .video_end = ps_reader_state.buffer,
    .bitbuf = 0,
    .bitcount = 0,
    .pad_bits = 0,
    .pending_status = 0,
    .reported_status = 0,
    .read_block = src_read,
    .next_packet_fn = ps_next_packet,
    .cross_gaps = 0,
    .gaps_crossed = 0,
    .past_gap = 0,
    .memory_data = nullptr,
    .memory_size = 0,
    .memory_pos = 0,
};

namespace {

_PS_READER_STATE& R = ps_reader_state;

int32_t read_memory(void* buffer, int32_t n) {
  if (n <= 0 || R.memory_pos >= R.memory_size) return 0;
  size_t count = R.memory_size - R.memory_pos;
  if (count > size_t(n)) count = size_t(n);
  std::memcpy(buffer, R.memory_data + R.memory_pos, count);
  R.memory_pos += count;
  return int32_t(count);
}

// One video byte: for program streams the demultiplexer positions the next
// payload first when the current one is used up.
uint8_t take_video_byte() {
  if (dec_program_stream) {
    while (ps_cur >= ps_video_end) {
      if (dec_status >= DEC_STATUS_STOP) return 0;
      if (!ps_next_packet_fn) {
        dec_status = DEC_STATUS_END;  // no demultiplexer: nothing more to read
        return 0;
      }
      ps_next_packet_fn();
    }
  }
  return ps_get_byte();
}

// No bytes in the block, nothing in the bit window, no status held back.
void empty_block_and_window() {
  R.cur = R.end = R.video_end = R.buffer;
  R.bitbuf = 0;
  R.bitcount = 0;
  R.pad_bits = 0;
  R.pending_status = 0;
  R.reported_status = 0;
  R.past_gap = 0;
}

}  // namespace

void ps_reset_reader() {
  empty_block_and_window();
  R.read_block = src_read;
  R.next_packet_fn = ps_next_packet;
  R.cross_gaps = 0;
  R.memory_data = nullptr;
  R.memory_size = 0;
  R.memory_pos = 0;
}

void ps_set_memory_input(const uint8_t* data, size_t size) {
  R.memory_data = data;
  R.memory_size = data ? size : 0;
  R.memory_pos = 0;
  ps_read_block = read_memory;
}

void ps_set_source_input() { ps_read_block = src_read; }

void ps_fill_buffer() {
  // The block that was used up: positions into it (the rest of a video
  // payload) move back by its length so that they point into the new block.
  ptrdiff_t used = ps_end - R.buffer;
  int32_t n = ps_read_block ? ps_read_block(R.buffer, PS_BLOCK_SIZE) : 0;
  // The subtitle read log counts packs as sectors: after damage it ends.
  if (n == -1) spu_log_break(src_get_error_lba());
  // A gap between whole packs leaves every packet before and after it whole:
  // the demultiplexer reads on after it as if nothing had been there. (The
  // source hands on the data after the gap at the next read.)
  if (n == -1 && R.cross_gaps && dec_program_stream && ps_read_block == src_read && src_gap_between_packs()) {
    ++R.gaps_crossed;
    ps_note_gap_crossed();
    n = ps_read_block(R.buffer, PS_BLOCK_SIZE);
    // Damage that runs to the end of the data ends it as a read error.
    if (n == 0) n = -1;
  }
  if (n > PS_BLOCK_SIZE) n = PS_BLOCK_SIZE;
  ps_cur -= used;
  if (dec_program_stream) ps_video_end -= used;
  if (n > 0) {
    ps_end = R.buffer + n;
    return;
  }
  ps_end = R.buffer;
  ps_cur = R.buffer;
  dec_status = n == 0 ? DEC_STATUS_END : DEC_STATUS_READ_ERROR;
}

uint8_t ps_get_byte() {
  while (ps_cur >= ps_end) {
    // Once a stop status is set nothing more is read: the loops above stop
    // at their next status check.
    if (dec_status >= DEC_STATUS_STOP) return 0;
    ps_fill_buffer();
  }
  return *ps_cur++;
}

uint16_t ps_get_word16() {
  uint16_t high = ps_get_byte();
  return uint16_t((high << 8) | ps_get_byte());
}

void ps_init_reader() {
  empty_block_and_window();
  m2v_refill_slow();
}

void m2v_refill_slow() {
  // The window runs up to four bytes ahead of what the decoder has used. A
  // stop met while reading ahead (end of data, read error) is held back
  // until the decoder uses a bit past the last byte read, so that a picture
  // ending right at the end of the data is still decoded whole.
  if (R.pending_status && m2v_bitcount < R.pad_bits) {
    if (dec_status < DEC_STATUS_STOP) dec_status = R.pending_status;
    R.reported_status = R.pending_status;
    R.pending_status = 0;
  } else if (R.reported_status && dec_status < DEC_STATUS_STOP && m2v_bitcount < R.pad_bits) {
    // The stop was reported and cleared since (the session clears the status
    // between its searches): only zeros lie ahead, so it stands again rather
    // than letting a start-code search walk through zeros for ever.
    dec_status = R.reported_status;
  }
  if (R.pad_bits > m2v_bitcount) R.pad_bits = m2v_bitcount < 0 ? 0 : m2v_bitcount;
  while (m2v_bitcount <= 24) {
    uint32_t byte = 0;
    if (R.pad_bits == 0) {
      int32_t before = dec_status;
      byte = take_video_byte();
      if (before < DEC_STATUS_STOP && dec_status >= DEC_STATUS_STOP) {
        R.pending_status = dec_status;
        dec_status = before;
        byte = 0;
        R.pad_bits = 8;
      }
    } else {
      R.pad_bits += 8;  // zeros after the end
    }
    m2v_bitbuf |= byte << (24 - m2v_bitcount);
    m2v_bitcount += 8;
  }
}

uint32_t m2v_get_bits32() {
  // The window holds 32 valid bits only when byte-aligned (after a start-code
  // search); elsewhere its low bits are not loaded yet.
  uint32_t high = m2v_get_bits(16);
  return (high << 16) | m2v_get_bits(16);
}

void m2v_load_bits32() {
  m2v_flush_bits(16);
  m2v_flush_bits(16);
}

namespace {

// Moves the byte-aligned, full window forward over the bytes of the current
// block (and payload) to the first position where 0x000001 begins, or, when
// the block holds none, to its last four bytes, so that the byte-wise search
// goes on from there with every end-of-block check. The window w0..w3 and
// the block bytes b0..bn-1 read as one sequence S; the window at S[q] needs
// S[q..q+3] in hand, so q runs up to n. Positions are skipped exactly as the
// byte-wise search would, only faster: the block search of the start-code
// loops (16 positions per step) finds the codes wholly in the block.
void skip_to_start_code_in_block() {
  const uint8_t* limit = ps_end;
  if (dec_program_stream && ps_video_end < limit) limit = ps_video_end;
  const uint8_t* base = ps_cur;
  const ptrdiff_t n = limit - base;
  if (n < 4) return;
  const uint32_t w = m2v_bitbuf;
  const auto at = [&](ptrdiff_t i) -> uint32_t { return i < 4 ? (w >> (24 - 8 * i)) & 0xFF : base[i - 4]; };
  ptrdiff_t q = 0;
  for (ptrdiff_t c = 1; c <= 3 && q == 0; ++c)
    if (at(c) == 0 && at(c + 1) == 0 && at(c + 2) == 1) q = c;
  if (q == 0) {
    // Codes wholly in the block: base[k..k+2] = 00 00 01 for k = 0..n-4,
    // that is wholly inside base .. base + n - 2.
    const uint8_t* end = base + n - 1;
    const uint8_t* code = dec_find_start_code(base, end);
    q = code != end ? (code - base) + 4 : n;  // none: the last four bytes stay in view
  }
  uint32_t window = 0;
  for (ptrdiff_t i = q; i < q + 4; ++i) window = (window << 8) | at(i);
  m2v_bitbuf = window;
  ps_cur = const_cast<uint8_t*>(base) + q;
}

}  // namespace

void m2v_next_start_code() {
  m2v_flush_bits(m2v_bitcount & 7);
  while ((m2v_bitbuf >> 8) != 1 && dec_status < DEC_STATUS_STOP) {
    if (m2v_bitcount == 32 && R.pad_bits == 0) {
      uint8_t* before = ps_cur;
      skip_to_start_code_in_block();
      if (ps_cur != before) continue;
    }
    m2v_flush_bits(8);
  }
}
