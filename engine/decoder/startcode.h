// Start-code search for the loops that only look for start codes (the
// session's sequence search, the plain-file scan, the audio-only session's
// picture-header search, the demultiplexer's packet search): whole blocks
// are searched at once instead of a byte at a time, with the same result
// as the byte-by-byte search.
#pragma once
#include <cstdint>

// The first 00 00 01 wholly inside [begin, end): a pointer to its first
// zero, or end when there is none (a prefix cut off by end is not reported).
const uint8_t* dec_find_start_code(const uint8_t* begin, const uint8_t* end);
// The kernel twins behind it: the portable one (memchr for the 01), and the
// SSE2 one (16 positions per compare); null without SSE2.
using DecFindStartCodeFn = const uint8_t* (*)(const uint8_t* begin, const uint8_t* end);
const uint8_t* dec_find_start_code_portable(const uint8_t* begin, const uint8_t* end);
DecFindStartCodeFn dec_find_start_code_sse2();

// The video bit reader's start-code search (m2v_next_start_code) with the
// same result: byte-aligns, then drops bytes until the window starts with
// 0x000001 or dec_status is 50 or more; the code stays unread in the
// window. The input consumed on the way (blocks, demultiplexed packets) is
// the same as that of the byte-by-byte search.
void dec_next_start_code();
