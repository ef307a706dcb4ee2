// MPEG audio decoder: frame search, header parsing, frame gathering and the
// per-payload decode loop.
#include "engine/decoder/mpa.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/decoder/demux.h"

// The one decoder block that every function here reads and writes. mpa_init must run first, so
// that the header word is invalid and the grouping and scale tables are built.
_MPA_STATE mpa_state;

namespace {

// Every code of the field width, split into three base-`levels` digits
// (least significant first) centred on zero. Codes the standard does not
// allow simply wrap; they only occur in damaged frames.
template <int Size>
void build_grouping(int8_t (&table)[Size][3], int32_t levels) {
  // Digits are centred on zero. With 5 levels, code 7 gives 7%5-2=0, then 1-2=-1, then 0-2=-2, so
  // the table entry is {0,-1,-2}.
  const int32_t centre = levels / 2;
  for (int32_t code = 0; code < Size; ++code) {
    int32_t c = code;
    for (int32_t digit = 0; digit < 3; ++digit) {
      table[code][digit] = static_cast<int8_t>(c % levels - centre);
      c /= levels;
    }
  }
}

// Bytes to drop from a failing header word so that a sync byte that may
// start a header comes first.
int32_t shift_count(uint32_t word) {
  // The low byte is the oldest stream byte. The word is shifted by the fewest bytes that bring a
  // 0xFF followed by a byte of 0xF0 or more to the front; a lone 0xFF in the newest byte also
  // counts. When no such byte is found, the whole word is replaced.
  const uint32_t b1 = (word >> 8) & 0xFF, b2 = (word >> 16) & 0xFF, b3 = word >> 24;
  if (b1 == 0xFF && b2 >= 0xF0) return 1;
  if (b2 == 0xFF && b3 >= 0xF0) return 2;
  if (b3 == 0xFF) return 3;
  return 4;
}

// A header must pass the syntax check and also describe a frame that can be gathered.
bool header_ok(uint32_t word) { return mpa_check_header(word) && mpa_header_usable(word); }

}  // namespace

void mpa_init() {
  _MPA_STATE& s = mpa_state;
  // Zeroing clears the gathered count, the sample history and the header. The invalid word then
  // forces a fresh search.
  std::memset(&s, 0, sizeof s);
  s.header.word = MPA_INVALID_WORD;
  build_grouping(s.group3, 3);
  build_grouping(s.group5, 5);
  build_grouping(s.group9, 9);
  // Entry 0 is 2.0 and entry 3 is 1.0; each step of 3 halves the factor.
  for (int32_t i = 0; i < 64; ++i) s.scale[i] = static_cast<float>(2.0 * std::pow(2.0, -i / 3.0));
}

// ---------------------------------------------------------------- bit reader

void mpa_bits_init(MpaBits* bits, const uint8_t* data, int32_t length) {
  // The length is clamped to the 2048-byte buffer, and four zero bytes are added because
  // mpa_get_bits always reads four bytes from its current byte.
  if (length < 0) length = 0;
  if (length > 2048) length = 2048;
  std::memcpy(bits->buf, data, static_cast<size_t>(length));
  std::memset(bits->buf + length, 0, 4);
  bits->length = static_cast<uint32_t>(length);
  bits->pos = 0;
}

// ---------------------------------------------------------------- headers

bool mpa_check_header(uint32_t word) {
  const uint32_t b0 = word & 0xFF, b1 = (word >> 8) & 0xFF, b2 = (word >> 16) & 0xFF;
  // Byte 0 and the top nibble of byte 1 are the sync bits. The layer bits must not be 00, the
  // bit-rate index must not be 15, and the rate index must not be 3.
  return b0 == 0xFF && (b1 & 0xF0) == 0xF0 && (b1 & 0x06) != 0 && (b2 >> 4) != 15 && ((b2 >> 2) & 3) != 3;
}

void mpa_parse_header(MpaHeader* h) {
  const uint32_t w = h->word;
  const uint32_t b1 = (w >> 8) & 0xFF, b2 = (w >> 16) & 0xFF, b3 = w >> 24;
  h->half_rate = (b1 & 0x08) ? 0 : 1;
  // Layer bits 11, 10 and 01 give layers 1, 2 and 3.
  h->layer = 4 - static_cast<int32_t>((b1 >> 1) & 3);
  // A protection bit of 0 means a 16-bit CRC word follows the header.
  h->crc = (b1 & 1) ? 0 : 1;
  h->bitrate_index = static_cast<int32_t>(b2 >> 4);
  h->rate_index = static_cast<int32_t>((b2 >> 2) & 3);
  h->padding = static_cast<int32_t>((b2 >> 1) & 1);
  h->private_bit = static_cast<int32_t>(b2 & 1);
  h->mode = static_cast<int32_t>(b3 >> 6);
  h->mode_ext = static_cast<int32_t>((b3 >> 4) & 3);
  h->copyright = static_cast<int32_t>((b3 >> 3) & 1);
  h->original = static_cast<int32_t>((b3 >> 2) & 1);
  h->emphasis = static_cast<int32_t>(b3 & 3);
  h->channels = h->mode == 3 ? 1 : 2;

  // Guard the table lookups: a word that never passed the check still parses.
  if (h->layer < 1 || h->layer > 3 || h->bitrate_index > 14 || h->rate_index > 2) {
    // With all lengths at zero, mpa_header_usable rejects the word.
    h->bitrate = h->rate = h->frame_len = h->data_len = h->side_info_len = 0;
    return;
  }
  h->bitrate = mpa_bitrates[h->half_rate][h->layer - 1][h->bitrate_index];
  h->rate = mpa_rates[h->rate_index] >> h->half_rate;
  if (h->half_rate) h->side_info_len = h->channels == 1 ? 9 : 17;
  else h->side_info_len = h->channels == 1 ? 17 : 32;

  int32_t bytes;
  // For Layer II at 128 kbit/s and 44100 Hz, 144000*128/44100 is 417 by integer division. That is
  // 417 bytes plus padding, so frame_len is 413 without padding.
  if (h->layer == 1) bytes = (12000 * h->bitrate / h->rate) * 4 + h->padding * 4;
  else if (h->layer == 3 && h->half_rate) bytes = 72000 * h->bitrate / h->rate + h->padding;
  else bytes = 144000 * h->bitrate / h->rate + h->padding;
  // The frame buffer holds only the bytes after the 4 header bytes.
  h->frame_len = bytes - 4;
  h->data_len = h->frame_len - (h->layer == 3 ? h->side_info_len : 0) - (h->crc ? 2 : 0);
}

const MpaAllocTable* mpa_alloc_table(const MpaHeader* h) {
  if (h->half_rate) return &mpa_alloc_half;
  if (h->bitrate <= 0) return nullptr;
  // ISO/IEC 11172-3 allows neither two channels below 64 kbit/s or at
  // 80 kbit/s, nor one channel at 224 kbit/s or more.
  if (h->channels == 2 && (h->bitrate == 32 || h->bitrate == 48 || h->bitrate == 56 || h->bitrate == 80))
    return nullptr;
  if (h->channels == 1 && h->bitrate >= 224) return nullptr;
  const int32_t per_channel = h->bitrate / h->channels;
  // For mono at 32 kbit/s and 32000 Hz, the per-channel rate is 32, which gives table d. Stereo at
  // 192 kbit/s and 44100 Hz gives 96 per channel and so table b.
  if (per_channel <= 48) return h->rate == 32000 ? &mpa_alloc_d : &mpa_alloc_c;
  if (h->rate == 48000 || per_channel <= 80) return &mpa_alloc_a;
  return &mpa_alloc_b;
}

bool mpa_header_usable(uint32_t word) {
  MpaHeader h{};
  h.word = word;
  mpa_parse_header(&h);
  // Free format (bit-rate index 0) has no length in the header.
  if (h.bitrate <= 0 || h.frame_len <= 0 || h.data_len < 0 || h.frame_len > MPA_FRAME_BYTES) return false;
  if (h.layer == 2 && !mpa_alloc_table(&h)) return false;
  return true;
}

// ---------------------------------------------------------------- frame gathering

int32_t mpa_sync_frame(MpaHeader* h, const uint8_t** data, const uint8_t* end, int32_t* first_call) {
  const uint8_t* p = *data;
  // When no more than n bytes remain, they are all shifted in and 0 is returned. The word carries
  // over, so a header split between payloads is still found.
  while (!header_ok(h->word)) {
    const int32_t n = shift_count(h->word);
    const int32_t remaining = static_cast<int32_t>(end - p);
    const int32_t take = remaining <= n ? remaining : n;
    for (int32_t i = 0; i < take; ++i) h->word = (h->word >> 8) | (uint32_t{*p++} << 24);
    if (remaining <= n) {
      *data = p;
      return 0;
    }
  }
  // The word stays valid until its frame is complete, so a call that resumes a partly gathered
  // frame parses it again here.
  mpa_parse_header(h);

  // pcm_count/2 is the number of stereo frames this call has already produced when the first new
  // frame starts.
  if (*first_call && mpa_state.frame_fill == 0) {
    ps_audio_delay(h->rate, mpa_state.pcm_count / 2);
    *first_call = 0;
  }

  const int32_t need = h->frame_len - mpa_state.frame_fill;
  const int32_t remaining = static_cast<int32_t>(end - p);
  const int32_t take = remaining < need ? remaining : need;
  if (take > 0) {
    std::memcpy(mpa_state.frame + mpa_state.frame_fill, p, static_cast<size_t>(take));
    mpa_state.frame_fill += take;
    p += take;
  }
  *data = p;
  // A partial frame stays in frame_fill for the next call.
  if (take < need) return 0;

  // Layer III frames are gathered and dropped without a bit reader. The CRC word is skipped.
  if (h->layer != 3) mpa_bits_init(&mpa_state.bits, mpa_state.frame + (h->crc ? 2 : 0), h->data_len);
  h->word = MPA_INVALID_WORD;
  mpa_state.frame_fill = 0;
  return 1;
}

int32_t mpa_decode(const uint8_t* data, int32_t length, int32_t* rate, int32_t* first_call) {
  mpa_state.pcm_count = 0;
  if (length < 0) length = 0;
  const uint8_t* p = data;
  const uint8_t* end = data + length;
  // Stop before a frame that might not fit; the caller comes back with the rest.
  while (mpa_state.pcm_count + MPA_BLOCK_VALUES <= MPA_PCM_VALUES &&
         mpa_sync_frame(&mpa_state.header, &p, end, first_call)) {
    // Layer III leaves count at 0 and adds no output.
    int32_t count = 0;
    if (mpa_state.header.layer == 1)
      mpa_decode_layer1(&mpa_state.bits, &mpa_state.header, mpa_state.pcm_out + mpa_state.pcm_count, &count);
    else if (mpa_state.header.layer == 2)
      mpa_decode_layer2(&mpa_state.bits, &mpa_state.header, mpa_state.pcm_out + mpa_state.pcm_count, &count);
    mpa_state.pcm_count += count;
  }
  // This is less than length when the loop stopped because the output had no room for another
  // frame.
  mpa_state.consumed = static_cast<int32_t>(p - data);
  *rate = mpa_state.header.rate;
  return mpa_state.pcm_count * 2;
}

int32_t mpa_describe_header(char* text, const uint8_t* data, int32_t length) {
  for (int32_t i = 0; i + 4 <= length; ++i) {
    MpaHeader h{};
    // Bytes are packed in the same order mpa_sync_frame uses, first byte low. Only the syntax
    // check is applied, not mpa_header_usable.
    h.word = uint32_t{data[i]} | uint32_t{data[i + 1]} << 8 | uint32_t{data[i + 2]} << 16 | uint32_t{data[i + 3]} << 24;
    if (!mpa_check_header(h.word)) continue;
    mpa_parse_header(&h);
    std::snprintf(text, MPA_DESCRIBE_SIZE, "%dHz %s", static_cast<int>(h.rate), h.channels == 1 ? "Mono" : "Stereo");
    return 1;
  }
  return 0;
}
