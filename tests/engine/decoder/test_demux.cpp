// The program-stream demultiplexer on hand-built packs: LPCM decoding (mono,
// split frames, 20 and 24-bit as FFmpeg decodes them, other formats as
// silence), the start correction of LPCM, the A/V-sync measurements and cell
// joins, packets whose lengths do not hold together, and gaps before packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/decoder/bitreader.h"
#include "engine/decoder/demux.h"
#include "engine/decoder/m2v.h"
#include "engine/decoder/resample.h"
#include "engine/decoder/session.h"
#include "engine/decoder/store.h"

namespace {

using Bytes = std::vector<uint8_t>;

// resize and copy rather than insert: GCC 12 at -O2 reports a false
// out-of-bounds move in vector's range insert for these small vectors.
void Append(Bytes& out, const Bytes& more) {
  const size_t at = out.size();
  out.resize(at + more.size());
  std::copy(more.begin(), more.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

Bytes PackHeader() { return {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8}; }

Bytes PtsBytes(int64_t pts, int prefix) {
  return {static_cast<uint8_t>(prefix << 4 | ((pts >> 29) & 0x0E) | 1), static_cast<uint8_t>(pts >> 22),
          static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1), static_cast<uint8_t>(pts >> 7),
          static_cast<uint8_t>(((pts << 1) & 0xFE) | 1)};
}

// A PES packet of stream `id` with an MPEG-2 header; `body` follows the header.
Bytes Pes(int id, const Bytes& body, int64_t pts = -1) {
  Bytes header = {0x81, static_cast<uint8_t>(pts >= 0 ? 0x80 : 0x00), static_cast<uint8_t>(pts >= 0 ? 5 : 0)};
  if (pts >= 0) Append(header, PtsBytes(pts, 2));
  const size_t length = header.size() + body.size();
  Bytes p = {
      0x00, 0x00, 0x01, static_cast<uint8_t>(id), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  Append(p, header);
  Append(p, body);
  return p;
}

// LPCM format byte: quantisation (0 16-bit, 1 20-bit, 2 24-bit), rate (0
// 48 kHz, 1 96 kHz), channels - 1.
uint8_t LpcmFormat(int quant, int rate, int channels) {
  return static_cast<uint8_t>(quant << 6 | rate << 4 | (channels - 1));
}

// Private stream 1 LPCM packet of track t: substream id, the 6-byte header, data.
Bytes Lpcm(int t, uint8_t format, const Bytes& data, int64_t pts = -1) {
  Bytes body = {static_cast<uint8_t>(0xA0 + t), 0x01, 0x00, 0x04, 0x00, format, 0x80};
  Append(body, data);
  return Pes(0xBD, body, pts);
}

// Big-endian 16-bit samples.
Bytes BigEndian(const std::vector<int16_t>& samples) {
  Bytes b;
  for (int16_t s : samples) {
    b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    b.push_back(static_cast<uint8_t>(s));
  }
  return b;
}

std::vector<int16_t> Ramp(size_t n, int start) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(start + 37 * static_cast<int>(i) * ((i & 1) ? -1 : 1));
  return v;
}

// A fresh session for the demultiplexer alone: empty store, pictures and
// PCM, LPCM track `track` selected, the given audio mode.
void SelectLpcmTrack(int32_t track, int32_t audio_mode) {
  store_clear();
  dec_reset_session();
  dec_mode = DEC_MODE_AV;
  dec_audio_mode = audio_mode;
  dec_audio_track = track;
  dec_audio_format = PS_FORMAT_LPCM;
  ps_demux_reset();
}

// Runs the demultiplexer over a whole stream with LPCM track `track`
// selected and the PCM kept at its rate; returns what reached the FIFO.
std::vector<int16_t> Demux(const Bytes& stream, int track = 0) {
  SelectLpcmTrack(track, 5);
  dec_audio_on = 1;
  dec_program_stream = 1;
  ps_next_packet_fn = ps_next_packet;
  ps_set_memory_input(stream.data(), stream.size());
  ps_init_reader();
  std::vector<int16_t> out(store_pcm, store_pcm + store_pcm_fill);
  ps_set_source_input();
  dec_audio_on = 0;
  store_clear();
  return out;
}

TEST(DemuxLpcm, StereoFramesSplitAcrossPacketsAreCarriedOver) {
  const std::vector<int16_t> samples = Ramp(2 * 300, 100);
  const Bytes data = BigEndian(samples);
  for (size_t cut : {size_t(1), size_t(3), size_t(402), size_t(403), size_t(1198)}) {
    Bytes stream = PackHeader();
    Append(stream, Lpcm(0, LpcmFormat(0, 0, 2), Bytes(data.begin(), data.begin() + cut)));
    Append(stream, PackHeader());
    Append(stream, Lpcm(0, LpcmFormat(0, 0, 2), Bytes(data.begin() + cut, data.end())));
    EXPECT_EQ(Demux(stream), samples) << "cut after byte " << cut;
  }
}

TEST(DemuxLpcm, MonoIsDuplicatedToBothSides) {
  const std::vector<int16_t> mono = Ramp(301, -500);
  Bytes stream = PackHeader();
  Append(stream, Lpcm(0, LpcmFormat(0, 0, 1), BigEndian(mono)));
  std::vector<int16_t> expected;
  for (size_t i = 0; i + 1 < mono.size(); i += 2)
    for (int k = 0; k < 2; ++k) expected.insert(expected.end(), {mono[i + k], mono[i + k]});
  // The odd last sample waits for the next packet.
  EXPECT_EQ(Demux(stream), expected);
}

// What FFmpeg's DVD LPCM decoder makes of the same payload, as 16-bit
// stereo at the stream's level: the top 16 bits of each sample, mono on
// both sides. Empty when FFmpeg does not decode it.
std::vector<int16_t> TheirLpcm(uint8_t format, const Bytes& data) {
  std::vector<int16_t> out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PCM_DVD);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // The decoder reads the last three bytes of the LPCM header itself.
  Bytes payload = {0x00, format, 0x80};
  Append(payload, data);
  if (ctx && pkt && frame && avcodec_open2(ctx, codec, nullptr) == 0 &&
      av_new_packet(pkt, static_cast<int>(payload.size())) == 0) {
    std::copy(payload.begin(), payload.end(), pkt->data);
    if (avcodec_send_packet(ctx, pkt) == 0) {
      while (avcodec_receive_frame(ctx, frame) == 0) {
        const int channels = frame->ch_layout.nb_channels;
        for (int i = 0; i < frame->nb_samples; ++i)
          for (int side = 0; side < 2; ++side) {
            const int c = channels == 1 ? 0 : side;
            if (frame->format == AV_SAMPLE_FMT_S16)
              out.push_back(reinterpret_cast<const int16_t*>(frame->data[0])[i * channels + c]);
            else if (frame->format == AV_SAMPLE_FMT_S32)
              out.push_back(
                  static_cast<int16_t>(reinterpret_cast<const int32_t*>(frame->data[0])[i * channels + c] >> 16));
          }
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

// 20 and 24-bit LPCM, mono and stereo, decodes as FFmpeg decodes it, also
// when a packet ends inside a sample group (the rest is carried on).
TEST(DemuxLpcm, TwentyAndTwentyFourBitDecodeAtTheirLevelAsFfmpegDoes) {
  struct Case {
    int quant, channels;
    size_t cut;  // the first packet's payload bytes
  } cases[] = {
      {1, 2, 403}, {1, 1, 402}, {2, 2, 601}, {2, 1, 300}, {0, 2, 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.quant) + "/" + std::to_string(c.channels));
    const uint8_t format = LpcmFormat(c.quant, 0, c.channels);
    const size_t group = size_t(2 * c.channels * (16 + 4 * c.quant) / 8);
    Bytes data(group * 150);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 151 + 7 + (i >> 8));
    const std::vector<int16_t> theirs = TheirLpcm(format, data);
    ASSERT_EQ(theirs.size(), 2u * 300u) << "FFmpeg's decode";
    ps_forget_undecodable();
    Bytes stream = PackHeader();
    Append(stream, Lpcm(0, format, Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.cut))));
    Append(stream, PackHeader());
    Append(stream, Lpcm(0, format, Bytes(data.begin() + static_cast<std::ptrdiff_t>(c.cut), data.end())));
    EXPECT_EQ(Demux(stream), theirs);
    EXPECT_FALSE(ps_state.lpcm_undecodable);
    EXPECT_EQ(ps_lpcm_undecodable_met(), 0);
  }
}

// Rates and channel counts not decoded give silence of their length, and
// mark the track as not decodable for the rest of the session.
TEST(DemuxLpcm, OtherFormatsGiveSilenceOfTheirLength) {
  struct Case {
    int quant, rate, channels;
    size_t bytes;
    size_t frames;  // 48 kHz stereo frames of the same duration
  } cases[] = {
      {0, 1, 2, 800, 100},   // 16-bit 96 kHz: 200 frames at 96 kHz
      {0, 0, 6, 1200, 100},  // 16-bit 5.1
      {2, 1, 6, 3600, 100},  // 24-bit 96 kHz 5.1
  };
  for (const Case& c : cases) {
    Bytes noise(c.bytes);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 151 + 7);
    Bytes stream = PackHeader();
    Append(stream, Lpcm(0, LpcmFormat(c.quant, c.rate, c.channels), noise));
    std::vector<int16_t> out = Demux(stream);
    EXPECT_EQ(out.size(), 2 * c.frames) << c.quant << "/" << c.rate << "/" << c.channels;
    EXPECT_EQ(out, std::vector<int16_t>(out.size(), 0)) << "noise instead of silence";
    EXPECT_TRUE(ps_state.lpcm_undecodable);
    // Said at the session's end, also after a seek (which resets the block).
    ps_demux_reset();
    EXPECT_EQ(ps_lpcm_undecodable_met(), 1);
    ps_forget_undecodable();
  }
}

TEST(DemuxLpcm, OnlyTheSelectedTrackIsDecoded) {
  const std::vector<int16_t> a = Ramp(200, 1), b = Ramp(200, 9000);
  Bytes stream = PackHeader();
  Append(stream, Lpcm(0, LpcmFormat(0, 0, 2), BigEndian(a)));
  Append(stream, Lpcm(1, LpcmFormat(0, 0, 2), BigEndian(b)));
  EXPECT_EQ(Demux(stream, 0), a);
  EXPECT_EQ(Demux(stream, 1), b);
}

// The start correction: audio that starts after the video gets silence in
// front, audio that starts before loses its head; offsets are taken modulo
// 2^33 and only corrected up to 10 s.
TEST(DemuxLpcm, StartCorrectionFromThePresentationTimes) {
  const std::vector<int16_t> samples = Ramp(2 * 4000, 3);
  const int64_t wrap = int64_t(1) << 33;
  struct Case {
    int64_t video, audio;
    int64_t pad_frames;  // + silence in front, - frames dropped
  } cases[] = {
      {90000, 90000 + 3600, 1920},   // 40 ms late
      {90000, 90000 - 3600, -1920},  // 40 ms early
      {wrap - 1800, 1800, 1920},     // late across the wrap of the 33-bit clock
      {1800, wrap - 1800, -1920},    // early across the wrap
      {0, 11 * 90000, 0},            // more than 10 s apart: not corrected
      {11 * 90000, 0, 0},           {0x80000000LL, 0x80000000LL + 3600, 1920},  // beyond the 32-bit range
  };
  for (const Case& c : cases) {
    Bytes stream = PackHeader();
    Append(stream, Lpcm(0, LpcmFormat(0, 0, 2), BigEndian(samples), c.audio));
    SelectLpcmTrack(0, 5);
    ps_state.start_video_pts90 = c.video;
    ps_state.start_video_pts_seen = true;
    dec_audio_on = 1;
    dec_program_stream = 1;
    ps_next_packet_fn = ps_next_packet;
    ps_set_memory_input(stream.data(), stream.size());
    ps_init_reader();
    std::vector<int16_t> out(store_pcm, store_pcm + store_pcm_fill);
    ps_set_source_input();
    dec_audio_on = 0;
    std::vector<int16_t> expected;
    if (c.pad_frames >= 0) {
      expected.assign(static_cast<size_t>(2 * c.pad_frames), 0);
      expected.insert(expected.end(), samples.begin(), samples.end());
    } else {
      expected.assign(samples.begin() + 2 * (-c.pad_frames), samples.end());
    }
    EXPECT_EQ(out, expected) << "video " << c.video << " audio " << c.audio;
  }
  store_clear();
}

// Packets whose derived lengths are negative or run past the packet are
// skipped whole; the packets after them are read as usual.
TEST(DemuxPackets, InconsistentLengthsSkipThatPacketOnly) {
  const std::vector<int16_t> good = Ramp(2 * 100, 77);
  const Bytes good_packet = Lpcm(0, LpcmFormat(0, 0, 2), BigEndian(good));
  struct Case {
    const char* what;
    Bytes packet;
  } cases[] = {
      {"header data length past the packet",
       {0x00, 0x00, 0x01, 0xBD, 0x00, 0x08, 0x81, 0x00, 0x20, 0xA0, 0x01, 0x00, 0x04, 0x00}},
      {"packet shorter than its flags", {0x00, 0x00, 0x01, 0xBD, 0x00, 0x01, 0x81}},
      {"time stamp flag with a short header",
       {0x00, 0x00, 0x01, 0xBD, 0x00, 0x0C, 0x81, 0x80, 0x02, 0x21, 0x00, 0xA0, 0x01, 0x00, 0x04, 0x00, 0x00, 0x80}},
      {"LPCM header cut short", {0x00, 0x00, 0x01, 0xBD, 0x00, 0x06, 0x81, 0x00, 0x00, 0xA0, 0x01, 0x00}},
      {"AC-3 header cut short", {0x00, 0x00, 0x01, 0xBD, 0x00, 0x05, 0x81, 0x00, 0x00, 0x80, 0x01}},
      {"navigation packet too short for its ids",
       {0x00, 0x00, 0x01, 0xBF, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0xBF, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04}},
      {"MPEG audio header past the packet", {0x00, 0x00, 0x01, 0xC0, 0x00, 0x03, 0x81, 0x80, 0x30}},
      {"video header past the packet", {0x00, 0x00, 0x01, 0xE0, 0x00, 0x03, 0x81, 0x80, 0x30}},
  };
  for (const Case& c : cases) {
    Bytes stream = PackHeader();
    Append(stream, c.packet);
    Append(stream, PackHeader());
    Append(stream, good_packet);
    EXPECT_EQ(Demux(stream), good) << c.what;
    EXPECT_EQ(ps_state.vob_id, 0) << c.what;
    EXPECT_EQ(ps_state.cell_id, 0) << c.what;
  }
}

// Bytes between packets are passed over to the next start code, wherever
// it lies: gaps of zeros and near misses (00 00 02, 00 00 00 01 ...), with
// the packets and the gaps across the 4096-byte block ends.
TEST(DemuxPackets, GapsBeforeAPacketArePassedOverToItsStartCode) {
  const Bytes gap_kinds[] = {
      {},
      {0x00},
      {0x00, 0x00},
      {0x00, 0x00, 0x00},
      {0x00, 0x00, 0x02, 0x00, 0x00},
      {0x01, 0x00, 0x01, 0x00, 0x00},
      Bytes(700, 0x00),
      Bytes(1500, 0x55),
  };
  const std::vector<int16_t> samples = Ramp(2 * 200, 5);
  const Bytes packet = Lpcm(0, LpcmFormat(0, 0, 2), BigEndian(samples));
  std::vector<int16_t> want(samples);
  want.insert(want.end(), samples.begin(), samples.end());
  for (const Bytes& gap : gap_kinds) {
    // The second packet's start code begins at 4096 - back: before the
    // block end, split over it (2 + 1, 1 + 2) or right after it.
    for (size_t back = 0; back <= 5; ++back) {
      Bytes stream = PackHeader();
      Append(stream, packet);
      const size_t before = 4096 - back - stream.size() - gap.size();
      Append(stream, Bytes(before, 0x66));
      Append(stream, gap);
      ASSERT_EQ(stream.size(), 4096 - back);
      Append(stream, packet);
      EXPECT_EQ(Demux(stream), want) << "gap of " << gap.size() << ", code at block end - " << back;
    }
  }
}

TEST(DemuxPackets, TheSecondNavigationPacketCarriesTheIds) {
  Bytes dsi(1010, 0);
  dsi[25] = 0x12;
  dsi[26] = 0x34;
  dsi[27] = 0x00;
  dsi[28] = 0x05;
  Bytes pci(980, 0);
  pci[25] = 0x77;
  pci[26] = 0x77;
  auto nav = [](const Bytes& body) {
    Bytes p = {0x00, 0x00, 0x01, 0xBF, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    Append(p, body);
    return p;
  };
  Bytes stream = PackHeader();
  Append(stream, nav(pci));
  Append(stream, nav(dsi));
  Demux(stream);
  EXPECT_EQ(ps_state.vob_id, 0x1234);
  EXPECT_EQ(ps_state.cell_id, 5);
  // The first packet after a pack header alone leaves them.
  stream = PackHeader();
  Append(stream, nav(dsi));
  Demux(stream);
  EXPECT_EQ(ps_state.vob_id, 0);
}

}  // namespace

namespace {

// The first measurement after an open or seek (armed at picture 0) sets the
// pad of the AC-3 and MPEG audio paths from the presentation times.
TEST(DemuxAvSync, FirstMeasurementPadsByThePresentationOffset) {
  const int64_t wrap = int64_t(1) << 33;
  struct Case {
    int64_t video, audio;
    bool video_seen, audio_seen;
    int32_t rate;
    int32_t pad_bytes;
  } cases[] = {
      {90000, 90000 + 3600, true, true, 48000, 1920 * 4},   // 40 ms late
      {90000, 90000 - 3600, true, true, 48000, -1920 * 4},  // 40 ms early
      {90000, 90000 + 3600, true, true, 44100, 1760 * 4},   // 176 bytes a millisecond
      {wrap - 1800, 1800, true, true, 48000, 1920 * 4},     // across the clock wrap
      {0x90000000LL, 0x90000000LL + 3600, true, true, 48000, 1920 * 4},
      {0, 10 * 90000, true, true, 48000, 10000 * 192},  // 10 s: still corrected
      {0, 10 * 90000 + 90, true, true, 48000, 0},       // beyond 10 s: not
      {20 * 90000, 0, true, true, 48000, 0},
      {90000, 90000 + 3600, false, true, 48000, 0},  // no video time seen
      {90000, 90000 + 3600, true, false, 48000, 0},  // no audio time seen
  };
  for (const Case& c : cases) {
    ps_demux_reset();
    dec_source_fps = 25.0;
    ps_state.video_pts90 = c.video;
    ps_state.video_pts_seen = c.video_seen;
    ps_arm_av_sync(0);
    ps_state.audio_pts90 = c.audio;
    ps_state.audio_pts_seen = c.audio_seen;
    ps_audio_delay(c.rate, 0);
    EXPECT_EQ(ps_state.av_sync.Pad, c.pad_bytes) << "video " << c.video << " audio " << c.audio << " rate " << c.rate;
    EXPECT_EQ(ps_state.av_sync.Armed, 0);
    // Not armed: nothing changes.
    ps_state.av_sync.Pad = 123;
    ps_audio_delay(c.rate, 0);
    EXPECT_EQ(ps_state.av_sync.Pad, 123);
  }
  ps_demux_reset();
}

// Audio lost with damage the source skipped and the reader read across: the
// first measurement after the gap makes up the whole drift at once, with the
// A/V-sync option off too (a drift within 1500 stereo frames is left); the
// measurements after it are as before the gap.
TEST(DemuxAvSync, AfterAGapTheNextMeasurementMakesUpForLostAudio) {
  struct Case {
    bool gap;
    int32_t fed;  // stereo frames handed on by the measurement at picture 25 (1 s)
    int32_t pad_bytes;
  } cases[] = {
      {false, 48000 - 4608, 0},        // 96 ms short, no gap: the option is off
      {true, 48000 - 4608, 4608 * 4},  // silence for the 96 ms lost
      {true, 48000 + 4608, -4608 * 4},
      {true, 48000 - 1400, 0},
  };
  const int32_t av_sync = dec_av_sync;
  dec_av_sync = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.gap) + " " + std::to_string(c.fed));
    ps_demux_reset();
    dec_source_fps = 25.0;
    ps_state.video_pts90 = 90000;
    ps_state.video_pts_seen = true;
    ps_state.start_video_pts90 = 0;
    ps_state.start_video_pts_seen = true;
    if (c.gap) ps_note_gap_crossed();
    ps_arm_av_sync(25);
    ps_state.audio_pts90 = 90000;
    ps_state.audio_pts_seen = true;
    ps_state.av_sync.FramesFed = c.fed;
    ps_audio_delay(48000, 0);
    EXPECT_EQ(ps_state.av_sync.Pad, c.pad_bytes);
    // The next measurement, with the same drift, is one without a gap.
    ps_state.av_sync.Pad = 0;
    ps_arm_av_sync(25);
    ps_audio_delay(48000, 0);
    EXPECT_EQ(ps_state.av_sync.Pad, 0);
  }
  dec_av_sync = av_sync;
  ps_demux_reset();
}

// The measurements while playing, at 25 fps and 48 kHz: every I picture of
// a group of 12 (an I picture and two B pictures shown before it) is armed
// after the pictures decoded so far, its time stamp the time it is shown.
// Audio that is exactly in step needs no correction, however the pictures
// are reordered; with the A/V-sync option on, the fourth measurement of a
// group corrects by the smallest drift the group measured, never more, and
// not at all when the measurements disagree on the direction.
TEST(DemuxAvSync, OptionCorrectsNoMoreThanItMeasured) {
  struct Case {
    const char* name;
    int32_t av_sync;
    int32_t reordered;      // B pictures shown before each I picture
    int32_t off[4];         // audio behind its true place at each measurement (frames)
    int32_t pad_frames[4];  // the correction after each one
  } cases[] = {
      {"in step, IBBP", 1, 2, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"in step, IP", 1, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"behind", 1, 2, {4000, 3000, 5000, 3500}, {0, 0, 0, 3000}},
      {"ahead", 1, 2, {-2000, -4000, -3000, -2500}, {0, 0, 0, -2000}},
      {"both ways", 1, 2, {4000, -4000, 4000, 4000}, {0, 0, 0, 0}},
      {"within 1500", 1, 2, {1400, 3000, 3000, 3000}, {0, 0, 0, 0}},
      {"option off", 0, 2, {4000, 4000, 4000, 4000}, {0, 0, 0, 0}},
  };
  const int32_t av_sync = dec_av_sync;
  const int32_t mpeg2 = m2v_state.mpeg2;
  m2v_state.mpeg2 = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ps_demux_reset();
    dec_av_sync = c.av_sync;
    dec_source_fps = 25.0;
    ps_state.start_video_pts90 = 90000;
    ps_state.start_video_pts_seen = true;
    ps_state.av_sync.FramesFed = 1;  // audio has begun
    for (int m = 0; m < 4; ++m) {
      const int32_t decoded = 12 * (m + 1);
      const int32_t shown = decoded + c.reordered;  // the I picture's place on screen
      ps_state.video_pts90 = 90000 + int64_t{shown} * 3600;
      ps_state.video_pts_seen = true;
      m2v_state.temporal_reference = c.reordered;
      ps_state.video_pts_fresh = true;
      ps_note_picture_header();
      ps_arm_av_sync(decoded);
      // The audio frame measured is due 10 ms after the I picture.
      ps_state.audio_pts90 = ps_state.video_pts90 + 900;
      ps_state.audio_pts_seen = true;
      ps_state.av_sync.FramesFed = shown * 1920 + 480 - c.off[m];
      ps_audio_delay(48000, 0);
      EXPECT_EQ(ps_state.av_sync.Pad, c.pad_frames[m] * 4) << "measurement " << m;
    }
  }
  m2v_state.temporal_reference = 0;
  m2v_state.mpeg2 = mpeg2;
  dec_av_sync = av_sync;
  ps_demux_reset();
}

// A cell join whose time stamps restart (or jump): the measurement after it
// makes the new cell's sound start with its pictures, by the whole drift,
// A/V-sync option on or off; a join whose time stamps run on corrects
// nothing with the option off, nor does an I picture without a stamp of its
// own (the stamp left from an earlier picture is not its time).
TEST(DemuxAvSync, JoinWithRestartingTimeStampsStartsTheCellsSoundWithItsPictures) {
  struct Case {
    const char* name;
    int64_t next_pts90;  // the time stamp of the first I picture after the join
    bool stamped;        // that stamp came with the I picture
    int32_t short_by;    // frames the cell before's audio fell short
    int32_t pad_frames;
  } cases[] = {
      {"restart, short", 45000, true, 700, 700},
      {"restart, long", 45000, true, -700, -700},
      {"jump ahead", 90000 + 25 * 3600 + 5 * 90000, true, 700, 700},
      {"runs on", 90000 + 25 * 3600, true, 700, 0},
      {"stale stamp", 45000, false, 700, 0},
  };
  const int32_t av_sync = dec_av_sync;
  for (const int32_t option : {0, 1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (option ? " (option on)" : " (option off)"));
      if (option && c.pad_frames == 0) continue;
      ps_demux_reset();
      dec_av_sync = option;
      dec_source_fps = 25.0;
      m2v_state.temporal_reference = 0;
      ps_state.start_video_pts90 = 90000;
      ps_state.start_video_pts_seen = true;
      ps_state.video_pts90 = 90000;
      ps_state.video_pts_seen = true;
      ps_state.video_pts_fresh = true;
      ps_note_picture_header();
      ps_arm_av_sync(0);
      ps_state.audio_pts90 = 90000;
      ps_state.audio_pts_seen = true;
      ps_audio_delay(48000, 0);
      // The first cell: 25 pictures; its audio ends short_by frames early.
      ps_state.av_sync.FramesFed = 25 * 1920 - c.short_by;
      ps_state.video_pts90 = c.next_pts90;
      ps_state.video_pts_fresh = c.stamped;
      ps_note_picture_header();
      ps_arm_av_sync(25);
      ps_state.audio_pts90 = c.next_pts90;
      ps_audio_delay(48000, 0);
      EXPECT_EQ(ps_state.av_sync.Pad, c.pad_frames * 4);
    }
  }
  dec_av_sync = av_sync;
  ps_demux_reset();
}

}  // namespace

namespace {

// A long start pad goes through the resampler in pieces it accepts: the
// silence and the samples all arrive, at 44.1 kHz.
TEST(DemuxLpcm, LongStartPadReachesTheResampledFifoWhole) {
  const std::vector<int16_t> samples(2 * 4800, 8000);
  Bytes stream = PackHeader();
  Append(stream, Lpcm(0, LpcmFormat(0, 0, 2), BigEndian(samples), 90000 + 90 * 1500));  // 1.5 s late
  SelectLpcmTrack(0, 1);                                                                // 48 to 44.1 kHz
  rs_init();
  ps_state.start_video_pts90 = 90000;
  ps_state.start_video_pts_seen = true;
  dec_audio_on = 1;
  dec_program_stream = 1;
  ps_next_packet_fn = ps_next_packet;
  ps_set_memory_input(stream.data(), stream.size());
  ps_init_reader();
  rs_flush();  // the part the resampler still holds (padded with silence)
  const int32_t frames = store_pcm_fill / 2;
  int32_t first_loud = -1;
  for (int32_t i = 0; i < frames; ++i)
    if (std::abs(store_pcm[2 * i]) > 4000) {
      first_loud = i;
      break;
    }
  ps_set_source_input();
  dec_audio_on = 0;
  store_clear();
  rs_init();
  dec_audio_mode = 5;
  // 72000 + 4800 frames at 48 kHz are 70560 at 44.1 kHz.
  EXPECT_GE(frames, 70500);
  EXPECT_NEAR(first_loud, 66150, 50) << "1.5 s of silence first";
}

}  // namespace
