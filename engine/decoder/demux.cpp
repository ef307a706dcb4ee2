#include "engine/decoder/demux.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "engine/decoder/ac3.h"
#include "engine/decoder/bitreader.h"
#include "engine/decoder/m2v.h"
#include "engine/decoder/mpa.h"
#include "engine/decoder/resample.h"
#include "engine/decoder/session.h"
#include "engine/decoder/spu.h"
#include "engine/decoder/startcode.h"
#include "engine/decoder/store.h"
#include "engine/source/ifo.h"
#include "engine/source/source_reader.h"
#include "engine/start_codes.h"

_PS_DEMUX_STATE ps_state = {};

namespace {

constexpr int32_t PACKET_MAX = 65535;
// Silence is handed on in pieces of this many stereo frames (below the
// resampler's 16,384-frame limit per push).
constexpr int32_t SILENCE_CHUNK_FRAMES = 4096;

// Payload of the packet being routed (a packet is at most 65535 bytes).
uint8_t g_payload[PACKET_MAX + 16];

_PS_DEMUX_STATE& S = ps_state;

// LPCM: the output of one packet as 16-bit stereo.
int16_t g_lpcm_out[PACKET_MAX * 2 + 64];

// Converter of rates other than 44.1 and 48 kHz to 44.1 kHz.
SwrContext* g_swr = nullptr;
int32_t g_swr_rate = 0;
int16_t g_swr_out[32768 * 2];

const int16_t SILENCE[SILENCE_CHUNK_FRAMES * 2] = {};

// The selected LPCM track was met in a form not decoded here (kept over
// seeks, so that the session can say so at its end).
bool g_lpcm_undecodable_met = false;

// How far an I picture's time stamp may lie from the time the pictures
// before it predict before a join whose time stamps restart or jump is taken
// (90 kHz: a quarter of a second, far beyond the rounding of time stamps).
constexpr int64_t JOIN_TOLERANCE90 = 22500;

// Difference a - b of two 33-bit PTS values, in the signed range.
int64_t PtsDiff(int64_t a, int64_t b) {
  int64_t d = (a - b) & ((int64_t(1) << 33) - 1);
  if (d >= (int64_t(1) << 32)) d -= int64_t(1) << 33;
  return d;
}

// Reads n payload bytes across blocks into dst; returns the bytes read
// (fewer only when the data ended).
int32_t ReadBytes(uint8_t* dst, int32_t n) {
  int32_t got = 0;
  while (got < n) {
    if (ps_cur >= ps_end) {
      if (dec_status >= DEC_STATUS_STOP) break;
      ps_fill_buffer();
      continue;
    }
    int32_t take = static_cast<int32_t>(ps_end - ps_cur);
    if (take > n - got) take = n - got;
    std::memcpy(dst + got, ps_cur, static_cast<size_t>(take));
    ps_cur += take;
    got += take;
  }
  return got;
}

void SkipBytes(int64_t n) {
  while (n > 0) {
    if (ps_cur >= ps_end) {
      if (dec_status >= DEC_STATUS_STOP) return;
      ps_fill_buffer();
      continue;
    }
    int64_t take = ps_end - ps_cur;
    if (take > n) take = n;
    ps_cur += take;
    n -= take;
  }
}

// The bytes of one packet after its length field: every read is checked
// against the length, and a packet whose headers claim more than it holds
// is invalid.
struct Packet {
  int32_t left;
  bool bad = false;
  explicit Packet(int32_t length) : left(length) {}
  int32_t Byte() {
    if (left < 1) {
      bad = true;
      return 0;
    }
    --left;
    return ps_get_byte();
  }
  void Skip(int32_t n) {
    if (n < 0 || n > left) {
      bad = true;
      n = left;
    }
    left -= n;
    SkipBytes(n);
  }
  // The rest of the packet, unread.
  void Drop() { Skip(left); }
  // The rest of the packet into g_payload; its length.
  int32_t Take() {
    int32_t n = ReadBytes(g_payload, left);
    left = 0;
    return n;
  }
};

// 33-bit PTS from the five PES bytes.
int64_t ReadPts(Packet& p) {
  int64_t b0 = p.Byte(), b1 = p.Byte(), b2 = p.Byte(), b3 = p.Byte(), b4 = p.Byte();
  return ((b0 >> 1) & 7) << 30 | b1 << 22 | (b2 >> 1) << 15 | b3 << 7 | b4 >> 1;
}

int32_t PtsMs(int64_t pts90) { return static_cast<int32_t>(static_cast<uint32_t>(pts90)) / 90; }

void SetAudioPts(int64_t pts) {
  S.audio_pts90 = pts;
  S.audio_pts = PtsMs(pts);
  S.audio_pts_seen = true;
  spu_log_pts(S.audio_pts);
}

// The rest of an MPEG-2 PES header after its first byte: the flags, the
// header length and the header data. Gives the PTS when one is present
// (*pts stays -1 otherwise); false for a header that does not fit.
bool ReadMpeg2Header(Packet& p, int64_t* pts) {
  *pts = -1;
  const int32_t flags = p.Byte();
  const int32_t header_length = p.Byte();
  if (p.bad) return false;
  if (flags & 0x80) {
    if (header_length < 5) return false;
    *pts = ReadPts(p);
    p.Skip(header_length - 5);
  } else {
    p.Skip(header_length);
  }
  return !p.bad;
}

// The MPEG-1 packet header after the length: stuffing, buffer size and time
// stamps. Gives the PTS when one is present (*pts stays -1 otherwise); false
// for a header this demultiplexer does not know.
bool ReadMpeg1Header(Packet& p, int32_t first, int64_t* pts) {
  *pts = -1;
  int32_t c = first;
  for (int stuffing = 0; c == 0xFF && stuffing < 16; ++stuffing) c = p.Byte();
  if ((c & 0xC0) == 0x40) {
    p.Byte();
    c = p.Byte();
  }
  if ((c & 0xE0) == 0x20) {
    // 0010: PTS; 0011: PTS and DTS. The flag byte holds the PTS's top bits.
    const int64_t b1 = p.Byte(), b2 = p.Byte(), b3 = p.Byte(), b4 = p.Byte();
    const int64_t value = (int64_t{(c >> 1) & 7} << 30) | b1 << 22 | (b2 >> 1) << 15 | b3 << 7 | b4 >> 1;
    if ((c & 0xF0) == 0x30) p.Skip(5);
    if (p.bad) return false;
    *pts = value;
  } else if (c != 0x0F) {
    return false;
  }
  return !p.bad;
}

_TITLE_INFO* ScanTitle() { return src_titles.Count > 0 && src_titles.Items ? &src_titles.Items[0] : nullptr; }

void SetCaption(char*& slot, const char* text) {
  if (!slot) slot = src_strdup(text);
}

// Scan mode: names audio track t of the first title once, with the
// demultiplexer's format code.
void NameAudioTrack(int32_t t, const char* format, int32_t code) {
  _TITLE_INFO* title = ScanTitle();
  if (!title || title->AudioCaption[t]) return;
  char text[32];
  std::snprintf(text, sizeof text, format, t);
  title->AudioFormat[t] = code;
  SetCaption(title->AudioCaption[t], text);
}

void PushRaw(const int16_t* samples, int32_t bytes) {
  if (dec_audio_rate == 48000 && dec_audio_mode_resamples()) rs_push(bytes, samples);
  else store_push_pcm(bytes, samples);
}

// Rates other than 44.1 and 48 kHz are brought to 44.1 kHz so that frames
// carry one rate whatever the source.
void PushConverted(const int16_t* samples, int32_t bytes) {
  if (!g_swr || g_swr_rate != dec_audio_rate) {
    swr_free(&g_swr);
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&g_swr, &stereo, AV_SAMPLE_FMT_S16, 44100, &stereo, AV_SAMPLE_FMT_S16, dec_audio_rate, 0,
                            nullptr) < 0 ||
        swr_init(g_swr) < 0) {
      swr_free(&g_swr);
      return;
    }
    g_swr_rate = dec_audio_rate;
  }
  int32_t frames = bytes / 4;
  while (frames > 0) {
    const int32_t piece = frames > 8192 ? 8192 : frames;
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(samples)};
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(g_swr_out)};
    int got = swr_convert(g_swr, out, 32768, in, piece);
    if (got > 0) store_push_pcm(got * 4, g_swr_out);
    samples += piece * 2;
    frames -= piece;
  }
}

void PushSilence(int64_t frames) {
  while (frames > 0) {
    const int32_t piece = frames > SILENCE_CHUNK_FRAMES ? SILENCE_CHUNK_FRAMES : static_cast<int32_t>(frames);
    ps_route_pcm(SILENCE, piece * 4);
    frames -= piece;
  }
}

// The A/V correction of the audio paths, then hand-on.
void RouteDecoded(const uint8_t* pcm, int32_t n) {
  if (S.av_sync.Pad > 0) {
    PushSilence(S.av_sync.Pad / 4);
    S.av_sync.FramesFed += S.av_sync.Pad / 4;
    S.av_sync.Pad = 0;
  }
  if (-static_cast<int64_t>(S.av_sync.Pad) > n) {
    S.av_sync.Pad += n;
    return;
  }
  const int32_t keep = n + S.av_sync.Pad;
  const int32_t from = -S.av_sync.Pad;
  S.av_sync.Pad = 0;
  if (keep <= 0) return;
  ps_route_pcm(reinterpret_cast<const int16_t*>(pcm + from), keep);
  S.av_sync.FramesFed += keep / 4;
}

// --- Private stream 1 -----------------------------------------------------------

void Ac3Packet(Packet& p, int32_t t) {
  p.Skip(3);  // frame count and first access unit pointer
  if (p.bad) return;
  if (dec_mode == DEC_MODE_SCAN) {
    NameAudioTrack(t, "[%02d] AC3 audio", PS_FORMAT_AC3);
    p.Drop();
    return;
  }
  const bool selected = t == dec_audio_track;
  if (!S.ac3_started[t] && dec_audio_on == 1 && S.track_format[t] == PS_FORMAT_ANY) {
    S.track_format[t] = PS_FORMAT_AC3;
    if ((dec_audio_format == PS_FORMAT_AC3 || dec_audio_format == PS_FORMAT_ANY) && selected) {
      const int32_t n = p.Take();
      if (dec_ac3_handling == DEC_AC3_DECODE) {
        ac3_reset();
        ps_decode_ac3_packet(g_payload, n);
        S.ac3_started[t] = 1;
      } else if (dec_ac3_handling == DEC_AC3_COPY) {
        int32_t sync = 0;
        while (sync + 1 < n && !(g_payload[sync] == 0x0B && g_payload[sync + 1] == 0x77)) ++sync;
        if (sync + 1 < n) {
          // The copy begins with the first whole frame; a payload without a
          // sync word waits for the next one.
          if (FILE* f = std::fopen(dec_ac3_path, "wb")) {
            std::fwrite(g_payload + sync, 1, static_cast<size_t>(n - sync), f);
            std::fclose(f);
          }
          S.ac3_started[t] = 1;
        } else {
          S.track_format[t] = PS_FORMAT_ANY;
        }
      }
      return;
    }
  } else if (S.ac3_started[t]) {
    const int32_t n = p.Take();
    if (dec_ac3_handling == DEC_AC3_DECODE) {
      ps_decode_ac3_packet(g_payload, n);
    } else if (dec_ac3_handling == DEC_AC3_COPY) {
      if (FILE* f = std::fopen(dec_ac3_path, "ab")) {
        std::fwrite(g_payload, 1, static_cast<size_t>(n), f);
        std::fclose(f);
      }
    }
    return;
  }
  p.Drop();
}

// Decodes an LPCM payload into 16-bit stereo at 48 kHz: 16, 20 and 24-bit
// samples, mono (to both sides) or stereo, at 48 kHz, are decoded at their
// level (their top 16 bits); other rates and channel counts give silence of
// the same length, and the track is marked as one that cannot be decoded.
int32_t DecodeLpcm(const uint8_t* data, int32_t n, int32_t header_byte) {
  const int32_t quant = (header_byte >> 6) & 3;  // 0 16-bit, 1 20-bit, 2 24-bit
  const int32_t rate = ((header_byte >> 4) & 3) == 1 ? 96000 : 48000;
  const int32_t channels = (header_byte & 7) + 1;
  const int32_t bits = quant == 0 ? 16 : quant == 1 ? 20 : 24;
  // A group holds two samples of every channel (the unit of 20/24-bit
  // packing): first the top 16 bits of each of its samples, big-endian, in
  // stream order; then their low bits (a byte each at 24 bits, a nibble each
  // at 20), which 16-bit output leaves out.
  const int32_t group = 2 * channels * bits / 8;
  // Carried bytes first, then whole groups; the rest waits for the next packet.
  uint8_t joined[sizeof S.lpcm_carry + PACKET_MAX];
  std::memcpy(joined, S.lpcm_carry, static_cast<size_t>(S.lpcm_carry_len));
  std::memcpy(joined + S.lpcm_carry_len, data, static_cast<size_t>(n));
  const int32_t total = S.lpcm_carry_len + n;
  const int32_t groups = total / group;
  S.lpcm_carry_len = total - groups * group;
  std::memcpy(S.lpcm_carry, joined + groups * group, static_cast<size_t>(S.lpcm_carry_len));

  int32_t frames = 0;
  if (quant != 3 && rate == 48000 && channels <= 2) {
    for (int32_t g = 0; g < groups; ++g) {
      const uint8_t* s = joined + g * group;
      for (int k = 0; k < 2; ++k) {
        const uint8_t* sample = s + k * 2 * channels;
        const int16_t left = static_cast<int16_t>(sample[0] << 8 | sample[1]);
        const int16_t right = channels == 2 ? static_cast<int16_t>(sample[2] << 8 | sample[3]) : left;
        g_lpcm_out[2 * frames] = left;
        g_lpcm_out[2 * frames + 1] = right;
        ++frames;
      }
    }
  } else {
    S.lpcm_undecodable = true;
    g_lpcm_undecodable_met = true;
    frames = static_cast<int32_t>(static_cast<int64_t>(groups) * 2 * 48000 / rate);
    std::memset(g_lpcm_out, 0, static_cast<size_t>(frames) * 4);
  }
  return frames * 4;
}

void OutputLpcm(const uint8_t* data, int32_t n, int32_t header_byte) {
  int32_t bytes = DecodeLpcm(data, n, header_byte);
  const uint8_t* out = reinterpret_cast<const uint8_t*>(g_lpcm_out);
  if (S.lpcm_pad < 0) {
    if (-S.lpcm_pad > bytes) {
      S.lpcm_pad += bytes;
      return;
    }
    out += -S.lpcm_pad;
    bytes += S.lpcm_pad;
    S.lpcm_pad = 0;
  }
  if (bytes > 0) RouteDecoded(out, bytes);
}

void LpcmPacket(Packet& p, int32_t t, bool stamped) {
  if (dec_mode == DEC_MODE_SCAN) {
    NameAudioTrack(t, "[%02d] LPCM audio", PS_FORMAT_LPCM);
    p.Drop();
    return;
  }
  if (t != dec_audio_track) {
    p.Drop();
    return;
  }
  S.track_format[t] = PS_FORMAT_LPCM;
  // Frame count, first access unit (2), emphasis/frame number, format, range.
  int32_t header[6];
  for (int32_t& b : header) b = p.Byte();
  if (p.bad) return;
  const int32_t n = p.Take();
  const bool starting = !S.lpcm_started;
  if (!S.lpcm_started) {
    if (dec_audio_on != 1 || (dec_audio_format != PS_FORMAT_LPCM && dec_audio_format != PS_FORMAT_ANY)) return;
    S.lpcm_pad = 0;
    if (S.audio_pts_seen && S.start_video_pts_seen) {
      const int64_t d = PtsDiff(S.audio_pts90, S.start_video_pts90);
      // Only a plausible start offset is corrected.
      if (d <= PS_MAX_SYNC_OFFSET90 && d >= -PS_MAX_SYNC_OFFSET90) S.lpcm_pad = static_cast<int32_t>(d / 90) * 192;
    }
    dec_audio_rate = 48000;
    S.lpcm_carry_len = 0;
    if (S.lpcm_pad > 0) {
      PushSilence(S.lpcm_pad / 4);
      S.av_sync.FramesFed += S.lpcm_pad / 4;
      S.lpcm_pad = 0;
    }
    S.lpcm_started = 1;
  }
  dec_audio_rate = 48000;
  if (S.av_sync.Armed) {
    if (starting || S.av_sync.ArmPicture == 0 || S.av_sync.FramesFed == 0) {
      // The start was placed against the pictures above.
      S.av_sync.Armed = 0;
    } else if (stamped) {
      // The time stamp is that of the first frame beginning in this packet
      // (the pointer counts from its own last byte, 3 header bytes before
      // the samples); the samples before it, and those carried, end the
      // frame before and are handed on ahead of it.
      const int32_t first_unit = header[1] << 8 | header[2];
      const int32_t before = first_unit >= 4 && first_unit - 4 <= n ? first_unit - 4 : 0;
      const int32_t quant = (header[4] >> 6) & 3;
      const int32_t group = 2 * ((header[4] & 7) + 1) * (quant == 0 ? 16 : quant == 1 ? 20 : 24) / 8;
      ps_audio_delay(48000, (S.lpcm_carry_len + before) / group * 2);
    }
  }
  OutputLpcm(g_payload, n, header[4]);
}

void SubpicturePacket(Packet& p, int32_t s) {
  if (dec_mode == DEC_MODE_SCAN) {
    if (_TITLE_INFO* title = ScanTitle()) {
      char text[32];
      std::snprintf(text, sizeof text, "[%02d] subtitle", s);
      SetCaption(title->SubpictureCaption[s], text);
    }
    p.Drop();
    return;
  }
  if (dec_sub_track >= 0 && s == dec_sub_track) {
    const int32_t n = p.Take();
    spu_log_packet(g_payload, n);
    spu_gather_packet(g_payload, n);
    return;
  }
  p.Drop();
}

void PrivateStream1(int32_t length) {
  Packet p(length);
  p.Byte();  // first flags byte
  int64_t pts;
  if (!ReadMpeg2Header(p, &pts)) return p.Drop();
  if (pts >= 0) SetAudioPts(pts);
  const int32_t sub = p.Byte();
  if (p.bad) return p.Drop();
  if (sub >= 0x80 && sub <= 0x87) Ac3Packet(p, sub - 0x80);
  else if (sub >= 0xA0 && sub <= 0xA7) LpcmPacket(p, sub - 0xA0, pts >= 0);
  else if (sub >= 0x88 && sub <= 0x8F) {
    if (sub - 0x88 == dec_audio_track && dec_mode != DEC_MODE_SCAN) S.track_format[sub - 0x88] = PS_FORMAT_DTS;
    p.Drop();
  } else if (sub >= 0x20 && sub <= 0x3F) SubpicturePacket(p, sub - 0x20);
  else p.Drop();
  p.Drop();
}

void PrivateStream2(int32_t length) {
  Packet p(length);
  ++S.nav_count;
  // The second private stream 2 packet after a pack header is the data
  // search information, which carries the VOB and cell ids.
  if (S.nav_count == 2 && length >= 29) {
    p.Skip(25);
    const int32_t vob_hi = p.Byte(), vob_lo = p.Byte();
    const int32_t cell_hi = p.Byte(), cell_lo = p.Byte();
    if (!p.bad) {
      S.vob_id = static_cast<uint16_t>(vob_hi << 8 | vob_lo);
      S.cell_id = static_cast<uint16_t>(cell_hi << 8 | cell_lo);
      spu_log_nav(S.vob_id);
    }
  }
  p.Drop();
}

void MpegAudioPacket(int32_t length, int32_t t) {
  Packet p(length);
  if (dec_mode == DEC_MODE_SCAN) {
    _TITLE_INFO* title = ScanTitle();
    if (title && !title->AudioCaption[t]) {
      int32_t first = p.Byte();
      bool known = true;
      if ((first & 0xC0) == 0x80) {
        p.Byte();
        p.Skip(p.Byte());
      } else {
        int64_t pts;
        known = ReadMpeg1Header(p, first, &pts);
      }
      if (known && !p.bad) {
        const int32_t n = p.Take();
        char description[MPA_DESCRIBE_SIZE];
        if (mpa_describe_header(description, g_payload, n)) {
          char text[64];
          std::snprintf(text, sizeof text, "[%02d] MPA (%s)", t, description);
          SetCaption(title->AudioCaption[t], text);
          title->AudioFormat[t] = PS_FORMAT_MPA;
        }
      }
    }
    return p.Drop();
  }
  // Only the selected track is decoded, whatever its header kind: two MPEG
  // audio streams must not be mixed into one output.
  if (t != dec_audio_track) return p.Drop();
  const int32_t first = p.Byte();
  int64_t pts;
  if ((first & 0xC0) == 0x80) {
    S.track_format[t] = PS_FORMAT_MPA;
    if (!ReadMpeg2Header(p, &pts)) return p.Drop();
  } else if (!ReadMpeg1Header(p, first, &pts)) {
    return p.Drop();
  }
  // MPEG-1 time stamps serve the start alignment as MPEG-2 ones do.
  if (pts >= 0) SetAudioPts(pts);
  if (p.bad) return p.Drop();
  if (!S.mpa_started[t]) {
    if (dec_audio_on != 1 || (dec_audio_format != PS_FORMAT_MPA && dec_audio_format != PS_FORMAT_ANY)) return p.Drop();
    mpa_init();
    S.mpa_started[t] = 1;
  }
  const int32_t n = p.Take();
  ps_decode_mpa_packet(g_payload, n);
}

// Positions the bit reader on a video payload; false for a packet to skip.
bool VideoPacket(int32_t length) {
  Packet p(length);
  const int32_t first = p.Byte();
  int64_t pts;
  const bool known = (first & 0xC0) == 0x80 ? ReadMpeg2Header(p, &pts) : ReadMpeg1Header(p, first, &pts);
  if (!known || p.bad) return p.Drop(), false;
  if (pts >= 0) {
    S.video_pts90 = pts;
    S.video_pts = PtsMs(pts);
    S.video_pts_seen = true;
    S.video_pts_fresh = true;
    if (dec_audio_on == 0) {
      S.start_video_pts90 = pts;
      S.start_video_pts = S.video_pts;
      S.start_video_pts_seen = true;
    }
  }
  // The payload may run on into the next block.
  ps_video_end = ps_cur + p.left;
  return true;
}

// Drops bytes until code (the last four bytes read) is a start code, or a
// stop status is set. A code beginning inside code itself is reached a byte
// at a time; otherwise the block is searched at once and the four bytes at
// its first code (or its last two bytes, where one may begin) are read: the
// bytes read are those of the byte-by-byte search.
uint32_t SeekStartCode(uint32_t code) {
  while ((code >> 8) != 1 && dec_status < DEC_STATUS_STOP) {
    if (ps_end - ps_cur >= 3) {
      const uint8_t t[6] = {uint8_t(code >> 24), uint8_t(code >> 16), uint8_t(code >> 8),
                            uint8_t(code),       ps_cur[0],           ps_cur[1]};
      bool near = false;
      for (int k = 1; k <= 3 && !near; ++k) near = t[k] == 0 && t[k + 1] == 0 && t[k + 2] == 1;
      if (!near) {
        const uint8_t* found = dec_find_start_code(ps_cur, ps_end);
        ps_cur = const_cast<uint8_t*>(found != ps_end ? found : ps_end - 2);
        code = static_cast<uint32_t>(ps_get_word16()) << 16;
        code |= ps_get_word16();
        continue;
      }
    }
    code = code << 8 | ps_get_byte();
  }
  return code;
}

}  // namespace

void ps_demux_reset() {
  ps_state = _PS_DEMUX_STATE{};
  swr_free(&g_swr);
  g_swr_rate = 0;
}

int32_t ps_audio_pts_ms() { return S.audio_pts; }
bool ps_get_audio_pts_seen() { return S.audio_pts_seen; }

double ps_picture_subtitle_time(uint32_t picture_number) {
  return ps_cell_time_base() + S.av_sync.ArmVideoPts * 0.001 +
         (double(picture_number) - double(S.arm_display)) / dec_source_fps;
}

int32_t ps_lpcm_undecodable_met() { return g_lpcm_undecodable_met ? 1 : 0; }

void ps_forget_undecodable() { g_lpcm_undecodable_met = false; }

void ps_count_fed(int32_t amount) { S.av_sync.FramesFed += amount; }

void ps_next_packet() {
  while (dec_status < DEC_STATUS_STOP) {
    uint32_t code = static_cast<uint32_t>(ps_get_word16()) << 16;
    code |= ps_get_word16();
    code = SeekStartCode(code);
    if (dec_status >= DEC_STATUS_STOP) return;
    const int32_t id = static_cast<int32_t>(code & 0xFF);
    if (id == STREAM_ID_PACK) {
      spu_log_pack();
      SkipBytes(8);
      S.nav_count = 0;
      continue;
    }
    if (id < STREAM_ID_SYSTEM_HEADER) continue;  // not a packet: the search goes on
    const int32_t length = ps_get_word16();
    if (dec_status >= DEC_STATUS_STOP) return;
    if (id == STREAM_ID_PRIVATE_2) PrivateStream2(length);
    else if (id == STREAM_ID_PRIVATE_1) PrivateStream1(length);
    else if (id >= STREAM_ID_MPEG_AUDIO_FIRST && id <= STREAM_ID_MPEG_AUDIO_FIRST + 7)
      MpegAudioPacket(length, id - STREAM_ID_MPEG_AUDIO_FIRST);
    else if (id == STREAM_ID_VIDEO_FIRST) {
      if (VideoPacket(length)) return;
    } else SkipBytes(length);
  }
}

void ps_gather_subpictures(PsReadBlockFn input) {
  const PsReadBlockFn decoding_input = ps_read_block;
  ps_read_block = input;
  ps_init_reader();
  while (dec_status < DEC_STATUS_STOP) {
    if (ps_video_end > ps_cur) SkipBytes(ps_video_end - ps_cur);
    if (dec_status >= DEC_STATUS_STOP) break;
    ps_next_packet();
  }
  ps_read_block = decoding_input;
}

void ps_replay_subpictures(int32_t first, int32_t end) {
  size_t at = 0;
  while (at < spu_state.log_size) {
    SpuLogged e;
    std::memcpy(&e, spu_state.log + at, sizeof e);
    const uint8_t* payload = spu_state.log + at + sizeof e;
    at += (sizeof e + static_cast<size_t>(e.length) + SPU_LOG_ALIGN - 1) / SPU_LOG_ALIGN * SPU_LOG_ALIGN;
    if (e.sector < first) continue;
    if (e.sector >= end) break;
    switch (e.kind) {
      case SPU_LOGGED_PTS: S.audio_pts = e.value; break;
      case SPU_LOGGED_NAV: S.vob_id = static_cast<uint16_t>(e.value); break;
      default: spu_gather_packet(payload, e.length); break;
    }
  }
}

void ps_arm_av_sync(int32_t pictures_decoded) {
  S.av_sync.Armed = 1;
  S.av_sync.ArmPicture = pictures_decoded;
  S.av_sync.ArmVideoPts = S.video_pts;
  S.arm_video_pts90 = S.video_pts90;
  S.arm_video_pts_seen = S.video_pts_seen;
  // The pictures numbered so far are all shown before the group of this I
  // picture; its temporal reference counts the B pictures of the group that
  // follow it in the data and are shown before it. The first I picture after
  // an open or seek is shown first: the B pictures after it, which lean on
  // the group before, are passed over.
  const int32_t reordered = pictures_decoded > 0 ? m2v_state.temporal_reference : 0;
  S.arm_display = pictures_decoded + reordered;
  // A join whose time stamps restart or jump: this I picture's time stamp
  // is not the one the pictures since the last armed I picture lead to.
  // (Only an I picture stamped itself is compared: a stamp left from an
  // earlier picture would look like a jump.)
  if (!S.picture_pts_fresh) return;
  const double fps = dec_source_fps > 0 ? dec_source_fps : 25.0;
  if (S.arm_video_pts_seen && S.prev_arm_seen && pictures_decoded > 0) {
    const int64_t predicted =
        S.prev_arm_pts90 + static_cast<int64_t>((S.arm_display - S.prev_arm_display) * 90000.0 / fps);
    const int64_t error = PtsDiff(S.arm_video_pts90, predicted);
    if (error > JOIN_TOLERANCE90 || error < -JOIN_TOLERANCE90) S.join_crossed = true;
  }
  S.prev_arm_pts90 = S.arm_video_pts90;
  S.prev_arm_display = S.arm_display;
  S.prev_arm_seen = S.arm_video_pts_seen;
}

void ps_note_picture_header() {
  S.picture_pts_fresh = S.video_pts_fresh;
  S.video_pts_fresh = false;
}

void ps_note_gap_crossed() { S.gap_crossed = true; }

void ps_audio_delay(int32_t rate, int32_t extra) {
  if (!S.av_sync.Armed) return;
  // The first audio after the open or seek is placed against the start
  // picture, also when the stream carries it only after a later I picture
  // (small pictures, or audio multiplexed late): nothing has been handed on
  // yet, so its offset from the start is the whole correction.
  const bool at_start = S.av_sync.ArmPicture == 0 || (S.av_sync.FramesFed == 0 && S.start_video_pts_seen);
  const int64_t video90 = S.av_sync.ArmPicture == 0 ? S.arm_video_pts90 : S.start_video_pts90;
  const bool video_seen = S.av_sync.ArmPicture == 0 ? S.arm_video_pts_seen : S.start_video_pts_seen;
  int64_t d = 0;
  if (S.audio_pts_seen && (at_start ? video_seen : S.arm_video_pts_seen)) {
    const int64_t diff90 = PtsDiff(S.audio_pts90, at_start ? video90 : S.arm_video_pts90);
    if (diff90 <= PS_MAX_SYNC_OFFSET90 && diff90 >= -PS_MAX_SYNC_OFFSET90)
      d = (diff90 / 90) * (rate == 48000 ? 192 : 176) / 4;
  }
  const double fps = dec_source_fps > 0 ? dec_source_fps : 25.0;
  // The audio due by the armed I picture: the pictures shown before it.
  const int64_t expected = static_cast<int64_t>(S.arm_display * static_cast<double>(rate) / fps);
  // Frames the audio is behind the pictures (negative: ahead).
  const int64_t drift64 = expected - (S.av_sync.FramesFed + static_cast<int64_t>(extra)) + d;
  int64_t pad = 0;
  if (at_start) {
    pad = d;
  } else if (S.join_crossed) {
    // A cell join whose time stamps restart or jump: the audio of the cell
    // before ran short of (or past) its pictures; the new cell's sound
    // starts with its pictures.
    pad = drift64;
    S.av_sync.Measures = 0;
  } else if (S.gap_crossed) {
    // Audio lost with skipped damage: the sound after it goes on in step
    // with the pictures, silence standing in for what is missing.
    if (drift64 > 1500 || drift64 < -1500) pad = drift64;
    S.av_sync.Measures = 0;
  } else if (dec_av_sync && m2v_state.mpeg2) {
    const int32_t drift = static_cast<int32_t>(drift64 > INT32_MAX    ? INT32_MAX
                                               : drift64 < -INT32_MAX ? -INT32_MAX
                                                                      : drift64);
    if (S.av_sync.Measures == 0) {
      S.av_sync.BestDrift = drift;
      S.av_sync.Measures = 1;
    } else {
      // Measurements that disagree on the direction say nothing sure: the
      // group corrects nothing. Otherwise the smallest one is what the
      // sound is surely off by.
      if ((drift < 0) != (S.av_sync.BestDrift < 0)) S.av_sync.BestDrift = 0;
      else if (std::abs(drift) < std::abs(S.av_sync.BestDrift)) S.av_sync.BestDrift = drift;
      if (S.av_sync.Measures < 3) {
        ++S.av_sync.Measures;
      } else {
        // Never more than this last measurement found.
        if (std::abs(S.av_sync.BestDrift) > 1500) pad = S.av_sync.BestDrift;
        S.av_sync.Measures = 0;
      }
    }
  }
  S.av_sync.Pad = static_cast<int32_t>(pad * 4);
  S.av_sync.Armed = 0;
  S.gap_crossed = false;
  S.join_crossed = false;
}

double ps_cell_time_base() {
  const int32_t selected = src_get_title();
  if (selected < 0 || selected >= src_titles.Count || !src_titles.Items) return 0.0;
  const _TITLE_INFO& title = src_titles.Items[selected];
  double sum = 0.0;
  for (int32_t i = 0; i < title.CellCount; ++i) {
    const _CELL_INFO& cell = title.Cells[i];
    const bool before =
        title.SourceKind == 0 ? cell.VobId < S.vob_id : static_cast<int32_t>(cell.VobId) - 1 < src_get_file_index();
    if (!before) break;
    sum += cell.Duration;
  }
  return sum;
}

void ps_flush_audio() {
  // The converter of other rates holds a few samples for its filter.
  if (g_swr) {
    for (;;) {
      uint8_t* out[1] = {reinterpret_cast<uint8_t*>(g_swr_out)};
      const int got = swr_convert(g_swr, out, 32768, nullptr, 0);
      if (got <= 0) break;
      store_push_pcm(got * 4, g_swr_out);
    }
    swr_free(&g_swr);
    g_swr_rate = 0;
  }
  rs_drain();
}

void ps_route_pcm(const int16_t* samples, int32_t bytes) {
  if (bytes <= 0) return;
  const bool resampling = dec_audio_mode_resamples();
  if (resampling && dec_audio_rate != 48000 && dec_audio_rate != 44100) PushConverted(samples, bytes);
  else PushRaw(samples, bytes);
}

void ps_decode_ac3_packet(const uint8_t* data, int32_t length) {
  dec_audio_rate = 48000;
  int32_t first = 1;
  // The decoder stops when its output area is full; the rest is fed again.
  while (length > 0) {
    const int32_t n = ac3_decode(data, length, &first);
    if (n > 0) RouteDecoded(ac3_pcm_out, n);
    const int32_t left = ac3_input_left;
    if (left <= 0 || left >= length) break;
    data += length - left;
    length = left;
  }
}

void ps_decode_mpa_packet(const uint8_t* data, int32_t length) {
  int32_t first = 1;
  while (length > 0) {
    int32_t rate = dec_audio_rate;
    const int32_t n = mpa_decode(data, length, &rate, &first);
    if (rate > 0) dec_audio_rate = rate;
    if (n > 0) RouteDecoded(reinterpret_cast<const uint8_t*>(mpa_pcm_out), n);
    const int32_t used = mpa_consumed;
    if (used <= 0 || used >= length) break;
    data += used;
    length -= used;
  }
}
