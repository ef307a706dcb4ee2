#include "engine/decoder/bitreader.h"

#include <cstring>

#include "engine/decoder/demux.h"
#include "engine/source/source_reader.h"

static uint8_t ps_buffer[PS_BLOCK_SIZE];  // input block
uint8_t* ps_cur = ps_buffer;
uint8_t* ps_end = ps_buffer;
uint8_t* ps_video_end = ps_buffer;
uint32_t m2v_bitbuf = 0;
int32_t m2v_bitcount = 0;
// Zero bits at the bottom of the window that lie past the end of the input,
// and the stop status (101, 102) met there: dec_status takes it only when the
// decoder uses one of those bits.
static int32_t m2v_pad_bits = 0;
static int32_t m2v_pending_status = 0;

PsReadBlockFn ps_read_block = src_read;
void (*ps_next_packet_fn)() = ps_next_packet;

namespace {

// Memory input of tests and fuzz targets.
const uint8_t* memory_data = nullptr;
size_t memory_size = 0;
size_t memory_pos = 0;

int32_t read_memory(void* buffer, int32_t n) {
  if (n <= 0 || memory_pos >= memory_size) return 0;
  size_t count = memory_size - memory_pos;
  if (count > size_t(n)) count = size_t(n);
  std::memcpy(buffer, memory_data + memory_pos, count);
  memory_pos += count;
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

}  // namespace

void ps_set_memory_input(const uint8_t* data, size_t size) {
  memory_data = data;
  memory_size = data ? size : 0;
  memory_pos = 0;
  ps_read_block = read_memory;
}

void ps_set_source_input() { ps_read_block = src_read; }

void ps_fill_buffer() {
  // The block that was used up: positions into it (the rest of a video
  // payload) move back by its length so that they point into the new block.
  ptrdiff_t used = ps_end - ps_buffer;
  int32_t n = ps_read_block ? ps_read_block(ps_buffer, PS_BLOCK_SIZE) : 0;
  if (n > PS_BLOCK_SIZE) n = PS_BLOCK_SIZE;
  ps_cur -= used;
  if (dec_program_stream) ps_video_end -= used;
  if (n > 0) {
    ps_end = ps_buffer + n;
    return;
  }
  ps_end = ps_buffer;
  ps_cur = ps_buffer;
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
  ps_cur = ps_buffer;
  ps_end = ps_buffer;
  ps_video_end = ps_buffer;
  m2v_bitbuf = 0;
  m2v_bitcount = 0;
  m2v_pad_bits = 0;
  m2v_pending_status = 0;
  m2v_refill_slow();
}

void m2v_refill_slow() {
  // The window runs up to four bytes ahead of what the decoder has used. A
  // stop met while reading ahead (end of data, read error) is held back
  // until the decoder uses a bit past the last byte read, so that a picture
  // ending right at the end of the data is still decoded whole.
  if (m2v_pending_status && m2v_bitcount < m2v_pad_bits) {
    if (dec_status < DEC_STATUS_STOP) dec_status = m2v_pending_status;
    m2v_pending_status = 0;
  }
  if (m2v_pad_bits > m2v_bitcount) m2v_pad_bits = m2v_bitcount < 0 ? 0 : m2v_bitcount;
  while (m2v_bitcount <= 24) {
    uint32_t byte = 0;
    if (m2v_pad_bits == 0) {
      int32_t before = dec_status;
      byte = take_video_byte();
      if (before < DEC_STATUS_STOP && dec_status >= DEC_STATUS_STOP) {
        m2v_pending_status = dec_status;
        dec_status = before;
        byte = 0;
        m2v_pad_bits = 8;
      }
    } else {
      m2v_pad_bits += 8;  // zeros after the end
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

void m2v_next_start_code() {
  m2v_flush_bits(m2v_bitcount & 7);
  while ((m2v_bitbuf >> 8) != 1 && dec_status < DEC_STATUS_STOP) {
    // Runs of zero stuffing (constant-rate streams pad with them) are passed
    // over in the block itself instead of a byte at a time. The last two
    // zeros before the next other byte stay in view: they may begin a code.
    if (m2v_bitbuf == 0 && m2v_bitcount == 32 && m2v_pad_bits == 0) {
      const uint8_t* limit = ps_end;
      if (dec_program_stream && ps_video_end < limit) limit = ps_video_end;
      uint8_t* p = ps_cur;
      while (p < limit && *p == 0) ++p;
      if (p - ps_cur >= 2) {
        ps_cur = p - 2;
        m2v_bitbuf = 0;
        m2v_bitcount = 0;
        m2v_refill_slow();
        continue;
      }
    }
    m2v_flush_bits(8);
  }
}
