// MPEG audio decoder: ISO/IEC 11172-3 Layer I and Layer II, with the
// half-sampling-rate Layer II of ISO/IEC 13818-3. Layer III frames are found
// and skipped. Output is interleaved signed 16-bit stereo, left first.
//
// All state is engine-global (one session at a time), touched only by the
// thread that drives the decode session, and reset by mpa_init.
#pragma once
#include <cstdint>

// ---------------------------------------------------------------- records

// One parsed frame header.
struct MpaHeader {
  uint32_t word;          // the four header bytes, first byte in the low-order position
  int32_t data_len;       // audio data bytes (after header, CRC word, Layer III side info)
  int32_t frame_len;      // frame bytes after the 4 header bytes
  int32_t bitrate;        // kbit/s
  int32_t rate;           // sample rate in Hz (already halved at half rates)
  int32_t bitrate_index;  // 0..14
  int32_t rate_index;     // 0..2
  int32_t half_rate;      // 1 when the ID bit is 0 (ISO/IEC 13818-3)
  int32_t crc;            // 1 when a CRC word follows the header
  int32_t padding;        // padding bit
  int32_t private_bit;    // private bit
  int32_t copyright;      // copyright bit
  int32_t original;       // original/copy bit
  int32_t layer;          // 1, 2 or 3
  int32_t mode;           // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  int32_t mode_ext;       // joint-stereo bound selector
  int32_t channels;       // 1 for single-channel mode, else 2
  int32_t emphasis;       // emphasis field
  int32_t side_info_len;  // Layer III side information bytes
};

// Bit reader over one frame's audio data: big-endian, most significant bit
// first. Reading past the end yields zero bits, so a damaged frame never
// reads outside the buffer.
struct MpaBits {
  uint8_t buf[2048];  // the frame's audio data
  int32_t left;       // bytes not yet moved into the bit buffer
  int32_t pos;        // next byte of buf
  uint32_t cache;     // bit buffer, next bit in the most significant position
  int32_t cache_bits; // valid bits in cache
};

// ---------------------------------------------------------------- sizes

enum : int32_t {
  MPA_FRAME_BYTES = 4096,                  // frame buffer (frame after its header)
  MPA_BLOCK_VALUES = 1152 * 2,             // int16 values of one decoded Layer II frame
  MPA_PCM_VALUES = 10 * MPA_BLOCK_VALUES,  // mpa_pcm_out: ten Layer II frames (46,080 bytes)
  MPA_DESCRIBE_SIZE = 32,                  // room for the text of mpa_describe_header
};
// Header word that never passes the check: the search starts afresh.
constexpr uint32_t MPA_INVALID_WORD = 0x88888888u;

// ---------------------------------------------------------------- globals

extern MpaHeader mpa_header;                 // header of the frame being gathered/decoded
extern int16_t mpa_pcm_out[MPA_PCM_VALUES];  // output of the last mpa_decode call
extern int32_t mpa_consumed;                 // payload bytes that call consumed (see mpa_decode)

// Synthesis filter bank: a ring of 16 matrixed 64-value vectors per channel
// (slot mpa_ring_pos is the newest); the ISO/IEC 11172-3 window D[i] stays
// inside mpa_synth.cpp.
extern float mpa_ring[2][16][64];
extern int32_t mpa_ring_pos;

// Tables built by mpa_init: grouped codes (3, 5 and 9 levels) to their three
// signed digits, least significant first. Sized to the full code width so a
// damaged code still indexes inside the table.
extern int8_t mpa_group3[32][3];
extern int8_t mpa_group5[128][3];
extern int8_t mpa_group9[1024][3];
// Scale factors 2 * 2^(-i/3); entry 63 (not allowed by the standard) exists
// so a damaged frame reads inside the table.
extern float mpa_scale[64];

// ---------------------------------------------------------------- constant tables (mpa_tables.cpp)

// Bit rates in kbit/s by [half_rate][layer - 1][bit-rate index].
extern const int16_t mpa_bitrates[2][3][15];
// Sampling frequencies by index (ISO/IEC 11172-3).
extern const int32_t mpa_rates[3];
// The synthesis window D[i] of ISO/IEC 11172-3 in units of 2^-16.
extern const int32_t mpa_window_d[512];

// A Layer II quantisation class: levels, whether three samples share one
// grouped code, and the bits of a code.
struct MpaQuantClass {
  int32_t levels;
  int32_t grouped;
  int32_t bits;
};
extern const MpaQuantClass mpa_quant_classes[17];

// A Layer II allocation table: subband limit, per subband the bits of the
// allocation field and the quantisation class of each allocation value
// (index 0 unused: allocation 0 means no samples).
struct MpaAllocTable {
  int32_t sblimit;
  int8_t nbal[32];
  int8_t cls[32][16];
};
// ISO/IEC 11172-3 tables 3-B.2a to 3-B.2d, and the ISO/IEC 13818-3 half-rate table.
extern const MpaAllocTable mpa_alloc_a, mpa_alloc_b, mpa_alloc_c, mpa_alloc_d, mpa_alloc_half;

// ---------------------------------------------------------------- functions

// Starts a fresh stream: invalid header word, cleared header, gathered
// count, synthesis ring and position; builds the grouping and scale tables.
void mpa_init();

// Decodes every Layer I/II frame completed within the payload into
// mpa_pcm_out, stores the sample rate of the last header parsed in *rate,
// and returns the bytes written (4 per stereo frame). A frame not yet
// complete is kept for the next call. *first_call is set to 1 by the caller
// and cleared when the first frame of the call starts (ps_audio_delay).
//
// Output contract: mpa_pcm_out holds ten Layer II frames. When it cannot
// take another frame, the call stops before that frame and consumes no more
// of the payload; mpa_consumed then tells how many bytes were used (it
// equals length when the whole payload was taken). The caller routes the
// PCM returned and calls again with the rest of the payload until
// mpa_consumed equals the length passed.
int32_t mpa_decode(const uint8_t* data, int32_t length, int32_t* rate, int32_t* first_call);

// Gathers the next frame: 1 when a whole frame is in the frame buffer (and,
// for Layers I and II, loaded into the bit reader), 0 when the data ran out.
// Headers that pass mpa_check_header but describe no decodable frame
// (free format, Layer II rate/mode pairs without an allocation table) are
// skipped like any other invalid header.
int32_t mpa_sync_frame(MpaHeader* header, const uint8_t** data, const uint8_t* end,
                       int32_t* first_call);

// True when the word looks like a header: sync, layer not 00, bit-rate index
// not 15, sampling-frequency index not 3 (the ID bit is not tested).
bool mpa_check_header(uint32_t word);
// True when a header that passed mpa_check_header describes a frame this
// decoder can gather and decode (or skip, for Layer III).
bool mpa_header_usable(uint32_t word);
// Fills the header record from its word.
void mpa_parse_header(MpaHeader* header);
// The Layer II allocation table for a parsed header; null when the standard
// allows no table for its bit rate and mode.
const MpaAllocTable* mpa_alloc_table(const MpaHeader* header);

// Names the stream from its first header: "%dHz %s" with "Mono" or "Stereo"
// into text (at least MPA_DESCRIBE_SIZE bytes); 1, or 0 when none is found.
int32_t mpa_describe_header(char* text, const uint8_t* data, int32_t length);

// Decode one frame from the bit reader into out; *count receives the int16
// values written (768 for Layer I, 2304 for Layer II).
void mpa_decode_layer1(MpaBits* bits, const MpaHeader* header, int16_t* out, int32_t* count);
void mpa_decode_layer2(MpaBits* bits, const MpaHeader* header, int16_t* out, int32_t* count);

// One 32-sample step of the polyphase synthesis filter bank. With s1 null a
// single channel is written as 32 consecutive samples, else two channels
// interleaved (64 values).
void mpa_synthesis(const float* s0, const float* s1, int16_t* out);
// 32-point DCT-II: out[m] = sum in[k] cos((2k+1) m pi / 64).
void mpa_dct32(const float* in, float* out);
// Window the ring of one channel into 32 samples written every `step` values.
void mpa_window_mono(int32_t channel, int16_t* out, int32_t step);
void mpa_window_stereo(int16_t* out);

// Bit reader.
void mpa_bits_init(MpaBits* bits, const uint8_t* data, int32_t length);
uint32_t mpa_get_bits(MpaBits* bits, int32_t count);
