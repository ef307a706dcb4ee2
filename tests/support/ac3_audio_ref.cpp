/*
 * Makes AC-3 test streams with ffmpeg and the references a decoder's output is measured against.
 * ac3_make_stream builds one aevalsrc expression per input channel, encodes them and caches the
 * stream under the build tree's cache/ac3, named by the configuration and a hash of the ffmpeg
 * arguments. ac3_reference_channels then decodes that stream once per channel into float files
 * beside it, in A/52 order with LFE last, the order ac3_reference_mix indexes when it folds them
 * into interleaved stereo at 16-bit scale. ac3_snr_db compares a decoded stereo buffer with that
 * mix.
 */
#include "support/ac3_audio_ref.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "support/testsupport.h"

namespace sylvo_test {

namespace {

// ffmpeg's names of the channels in A/52 order, by acmod.
const std::vector<std::vector<std::string>> kChannelNames = {
    {"FL", "FR"},                    // 1+1 (not made by ffmpeg)
    {"FC"},                          // 1/0
    {"FL", "FR"},                    // 2/0
    {"FL", "FC", "FR"},              // 3/0
    {"FL", "FR", "BC"},              // 2/1
    {"FL", "FC", "FR", "BC"},        // 3/1
    {"FL", "FR", "SL", "SR"},        // 2/2
    {"FL", "FC", "FR", "SL", "SR"},  // 3/2
};

// Encoder input layout by acmod and LFE.
std::string Layout(int acmod, bool lfe) {
  // Indexed by acmod; e.g. acmod 7 with LFE gives "5.1(side)", whose channels are FL FR FC LFE SL
  // SR.
  static const char* plain[8] = {"", "mono", "stereo", "3.0", "3.0(back)", "4.0", "quad(side)", "5.0(side)"};
  static const char* with_lfe[8] = {"", "FC+LFE", "2.1", "3.1", "FL+FR+LFE+BC", "4.1", "FL+FR+LFE+SL+SR", "5.1(side)"};
  return lfe ? with_lfe[acmod] : plain[acmod];
}

// Number of input channels of the layout (full-bandwidth plus LFE).
int LayoutChannels(int acmod, bool lfe) {
  // Full-bandwidth channels per acmod, so acmod 6 with LFE gives 4 + 1 = 5.
  static const int n[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  return n[acmod] + (lfe ? 1 : 0);
}

// The A/52 position of the i-th full-bandwidth channel of the encoder's
// input layout (which has the centre after the front pair).
int A52Index(int acmod, int i) {
  // The centre sits after the front pair here, but between them in A/52 order.
  static const char* layout_order[8][5] = {{"FL", "FR"},
                                           {"FC"},
                                           {"FL", "FR"},
                                           {"FL", "FR", "FC"},
                                           {"FL", "FR", "BC"},
                                           {"FL", "FR", "FC", "BC"},
                                           {"FL", "FR", "SL", "SR"},
                                           {"FL", "FR", "FC", "SL", "SR"}};
  const std::vector<std::string>& a52 = kChannelNames[acmod];
  // E.g. acmod 3, i = 2 is FC in the layout and position 1 in A/52's FL FC FR, so 1 is returned.
  for (size_t k = 0; k < a52.size(); ++k)
    if (a52[k] == layout_order[acmod][i]) return int(k);
  return i;
}

// aevalsrc expression of channel i of n (i in the input layout's order).
std::string ChannelExpr(const std::string& signal, int acmod, int i, int n, bool is_lfe) {
  char buf[512];
  // "sine:AMP" gives AMP times a tone picked by the channel's A/52 position, so a decoded channel
  // can be told by its pitch: "sine:0.5" on FC of acmod 3 gives 0.5*sin(2*PI*600*t).
  if (signal.rfind("sine:", 0) == 0) {
    const int hz = ac3_tone_hz(is_lfe ? 0 : A52Index(acmod, i), is_lfe);
    std::snprintf(buf, sizeof buf, "%s*sin(2*PI*%d*t)", signal.substr(5).c_str(), hz);
  } else if (is_lfe) {
    // ac3_make_stream passes index 0 for the LFE, so this tone is 45 Hz.
    std::snprintf(buf, sizeof buf, "0.3*sin(2*PI*%d*t)", 45 + 10 * i);
  } else if (signal == "transient") {
    // Silence broken by sharp clicks and decaying bursts: short blocks.
    std::snprintf(buf, sizeof buf,
                  "0.35*gt(mod(t+%0.3f\\,0.25)\\,0.2)*exp(-40*mod(t+%0.3f\\,0.05))*sin(2*PI*%d*t)"
                  "+0.25*lt(mod(t+%0.3f\\,0.125)\\,0.002)*sin(2*PI*%d*t)",
                  0.013 * i, 0.013 * i, 900 + 300 * i, 0.007 * i, 6000 + 500 * i);
  } else {
    // Tones across the spectrum over a faint noise floor.
    std::snprintf(buf, sizeof buf,
                  "0.2*sin(2*PI*%d*t)+0.08*sin(2*PI*%d*t)+0.04*sin(2*PI*%d*t)+0.02*sin(2*PI*%d*t)"
                  "+0.0005*(random(%d)*2-1)",
                  220 + 110 * i, 1500 + 700 * i, 5000 + 1300 * i, 11000 + 900 * i, i + n);
  }
  return buf;
}

}  // namespace

// A/52 channel 0 gets 400 Hz, each further channel 200 Hz more (channel 2 gets 800 Hz); the LFE
// always gets 60 Hz.
int ac3_tone_hz(int ch, bool lfe) { return lfe ? 60 : 400 + 200 * ch; }

std::string ac3_cache_dir() {
  std::string dir = std::string(SYLVO_BINARY_DIR) + "/cache/ac3";
  std::filesystem::create_directories(dir);
  return dir;
}

std::string ac3_make_stream(const Ac3Config& cfg, std::string* error) {
  // n includes the LFE; full, the full-bandwidth count, is passed as ChannelExpr's n.
  int n = LayoutChannels(cfg.acmod, cfg.lfe);
  int full = n - (cfg.lfe ? 1 : 0);
  std::string expr;
  for (int i = 0; i < n; ++i) {
    // The LFE expression is made last and moved to its layout position below.
    bool is_lfe = cfg.lfe && i == n - 1;
    if (i) expr += "|";
    expr += ChannelExpr(cfg.signal, cfg.acmod, is_lfe ? 0 : i, full, is_lfe);
  }
  // aevalsrc takes the channels in the order of the layout; the LFE channel of
  // every layout used here comes right after the front channels, so place it
  // by building the expression list in layout order.
  if (cfg.lfe) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
      size_t bar = expr.find('|', start);
      // Splits expr back at each '|' into per-channel expressions.
      parts.push_back(expr.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    std::string lfe_expr = parts.back();
    parts.pop_back();
    // Position of LFE in the layout: after FC (mono/3.x/4.1/5.1) or after FR.
    size_t pos = (cfg.acmod == 1) ? 1 : (cfg.acmod == 3 || cfg.acmod == 5 || cfg.acmod == 7) ? 3 : 2;
    parts.insert(parts.begin() + long(pos), lfe_expr);
    expr.clear();
    for (size_t i = 0; i < parts.size(); ++i) expr += (i ? "|" : "") + parts[i];
  }
  char head[256];
  // The duration is printed with two decimals, so values differing only beyond them give the same
  // command and name.
  std::snprintf(head, sizeof head, ":s=%d:d=%.2f:channel_layout=%s", cfg.rate, cfg.seconds,
                Layout(cfg.acmod, cfg.lfe).c_str());
  std::string args =
      shell_quote("aevalsrc=" + expr + head) + " -c:a ac3 -b:a " + std::to_string(cfg.kbps) + "k " + cfg.options;
  // The cache name carries a digest of the recipe (stable across machines,
  // so the name is too), as configurations may share a name; the recipe kept
  // beside the stream also renews it, and its references, when the common
  // ffmpeg options change.
  std::uint64_t digest = 1469598103934665603ull;
  // A 64-bit xor-and-multiply hash over every byte of args, so a change to the expression, rate,
  // duration, layout, bitrate or options gives another name.
  for (unsigned char c : args) digest = (digest ^ c) * 1099511628211ull;
  char tag[32];
  // The hash as 16 zero-padded hex digits after an underscore.
  std::snprintf(tag, sizeof tag, "_%016llx", static_cast<unsigned long long>(digest));
  std::string path = ac3_cache_dir() + "/" + cfg.name + tag + ".ac3";
  // The temporary name keeps the .ac3 ending; only a finished encode is renamed to path, so a
  // failed one never sits under the cached name.
  std::string tmp = path + ".tmp.ac3";
  std::string cmd = SYLVO_FFMPEG " -f lavfi -i " + args + SYLVO_FFMPEG_OUT " -f ac3 " + shell_quote(tmp);
  // If cache_fresh accepts path for this command, the stream is reused without running ffmpeg.
  if (cache_fresh(path, cmd)) return path;
  if (run_command(cmd) != 0) {
    if (error) *error = "ffmpeg failed: " + cmd;
    // An empty path means failure; error is filled only when the caller passed one.
    return {};
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  // Either a failed rename or a failed cache_remember reports the stream as not kept.
  if (ec || !cache_remember(path, cmd)) {
    if (error) *error = "could not keep " + path;
    return {};
  }
  return path;
}

bool ac3_reference_channels(const std::string& stream, const Ac3Config& cfg, std::vector<std::vector<float>>* channels,
                            std::string* error) {
  // A/52 order with LFE appended, the order ac3_reference_mix indexes.
  std::vector<std::string> names = kChannelNames[cfg.acmod];
  if (cfg.lfe) names.push_back("LFE");
  channels->clear();
  // One ffmpeg run writes every missing channel, each through its own filter.
  std::string outputs;
  for (const std::string& name : names) {
    std::string out = stream + "." + name + ".f32";
    // Channels whose file already exists are not decoded again; each missing one gets its own pan
    // filter and output in the single command.
    if (!std::filesystem::exists(out))
      outputs += " -af " + shell_quote("pan=mono|c0=" + name) + " -f f32le -c:a pcm_f32le " + shell_quote(out + ".tmp");
  }
  if (!outputs.empty()) {
    // -drc_scale 0 turns off the decoder's dynamic range compression, so the references carry no
    // gain changes from the stream's DRC data.
    std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -drc_scale 0 -i " + shell_quote(stream) + outputs;
    if (run_command(cmd) != 0) {
      if (error) *error = "ffmpeg failed: " + cmd;
      return false;
    }
    for (const std::string& name : names) {
      std::string out = stream + "." + name + ".f32";
      // Renamed only after ffmpeg succeeded, so a partly written file never passes the exists
      // check above.
      if (std::filesystem::exists(out + ".tmp")) std::filesystem::rename(out + ".tmp", out);
    }
  }
  for (const std::string& name : names) {
    std::vector<uint8_t> raw = read_file(stream + "." + name + ".f32");
    std::vector<float> samples(raw.size() / 4);
    // Bytes are copied straight into floats, so the files are read in the host's byte order; a
    // trailing partial float is dropped.
    std::memcpy(samples.data(), raw.data(), samples.size() * 4);
    channels->push_back(std::move(samples));
  }
  return true;
}

std::vector<double> ac3_reference_mix(const std::vector<std::vector<float>>& ch, int acmod, bool lfe, int cmixlev,
                                      int surmixlev, bool surround, double gain) {
  // Indexed by the two-bit mix-level codes; masking with 3 keeps any input within the four
  // entries.
  static const double clevs[4] = {0.2928, 0.2468, 0.2071, 0.2468};
  static const double slevs[4] = {0.2928, 0.2071, 0.0, 0.2071};
  const double clev = clevs[cmixlev & 3], slev = slevs[surmixlev & 3];
  // Scales the mix by gain to the 16-bit range of the decoded samples that ac3_snr_db compares
  // with.
  const double g = gain * 32767.0;
  size_t n = ch[0].size();
  // The shortest channel sets the length, so no channel is read past its end.
  for (const auto& c : ch) n = std::min(n, c.size());
  std::vector<double> out(2 * n);
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  // Second-order recursive filter on the surround signal of the surround branches; its state
  // carries over from sample to sample for the whole call.
  auto lowpass = [&](double x) {
    double y = 0.12531781 * (x + 2 * x1 + x2) + 0.77997062 * y1 - 0.28124186 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  };
  // Count of full-bandwidth channels, which is also the LFE's index in ch.
  const int nf = acmod == 0 ? 2 : (acmod == 1 ? 1 : int(kChannelNames[acmod].size()));
  for (size_t i = 0; i < n; ++i) {
    auto s = [&](int k) { return double(ch[k][i]); };
    double l = 0, r = 0;
    switch (acmod) {
      case 0:
      case 1: l = r = s(0); break;
      case 2:
        l = s(0);
        r = s(1);
        break;
      case 3:
        l = 0.4143 * s(0) + clev * s(1);
        r = 0.4143 * s(2) + clev * s(1);
        break;
      case 4:
        if (surround) {
          double y = lowpass(s(2));
          l = 0.5857 * s(0) - 0.4143 * y;
          r = 0.5857 * s(1) + 0.4143 * y;
        } else {
          l = 0.4143 * s(0) + slev * s(2);
          r = 0.4143 * s(1) + slev * s(2);
        }
        break;
      case 5:
        if (surround) {
          double y = lowpass(s(3));
          l = 0.4143 * s(0) + 0.2928 * (s(1) - y);
          r = 0.4143 * s(2) + 0.2928 * (s(1) + y);
        } else {
          l = 0.4143 * s(0) + clev * s(1) + slev * s(3);
          r = 0.4143 * s(2) + clev * s(1) + slev * s(3);
        }
        break;
      case 6:
        if (surround) {
          double y = lowpass(s(2) + s(3));
          l = 0.4143 * s(0) - 0.2928 * y;
          r = 0.4143 * s(1) + 0.2928 * y;
        } else {
          l = 0.4143 * s(0) + slev * s(2);
          r = 0.4143 * s(1) + slev * s(3);
        }
        break;
      default: {
        // For acmod 7 the LFE, when present, is added to the centre before mixing.
        double c = s(1) + (lfe ? s(nf) : 0.0);
        if (surround) {
          double y = lowpass(s(3) + s(4));
          l = 0.3204 * s(0) + 0.2265 * (c - y);
          r = 0.3204 * s(2) + 0.2265 * (c + y);
        } else {
          l = 0.4143 * s(0) + clev * c + slev * s(3);
          r = 0.4143 * s(2) + clev * c + slev * s(4);
        }
        break;
      }
    }
    // Left at even, right at odd indices.
    out[2 * i] = g * l;
    out[2 * i + 1] = g * r;
  }
  return out;
}

double ac3_snr_db(const std::vector<int16_t>& decoded, const std::vector<double>& reference, size_t skip) {
  size_t n = std::min(decoded.size(), reference.size());
  double sig = 0, noise = 0;
  // skip counts stereo frames, so skip 256 leaves out the first 512 values.
  for (size_t i = 2 * skip; i < n; ++i) {
    sig += reference[i] * reference[i];
    double d = decoded[i] - reference[i];
    noise += d * d;
  }
  // Checked before the signal, so identical buffers give 200 dB even when silent; noise over a
  // silent reference gives -200 dB.
  if (noise <= 0) return 200.0;
  if (sig <= 0) return -200.0;
  // E.g. sig/noise = 1000 gives 30 dB.
  return 10.0 * std::log10(sig / noise);
}

// Decodes with the same -drc_scale 0 as the references, taking only the first audio stream, as
// interleaved floats.
std::vector<float> FfmpegStereo(const std::string& file, int channels) {
  const std::string raw =
      capture_command("ffmpeg -nostdin -v error -drc_scale 0 -i " + shell_quote(file) + " -map 0:a:0 -f f32le -");
  std::vector<float> v(raw.size() / 4);
  std::memcpy(v.data(), raw.data(), v.size() * 4);
  // Stereo floats are returned as decoded.
  if (channels == 2) return v;
  std::vector<float> both;
  // Any other count is handled as mono and each sample doubled, {a, b} becoming {a, a, b, b}, to
  // match the references' interleaved stereo.
  for (float x : v) both.insert(both.end(), {x, x});
  return both;
}

}  // namespace sylvo_test
