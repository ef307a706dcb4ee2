// MPEG audio decoder: ISO/IEC 11172-3 Layer I and Layer II, with the
// half-sampling-rate Layer II of ISO/IEC 13818-3. Layer III frames are found
// and skipped. Output is interleaved signed 16-bit stereo, left first.
//
// All state is the block mpa_state (one session at a time), touched only by
// the thread that drives the decode session, and reset by mpa_init.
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
  uint8_t buf[2048 + 4];  // the frame's audio data, then zeros for the last reads
  uint32_t length;        // bytes of data in buf
  uint32_t pos;           // next bit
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

enum : int32_t {
  MPA_STEPS = 36,    // 32-sample steps of a Layer II frame (12 of Layer I)
  MPA_HISTORY = 16,  // matrixed vectors the window reaches back (ages 0..15)
};

// ---------------------------------------------------------------- the decoder's block

struct _MPA_STATE {
  MpaHeader header;                 // header of the frame being gathered/decoded
  uint8_t frame[MPA_FRAME_BYTES];   // current frame after its header
  int32_t frame_fill;               // bytes of it gathered so far
  MpaBits bits;                     // bit reader of the current frame
  int16_t pcm_out[MPA_PCM_VALUES];  // output of the last mpa_decode call
  int32_t pcm_count;                // int16 values written by that call
  int32_t consumed;                 // payload bytes that call consumed (see mpa_decode)

  // Subband samples of the frame being decoded, four steps side by side:
  // samples[ch][step / 4][subband][step % 4].
  alignas(16) float samples[2][MPA_STEPS / 4][32][4];
  // Synthesis filter bank: per channel the matrixed 64-value vectors, the 16
  // of the previous frames (slot 15 the newest) followed by one per step of
  // the current frame. A channel a frame does not use keeps its vectors, and
  // they age with the steps of that frame as if in a ring of 16.
  alignas(16) float history[2][MPA_HISTORY + MPA_STEPS][64];

  // Tables built by mpa_init: grouped codes (3, 5 and 9 levels) to their
  // three signed digits, least significant first. Sized to the full code
  // width so a damaged code still indexes inside the table.
  int8_t group3[32][3];
  int8_t group5[128][3];
  int8_t group9[1024][3];
  // Scale factors 2 * 2^(-i/3); entry 63 (not allowed by the standard)
  // exists so a damaged frame reads inside the table.
  float scale[64];
};
extern _MPA_STATE mpa_state;

// The names the decoder's output and tables have always had: the
// demultiplexer takes mpa_pcm_out and mpa_consumed after each mpa_decode
// call; tests, benchmarks and fuzz targets use the rest.
inline MpaHeader& mpa_header = mpa_state.header;
inline int16_t (&mpa_pcm_out)[MPA_PCM_VALUES] = mpa_state.pcm_out;
inline int32_t& mpa_consumed = mpa_state.consumed;
inline int8_t (&mpa_group3)[32][3] = mpa_state.group3;
inline int8_t (&mpa_group5)[128][3] = mpa_state.group5;
inline int8_t (&mpa_group9)[1024][3] = mpa_state.group9;
inline float (&mpa_scale)[64] = mpa_state.scale;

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
int32_t mpa_sync_frame(MpaHeader* header, const uint8_t** data, const uint8_t* end, int32_t* first_call);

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

// Decode one frame from the bit reader into out (interleaved stereo; a
// single channel is written to both); *count receives the int16 values
// written (768 for Layer I, 2304 for Layer II).
void mpa_decode_layer1(MpaBits* bits, const MpaHeader* header, int16_t* out, int32_t* count);
void mpa_decode_layer2(MpaBits* bits, const MpaHeader* header, int16_t* out, int32_t* count);

// The polyphase synthesis filter bank over the `steps` (12 or 36) steps of
// mpa_state.samples: matrixing of every step, then windowing into `steps`
// x 32 interleaved stereo frames at out. With one channel its samples go to
// both output channels.
void mpa_synthesize_frame(int32_t channels, int32_t steps, int16_t* out);

// Kernel families of the filter bank. The SSE2 family computes exactly the
// portable family's floats: the same operations in the same order, four
// values side by side.
struct MpaKernels {
  // 32-point DCT-II, out[m] = sum in[k] cos((2k+1) m pi / 64), of four
  // vectors side by side: in[k][lane], out[m][lane].
  void (*dct4)(const float (*in)[4], float (*out)[4]);
  // Windowing of one step: left and right point at the step's newest
  // matrixed vector of each channel (the 15 older ones 64 floats apart
  // before it); 32 stereo frames at out. With right null the left channel
  // goes to both.
  void (*window)(const float* left, const float* right, int16_t* out);
};
const MpaKernels& mpa_kernels_portable();
// Null where SSE2 is not available.
const MpaKernels* mpa_kernels_sse2();
// The synthesis window D[i] of ISO/IEC 11172-3 as floats (512 values).
const float* mpa_window_floats();

// Bit reader.
void mpa_bits_init(MpaBits* bits, const uint8_t* data, int32_t length);
// count is 1..16.
inline uint32_t mpa_get_bits(MpaBits* bits, int32_t count) {
  const uint32_t byte = bits->pos >> 3;
  uint32_t value = 0;
  if (byte < bits->length) {
    const uint8_t* p = bits->buf + byte;
    const uint32_t word = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    value = (word << (bits->pos & 7)) >> (32 - count);
  }
  bits->pos += static_cast<uint32_t>(count);
  return value;
}
