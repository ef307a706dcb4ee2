// Test material for the MPEG audio decoder and the resampler: streams made
// with ffmpeg into a cache folder of the build tree, ffmpeg's own decode of
// them, a minimal Layer I writer, and a driver that runs mpa_decode over a
// stream in payloads of chosen sizes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sylvo_test {

// Folder for cached MPEG audio material (made on first use).
std::string mpa_cache_dir();

// Encodes a short two-tone test signal with ffmpeg into `name` in the cache
// (kept when present) and returns its path; empty on failure. `codec` is an
// ffmpeg audio encoder ("mp2", "libmp3lame"), `rate` the sample rate,
// `channels` 1 or 2, `kbps` the bit rate, `seconds` the length.
std::string mpa_make_stream(const std::string& name, const std::string& codec, int rate, int channels, int kbps,
                            double seconds);

// ffmpeg's decode of a file as interleaved int16 (its own channel count);
// *channels receives that count. Empty on failure.
std::vector<int16_t> mpa_reference_decode(const std::string& path, int* channels);

// A minimal Layer I writer: quantises a signal already split into subband
// samples. Every frame carries the allocation given for each subband and a
// scale factor chosen per subband and channel; no psychoacoustics.
struct MpaLayer1Writer {
  int rate_index = 1;      // 0 44.1 kHz, 1 48 kHz, 2 32 kHz
  int bitrate_index = 14;  // 448 kbit/s at full rates
  int mode = 0;            // 0 stereo, 1 joint stereo, 3 single channel
  int mode_ext = 0;        // joint-stereo bound (4 * ext + 4)
  bool crc = false;        // writes a (zero) CRC word after the header
  bool half_rate = false;  // ID bit 0

  // Frame bytes for the header fields above.
  int frame_bytes() const;
  // One frame: subband samples[ch][s][sb] (12 x 32 per channel, in -1..1 of
  // full scale) quantised with alloc[sb] bits (0 or 2..15) per subband.
  std::vector<uint8_t> frame(const float (*samples)[12][32], const int* alloc) const;
};

// Runs mpa_init and then mpa_decode over the stream in payloads of the
// given sizes (cycled), following the consumed-bytes contract; returns all
// PCM (interleaved stereo) and the last rate word.
std::vector<int16_t> mpa_decode_all(const std::vector<uint8_t>& stream, const std::vector<int>& payload_sizes,
                                    int32_t* rate);

}  // namespace sylvo_test
