// AC-3 (ATSC A/52) decoder: turns the selected DVD AC-3 track into
// interleaved 16-bit stereo PCM, 1536 stereo frames (6144 bytes) per AC-3
// frame, mixed down to two channels and scaled by the session's audio gain
// (at its default, mono and stereo keep the source's level and no mix of
// channels within full scale leaves full scale).
//
// All state is one engine-global block, ac3_state (one session at a time),
// touched only by the thread that drives the decode session; ac3_reset
// clears it.
//
// Output contract (ac3_decode):
//   - Each call appends 6144 bytes per completed frame to ac3_pcm_out and
//     returns the bytes written in that call (a multiple of 6144).
//   - ac3_pcm_out holds AC3_PCM_OUT_FRAMES frames. When it is full the call
//     stops consuming input and leaves the number of unread payload bytes in
//     ac3_input_left (0 when the whole payload was taken). The caller routes
//     the returned bytes and calls ac3_decode again with the last
//     ac3_input_left bytes of the payload (and its first-call flag, which is
//     cleared once the delay measurement has been made), until
//     ac3_input_left is 0. Nothing is ever written past ac3_pcm_out.
//   - Bytes of a frame that is not yet complete are kept inside the decoder;
//     a frame may be split over any number of payloads.
//   - A frame that fails its CRC, or whose header carries a reserved sample
//     rate or frame-size code, is dropped and the sync search resumes at the
//     byte after its sync word. A frame abandoned for a damaged block (a
//     parsed value out of range, an exponent or mantissa code out of range,
//     block data running past the frame, a failed end-of-block check) yields
//     1536 frames of silence so that the timing holds; the next frame
//     decodes normally.
//   - At the first sync word found in a call with *first set, the decoder
//     calls ps_audio_delay(48000, stereo frames already written in the call)
//     and clears *first.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/decoder/session.h"

// The session settings the downmix reads (dec_surround_downmix,
// dec_audio_gain) are defined with the session (session.h).

// ---- Records ----

// Sync information (A/52 syncinfo) plus the sync search register.
struct _AC3_SYNCINFO {
  uint16_t shift;        // last two bytes seen by the sync search
  uint16_t fscod;        // sample-rate code 0..2
  uint16_t frmsizecod;   // frame-size code 0..37
  uint16_t frame_words;  // frame size in 16-bit words
  uint16_t bit_rate;     // kbit/s
  int32_t sample_rate;   // Hz
};

// Bit-stream information (A/52 bsi), one field per syntax element.
struct _AC3_BSI {
  uint16_t bsid, bsmod, acmod, cmixlev, surmixlev, dsurmod, lfeon, dialnorm;
  uint16_t compre, compr, langcode, langcod, audprodie, mixlevel, roomtyp;
  uint16_t dialnorm2, compr2e, compr2, langcod2e, langcod2, audprodi2e, mixlevel2, roomtyp2;
  uint16_t copyrightb, origbs, timecod1e, timecod1, timecod2e, timecod2;
  uint16_t addbsie, addbsil;
  uint8_t addbsi[64];
  uint16_t nfchans;  // full-bandwidth channels of acmod
};

// Inputs of one channel's bit allocation besides its exponents: five
// parameters, rate, start, end, fast gain, SNR offset, two leaks, the delta
// segment count and three values per segment (8 at most).
constexpr int32_t AC3_ALLOC_INPUTS = 13 + 3 * 8;

// Audio block (A/52 audblk): the syntax elements, kept across blocks and
// frames for A/52's reuse rules, then the derived values, decoded exponents
// and bit-allocation pointers.
struct _AC3_AUDBLK {
  uint16_t blksw[5], dithflag[5];
  uint16_t dynrnge, dynrng, dynrng2e, dynrng2;
  uint16_t cplstre, cplinu, chincpl[5], phsflginu, cplbegf, cplendf, cplbndstrc[18];
  uint16_t cplcoe[5], mstrcplco[5], cplcoexp[5][18], cplcomant[5][18], phsflg[18];
  uint16_t rematstr, rematflg[4];
  uint16_t cplexpstr, chexpstr[5], lfeexpstr, chbwcod[5];
  uint16_t cplabsexp, cplexps[72];
  uint16_t exps[5][85];  // absolute exponent, then up to 84 groups
  uint16_t gainrng[5];
  uint16_t lfeexps[3];
  uint16_t baie, sdcycod, fdcycod, sgaincod, dbpbcod, floorcod;
  uint16_t snroffste, csnroffst, cplfsnroffst, cplfgaincod;
  uint16_t fsnroffst[5], fgaincod[5], lfefsnroffst, lfefgaincod;
  uint16_t cplleake, cplfleak, cplsleak;
  uint16_t deltbaie, cpldeltbae, deltbae[5];
  uint16_t cpldeltnseg, cpldeltoffst[8], cpldeltlen[8], cpldeltba[8];
  uint16_t deltnseg[5], deltoffst[5][8], deltlen[5][8], deltba[5][8];
  uint16_t skiple, skipl;
  // Delta segments in force per channel (0 = no delta), index 5 = coupling.
  uint16_t delta_segments[6];
  // Coupling channel mantissas (bins cplstrtmant..cplendmant-1).
  int16_t cplmant[256];
  // Derived while parsing.
  uint16_t ncplsubnd, ncplbnd, nchgrps[5], ncplgrps, endmant[5], cplstrtmant, cplendmant;
  uint16_t rematbands;  // rematrix flags read with the last rematstr
  // Decoded exponents and allocation pointers.
  uint16_t dexps[5][256], cpldexps[256], lfedexps[7];
  uint16_t bap[5][256], cplbap[256], lfebap[7];
  // The allocation inputs each pointer set was last computed from, by
  // channel (0-4 full bandwidth, 5 coupling, 6 LFE), and whether it is
  // valid: a channel whose exponents and inputs are unchanged keeps its
  // pointers.
  uint16_t bap_valid[7];
  int32_t bap_inputs[7][AC3_ALLOC_INPUTS];
};

enum : int32_t {
  AC3_FRAME_BYTES = 6144,   // PCM bytes per AC-3 frame
  AC3_PCM_OUT_FRAMES = 10,  // frames ac3_pcm_out holds
  AC3_FRAME_BUF = 4096,     // frame buffer (largest frame is 3840 bytes)
};

// ---- State block (cleared by ac3_reset) ----

// Every value the decoder changes while it decodes. The demultiplexer reads
// only the output area and the unread count, through the names below; tests
// may look at the parsed records.
struct _AC3_STATE {
  // Parsed records, kept across blocks and frames for A/52's reuse rules.
  _AC3_SYNCINFO sync;
  _AC3_BSI bsi;
  _AC3_AUDBLK blk;
  // Frame error flag: the current frame is abandoned.
  int32_t error;

  // Output area of one ac3_decode call, its bytes written so far and the
  // payload bytes the call left unread (output area full).
  uint8_t pcm_out[AC3_PCM_OUT_FRAMES * AC3_FRAME_BYTES];
  int32_t pcm_count;
  int32_t input_left;

  // Frame assembly. frame_buf receives the frame from the first byte after
  // the sync word; 4 spare zero bytes let the bit reader load whole 32-bit
  // words at the frame's end.
  uint8_t frame_buf[AC3_FRAME_BUF + 4];
  int32_t gathered;   // bytes of the current frame in frame_buf
  int32_t frame_len;  // frame bytes after the sync word, 0 until the header is read
  // Bytes already consumed from a payload that must be searched again for a
  // sync word: the body of a rejected frame, so that a false or damaged
  // header never swallows the real frame that follows it.
  uint8_t replay_buf[AC3_FRAME_BUF];
  int32_t replay_pos;
  int32_t replay_len;
  // Bit reader over frame_buf.
  int32_t bit_pos;    // next bit
  int32_t bit_limit;  // first bit past the frame

  // Coefficients of the current block; channels 0..nfchans-1 full bandwidth
  // in A/52 order, channel 5 LFE.
  alignas(16) float coeffs[6][256];
  // Block output: 6 blocks x 256 stereo frames.
  int16_t block_out[6 * 256 * 2];
  // Dither generator (32-bit LCG).
  uint32_t dither;
  // Transform overlap of the mixed channels (left, right, surround), and the
  // matrix-surround low-pass state (last two inputs and outputs).
  alignas(16) float overlap[3][256];
  double sx1, sx2, sy1, sy2;
};

extern _AC3_STATE ac3_state;

// Read-only views of the output contract (see above) for the demultiplexer.
inline const uint8_t (&ac3_pcm_out)[AC3_PCM_OUT_FRAMES * AC3_FRAME_BYTES] = ac3_state.pcm_out;
inline const int32_t& ac3_input_left = ac3_state.input_left;

// ---- Frame loop and parsing (ac3_frame.cpp) ----

// Clears the whole state block: every record, the frame assembly, the
// dither seed, the surround filter and the overlap buffers.
void ac3_reset();
// Decodes every frame completed within the bytes (see the contract above);
// *first is set to 1 by the caller for each new payload.
int32_t ac3_decode(const uint8_t* data, int32_t length, int32_t* first);
// Gathers the next frame with a correct CRC; 1 when one is ready and the bit
// reader points at its bsid, 0 when the data ran out.
int32_t ac3_sync_frame(_AC3_SYNCINFO* si, const uint8_t** data, const uint8_t* end, int32_t* first);
// CRC-16, polynomial 0x8005, initial value 0, MSB first.
uint16_t ac3_crc16(const uint8_t* data, int32_t count);
// Fills the sync record from the three bytes after the sync word; 0 when the
// sample-rate or frame-size code is reserved.
int32_t ac3_parse_syncinfo(_AC3_SYNCINFO* si, const uint8_t* header);
void ac3_parse_bsi(_AC3_BSI* bsi);
// Reads one audblk(); sets ac3_state.error on any value out of range or when
// the frame ends early.
void ac3_parse_audio_block(const _AC3_BSI* bsi, _AC3_AUDBLK* blk);

// ---- Bit reader over the frame buffer ----

// The n bits (1..24) at bit pos of buf, MSB first; buf holds at least 4
// bytes from byte pos / 8.
inline uint32_t ac3_peek_bits(const uint8_t* buf, int32_t pos, int32_t n) {
  uint32_t w;
  std::memcpy(&w, buf + (pos >> 3), 4);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
  return (w << (pos & 7)) >> (32 - n);
}

// Reads n bits (1..24), MSB first; past the frame's end it returns 0 and
// sets ac3_state.error.
inline uint32_t ac3_bits(int32_t n) {
  _AC3_STATE& s = ac3_state;
  if (s.bit_pos + n > s.bit_limit) {
    s.bit_pos = s.bit_limit;
    s.error = 1;
    return 0;
  }
  const uint32_t v = ac3_peek_bits(s.frame_buf, s.bit_pos, n);
  s.bit_pos += n;
  return v;
}

// ---- Reconstruction (ac3_bitalloc.cpp) ----

void ac3_unpack_exponents(const _AC3_BSI* bsi, _AC3_AUDBLK* blk);
void ac3_bit_allocate(const _AC3_BSI* bsi, _AC3_AUDBLK* blk, int32_t fscod);
void ac3_unpack_mantissas(const _AC3_BSI* bsi, _AC3_AUDBLK* blk, float coeffs[6][256]);
void ac3_rematrix(const _AC3_BSI* bsi, const _AC3_AUDBLK* blk, float coeffs[6][256]);
void ac3_sanity_check(const _AC3_BSI* bsi, const _AC3_AUDBLK* blk);

// ---- Downmix and transform (ac3_imdct.cpp) ----

// Clears the overlap buffers (after an abandoned frame).
void ac3_imdct_clear_overlap();
// The factor the configuration's downmix weights are scaled by at the
// session gain DEC_AUDIO_GAIN_UNITY: the largest that keeps the mix of
// channels within full scale within full scale (1 for mono, dual mono and
// stereo, which keep the source's level).
double ac3_mix_level(const _AC3_BSI* bsi, bool surround);
// Mixes the block's coefficients down to the mixed channels (left, right,
// and the surround channel of the matrix-surround mix; one channel for mono
// and dual mono), each scaled to 16-bit units with the session gain, and
// transforms them into 512 windowed time samples each, before overlap.
void ac3_mix_transform(const _AC3_BSI* bsi, const _AC3_AUDBLK* blk, float coeffs[6][256], float time[3][512]);
// ac3_mix_transform, then overlap-add and the final stereo mix: 256
// interleaved 16-bit stereo frames.
void ac3_synthesize(const _AC3_BSI* bsi, const _AC3_AUDBLK* blk, float coeffs[6][256], int16_t* out);
// Rounds half to even and clamps to the 16-bit range.
int16_t ac3_clamp16(double v);

// Transform tables, built once.
struct _AC3_IMDCT_TABLES {
  // Pre/post-twiddle pairs: -cos/-sin of 2pi(8k+1)/4096 (long) and /2048 (short).
  alignas(16) float pre_cos_long[128];
  alignas(16) float pre_sin_long[128];
  alignas(16) float pre_cos_short[64];
  alignas(16) float pre_sin_short[64];
  // FFT roots of the radix-2 stages m = 2..6: exp(+j pi r / 2^m) at 2^m - 4 + r.
  alignas(16) float root_re[124];
  alignas(16) float root_im[124];
  uint8_t bitrev_long[128], bitrev_short[64];
  // The A/52 window over the 512 outputs, with the signs of the output
  // reordering folded in.
  alignas(16) float window[512];
};
extern const _AC3_IMDCT_TABLES ac3_imdct_tables;

// Transform kernels. Every kernel family gives bit for bit the same results
// (the portable one is the definition; SYLVO_PORTABLE=1 selects it).
struct _AC3_IMDCT_KERNELS {
  // 256 coefficients to 512 windowed time samples: one long transform, or
  // two short ones (even coefficients the first, odd the second).
  void (*imdct_long)(const float* coeffs, float* x);
  void (*imdct_short)(const float* coeffs, float* x);
  // Left/right samples plus overlap, rounded half to even and saturated, to
  // 256 interleaved stereo frames; the second halves become the overlaps.
  // Left and right may be the same channel.
  void (*store_stereo)(const float* xl, float* dl, const float* xr, float* dr, int16_t* out);
};
// The kernels in use (SSE2 unless SYLVO_PORTABLE is set or not available).
const _AC3_IMDCT_KERNELS& ac3_imdct_kernels();
const _AC3_IMDCT_KERNELS& ac3_imdct_kernels_portable();
// The SSE2 kernels (engine/decoder/x86/ac3_sse2.cpp); null without SSE2.
const _AC3_IMDCT_KERNELS* ac3_imdct_kernels_sse2();
// Steps shared by every kernel family: pre-twiddle into bit-reversed order,
// and the first two FFT stages as one radix-4 pass over n points.
void ac3_imdct_pre_long(const float* coeffs, float* zr, float* zi);
void ac3_imdct_pre_short(const float* coeffs, float (*zr)[64], float (*zi)[64]);
void ac3_imdct_radix4(float* re, float* im, int32_t n);

// ---- Tables (ac3_tables.cpp), equal to those of A/52 ----

extern const uint16_t ac3_frame_size_table[64][4];  // words at 48/44.1/32 kHz, kbit/s
extern const uint16_t ac3_nfchans_table[8];
extern const uint8_t ac3_slowdec[4], ac3_fastdec[4];
extern const uint16_t ac3_slowgain[4], ac3_dbpbtab[4];
extern const int16_t ac3_floortab[8];
extern const uint16_t ac3_fastgain[8];
extern const uint8_t ac3_bndtab[51];  // band starts, plus the end (253)
extern const uint8_t ac3_masktab[256];
extern const uint8_t ac3_latab[260];
extern const uint16_t ac3_hth[3][50];
extern const uint8_t ac3_baptab[64];
extern const uint8_t ac3_mant_bits[16];  // bits of a plain mantissa by bap
extern const int16_t ac3_q3[3], ac3_q5[5], ac3_q7[7], ac3_q11[11], ac3_q15[15];
extern const float ac3_exp_scale[25];  // 2^-(e+15)
