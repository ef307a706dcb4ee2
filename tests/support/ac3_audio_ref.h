// AC-3 test material and reference: streams made with the ffmpeg command-line
// tool (cached in the build tree), ffmpeg's own decode of each channel, and
// the stereo mix the decoder is expected to produce from those channels.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sylvo_test {

// One AC-3 test configuration.
struct Ac3Config {
  std::string name;  // cache file stem
  int acmod;         // 1..7
  bool lfe;
  int rate;             // 48000, 44100 or 32000
  int kbps;             // bit rate
  std::string options;  // extra encoder options, e.g. "-channel_coupling 1"
  std::string signal;   // "tones", "transient", or "sine:A" (one tone a channel at amplitude A, see ac3_tone_hz)
  double seconds = 1.0;
};

// The frequency (whole Hz) of the tone of a "sine:A" stream's full-bandwidth
// channel ch (A/52 order), or of its LFE channel.
int ac3_tone_hz(int ch, bool lfe);

// Folder that holds the cached streams and references.
std::string ac3_cache_dir();
// Makes (or reuses) the stream of a configuration; empty path on failure,
// with the reason in *error.
std::string ac3_make_stream(const Ac3Config& cfg, std::string* error);
// ffmpeg's decode (no dynamic range compression) of every full-bandwidth
// channel in A/52 order, then the LFE channel when present; samples in -1..1.
bool ac3_reference_channels(const std::string& stream, const Ac3Config& cfg, std::vector<std::vector<float>>* channels,
                            std::string* error);
// The expected stereo output before rounding (interleaved, in 16-bit units)
// from the channels: fixed downmix, gain, optional matrix surround.
std::vector<double> ac3_reference_mix(const std::vector<std::vector<float>>& channels, int acmod, bool lfe, int cmixlev,
                                      int surmixlev, bool surround, double gain);
// ffmpeg's decode (no dynamic range compression) of a file's first audio
// stream of one or two channels as interleaved stereo floats, a mono stream
// on both sides, at the stream's own rate.
std::vector<float> FfmpegStereo(const std::string& file, int channels);
// Signal-to-noise ratio in dB of the decoded samples against the reference,
// over the common length, skipping the first `skip` stereo frames.
double ac3_snr_db(const std::vector<int16_t>& decoded, const std::vector<double>& reference, size_t skip = 0);

}  // namespace sylvo_test
