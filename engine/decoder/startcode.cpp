#include "engine/decoder/startcode.h"

#include <cstring>

#include "engine/decoder/bitreader.h"
#include "engine/decoder/session.h"
#include "engine/decoder/x86/cpu.h"

namespace {

DecFindStartCodeFn select_find() {
  DecFindStartCodeFn simd = dec_find_start_code_sse2();
  if (simd && !kernels_force_portable()) return simd;
  return dec_find_start_code_portable;
}

// End of the video bytes that are in the block now.
const uint8_t* video_limit() {
  const uint8_t* limit = ps_end;
  if (dec_program_stream && ps_video_end < limit) limit = ps_video_end;
  return limit;
}

}  // namespace

const uint8_t* dec_find_start_code_portable(const uint8_t* begin, const uint8_t* end) {
  // A code's 01 is at its third byte: each 01 found is checked against the
  // two bytes before it.
  const uint8_t* p = begin;
  while (end - p >= 3) {
    const void* one = std::memchr(p + 2, 1, static_cast<size_t>(end - p - 2));
    if (!one) break;
    const uint8_t* q = static_cast<const uint8_t*>(one);
    if (q[-1] == 0 && q[-2] == 0) return q - 2;
    p = q - 1;
  }
  return end;
}

const uint8_t* dec_find_start_code(const uint8_t* begin, const uint8_t* end) {
  static const DecFindStartCodeFn find = select_find();
  return find(begin, end);
}

void dec_next_start_code() {
  m2v_flush_bits(m2v_bitcount & 7);
  while ((m2v_bitbuf >> 8) != 1 && dec_status < DEC_STATUS_STOP) {
    // The window holds the next four bytes (w0..w3) whole when its 32 bits
    // are loaded; the bytes after it that are in the block follow at ps_cur.
    // A code at w1, w2 or w3 is reached byte by byte below; otherwise the
    // block is searched and the window reloaded where the first code starts
    // (or two bytes before the block's end, where one may begin).
    const uint8_t* limit = video_limit();
    if (m2v_bitcount == 32 && limit - ps_cur >= 3) {
      const uint32_t w = m2v_bitbuf;
      const uint8_t t[7] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                            ps_cur[0],        ps_cur[1],        ps_cur[2]};
      bool near = false;
      for (int k = 1; k <= 3 && !near; ++k) near = t[k] == 0 && t[k + 1] == 0 && t[k + 2] == 1;
      if (!near) {
        const uint8_t* found = dec_find_start_code(ps_cur, limit);
        ps_cur = const_cast<uint8_t*>(found != limit ? found : limit - 2);
        m2v_bitbuf = 0;
        m2v_bitcount = 0;
        m2v_refill_slow();
        continue;
      }
    }
    m2v_flush_bits(8);
  }
}
