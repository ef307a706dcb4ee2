// Option parsers and target presets.
#include "encoder/parsers.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/parseutils.h>
}

namespace {

// Maps a null text to an empty string, so every parser can hand its text to the library and to
// error messages without its own null check.
const char* Text(const char* text) { return text != nullptr ? text : ""; }

// Decimal value at text, as atol reads it but clamped to the int32 range
// instead of overflowing.
int32_t ReadInt(const char* text) {
  // strtoll skips leading spaces, stops at the first non-digit and gives 0 when no digits start
  // the text. On overflow it saturates at LLONG_MAX or LLONG_MIN, and the checks below bring that
  // to the int32 limits, so "99999999999" reads as 2147483647.
  const long long v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Largest width or height the video encoder can code: the picture size
// fields of the MPEG-1 (12 bits), MPEG-2 (14 bits) and MPEG-4 (13 bits)
// headers; the others have no field of their own and are bounded by the
// picture size check only.
int64_t MaxDimension(int32_t codec_id) {
  // Any other codec, including 0 when none is chosen yet, gets 16384, which PictureFits then
  // narrows with its area check.
  switch (codec_id) {
    case AV_CODEC_ID_MPEG1VIDEO: return 4095;
    case AV_CODEC_ID_MPEG2VIDEO: return 16383;
    case AV_CODEC_ID_MPEG4: return 8191;
    default: return 16384;
  }
}

// True when a coded picture of w x h is within the limits of the record's
// video encoder and of the codec library.
bool PictureFits(const _ENC_OPTIONS* opt, int64_t w, int64_t h) {
  // For 720x576 the area check computes 848 * 704 = 596992, far below INT_MAX / 8 = 268435455. A
  // 16384x16384 picture gives 16512 * 16512 = 272646144 and is refused.
  const int64_t max = MaxDimension(opt->video_codec_id);
  if (w <= 0 || h <= 0 || w > max || h > max) return false;
  // The codec library's own picture size bound (av_image_check_size), checked
  // here without its log line.
  return (w + 128) * (h + 128) < INT_MAX / 8;
}

// Checks one band width: -2 fails the sign test, 3 fails the low bit, and 0 passes.
bool EvenAndNotNegative(int32_t v) { return v >= 0 && (v & 1) == 0; }

// Microseconds of a duration (duration 1) or of a date since 1970
// (duration 0); false after reporting a refused text.
bool ParseTime(_ENC_OPTIONS* opt, int64_t* us, const char* text, int duration) {
  // av_parse_time accepts negative durations, and the extra *us < 0 test refuses them, so "-5" is
  // reported. Callers store *us only when this returns true.
  if (av_parse_time(us, Text(text), duration) < 0 || *us < 0) {
    opt_error(opt, "Incorrect time(%s).\n", Text(text));
    return false;
  }
  return true;
}

}  // namespace

// Lookup order is the literal "copy", then an encoder with that very name, then a codec descriptor
// with that name that has some encoder. Neither output is cleared, so "copy" leaves *codec_id as
// it was, and a codec name leaves an earlier *copy_flag set.
void opt_set_codec(_ENC_OPTIONS* opt, int32_t* copy_flag, int32_t* codec_id, _OPT_CODEC_KIND kind, const char* name) {
  if (opt == nullptr || copy_flag == nullptr || codec_id == nullptr) return;
  const char* n = Text(name);
  if (std::strcmp(n, "copy") == 0) {
    *copy_flag = 1;
    return;
  }
  const AVMediaType type = kind == OPT_CODEC_VIDEO ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
  const AVCodec* codec = avcodec_find_encoder_by_name(n);
  // The media type test keeps a video encoder name from being taken as the audio codec, and the
  // reverse.
  if (codec != nullptr && codec->type == type) {
    *codec_id = codec->id;
    return;
  }
  // Names of codecs whose encoder is called otherwise ("mp3" is libmp3lame).
  const AVCodecDescriptor* desc = avcodec_descriptor_get_by_name(n);
  // Requiring an encoder for desc->id keeps codecs that can only be decoded from being chosen.
  if (desc != nullptr && desc->type == type && avcodec_find_encoder(desc->id) != nullptr) {
    *codec_id = desc->id;
    return;
  }
  opt_error(opt, "Unknown codec '%s'\n", n);
}

void opt_set_video_codec(_ENC_OPTIONS* opt, const char* name) {
  if (opt == nullptr) return;
  opt_set_codec(opt, &opt->video_copy, &opt->video_codec_id, OPT_CODEC_VIDEO, name);
}

void opt_set_audio_codec(_ENC_OPTIONS* opt, const char* name) {
  if (opt == nullptr) return;
  opt_set_codec(opt, &opt->audio_copy, &opt->audio_codec_id, OPT_CODEC_AUDIO, name);
}

void opt_set_format(_ENC_OPTIONS* opt, const char* name) {
  if (opt == nullptr) return;
  const char* n = Text(name);
  // pgm_yuv_mode is set before the lookup and is not undone if the lookup fails.
  if (std::strcmp(n, "pgmyuv") == 0) {
    opt->pgm_yuv_mode = 1;
    n = "image2";
  }
  // An empty name would make the library guess from nothing.
  const AVOutputFormat* format = n[0] != '\0' ? av_guess_format(n, nullptr, nullptr) : nullptr;
  if (format == nullptr) {
    opt_error(opt, "Unknown output format: %s\n", n);
    return;
  }
  // Only a found muxer replaces out_format; a failed lookup keeps the earlier one.
  opt->out_format = format;
}

void opt_set_frame_size(_ENC_OPTIONS* opt, const char* text) {
  if (opt == nullptr) return;
  int w = 0, h = 0;
  // The limit depends on the current video codec, so the codec must be set before the size. For
  // example, "8000x600" passes for MPEG-4 (8191) but fails for MPEG-1 (4095).
  if (av_parse_video_size(&w, &h, Text(text)) < 0 || !PictureFits(opt, w, h)) {
    opt_error(opt, "Incorrect frame size(%s).\n", Text(text));
    return;
  }
  // An odd side is reported yet still used, rounded down: "353x289" sets the error and stores
  // 352x288.
  if ((w & 1) != 0 || (h & 1) != 0) {
    opt_error(opt, "Frame size must be a multiple of 2(%s).\n", Text(text));
    // The even size is kept unless nothing of the picture would remain.
    if ((w & ~1) == 0 || (h & ~1) == 0) return;
  }
  opt->frame_width = w & ~1;
  opt->frame_height = h & ~1;
}

void opt_set_frame_rate(_ENC_OPTIONS* opt, const char* text) {
  if (opt == nullptr) return;
  AVRational rate{0, 1};
  // Rates with a zero or negative part are refused, which lets opt_set_target divide by
  // frame_rate_base.
  if (av_parse_video_rate(&rate, Text(text)) < 0 || rate.num <= 0 || rate.den <= 0) {
    opt_error(opt, "Incorrect frame rate(%s).\n", Text(text));
    return;
  }
  opt->frame_rate = rate.num;
  opt->frame_rate_base = rate.den;
}

void opt_set_gop_size(_ENC_OPTIONS* opt, const char* text) {
  if (opt == nullptr) return;
  // There is no range check: "abc" stores 0 and "-3" stores -3.
  opt->gop_size = ReadInt(Text(text));
}

void opt_set_aspect(_ENC_OPTIONS* opt, const char* text) {
  if (opt == nullptr) return;
  const char* t = Text(text);
  const char* colon = std::strchr(t, ':');
  if (colon != nullptr) {
    char* end = nullptr;
    // In "16:9" strtol stops at the colon, so y is read and 1.7777778 is stored. Text between the
    // number and the colon, as in "16x:9", leaves end short of the colon, gives y = 0 and is
    // refused.
    const long x = std::strtol(t, &end, 10);
    const long y = end == colon ? std::strtol(colon + 1, nullptr, 10) : 0;
    if (x < 1 || y < 1) {
      opt_error(opt, "Incorrect aspect ratio specification.\n");
      return;
    }
    opt->frame_aspect = static_cast<float>(static_cast<double>(x) / static_cast<double>(y));
    return;
  }
  // Without a colon, strtod reads a decimal, and text with no number gives 0, which passes. The
  // finiteness test is made on the float value, so 1e300, which overflows a float, is refused just
  // like "inf".
  const double aspect = std::strtod(t, nullptr);
  // A negative or endless ratio would give the encoder an impossible
  // sample aspect ratio.
  if (!std::isfinite(static_cast<float>(aspect)) || aspect < 0.0) {
    opt_error(opt, "Incorrect aspect ratio specification.\n");
    return;
  }
  opt->frame_aspect = static_cast<float>(aspect);
}

void opt_set_start_time(_ENC_OPTIONS* opt, const char* text) {
  if (opt == nullptr) return;
  int64_t us = 0;
  // Stored only on success, so a refused text keeps the earlier start time.
  if (ParseTime(opt, &us, text, 1)) opt->start_time = us;
}

void opt_set_duration(_ENC_OPTIONS* opt, const char* text) {
  if (opt == nullptr) return;
  int64_t us = 0;
  if (ParseTime(opt, &us, text, 1)) opt->duration = us;
}

void opt_set_timestamp(_ENC_OPTIONS* opt, const char* text) {
  if (opt == nullptr) return;
  int64_t us = 0;
  // The microseconds are truncated to whole seconds, so 12:00:00.9 gives the same timestamp as
  // 12:00:00.
  if (ParseTime(opt, &us, text, 0)) opt->timestamp = us / 1000000;
}

int32_t opt_parse_matrix(_ENC_OPTIONS* opt, uint16_t* matrix, const char* text) {
  if (opt == nullptr || matrix == nullptr) return -1;
  const char* p = Text(text);
  // Each pass reads one coefficient at p, then moves p just past the next comma. The loop ends
  // after coefficient 63 or at the first fault.
  for (int32_t i = 0;; ++i) {
    // ReadInt skips leading spaces and stops at the comma, so "8, 16, ..." parses like "8,16,...".
    const int32_t v = ReadInt(p);
    // A zero divides in the quantiser; above 255 does not fit the header.
    if (v < 1 || v > 255) {
      opt_error(opt, "Syntax error in matrix \"%s\" at coeff %d\n", Text(text), i);
      return -1;
    }
    matrix[i] = static_cast<uint16_t>(v);
    // Text after the 64th coefficient is never read.
    if (i == 63) return 0;
    p = std::strchr(p, ',');
    // With too few values the error names the last coefficient read: "8,16" fails at coeff 1 after
    // entries 0 and 1 were written.
    if (p == nullptr) {
      opt_error(opt, "Syntax error in matrix \"%s\" at coeff %d\n", Text(text), i);
      return -1;
    }
    ++p;
  }
}

int32_t opt_parse_four_ints(const char* text, int32_t* a, int32_t* b, int32_t* c, int32_t* d) {
  if (text == nullptr || a == nullptr || b == nullptr || c == nullptr || d == nullptr) return 0;
  // The copy is cut at 1023 characters and is always terminated, so the separators can be
  // overwritten without touching the caller's text.
  char buffer[1024];
  std::strncpy(buffer, text, sizeof buffer - 1);
  buffer[sizeof buffer - 1] = '\0';
  char* s1 = std::strchr(buffer, ';');
  char* s2 = s1 != nullptr ? std::strchr(s1 + 1, ';') : nullptr;
  char* s3 = s2 != nullptr ? std::strchr(s2 + 1, ';') : nullptr;
  // Fewer than three ';' return 0 before any output is written.
  if (s3 == nullptr) return 0;
  *s1 = *s2 = *s3 = '\0';
  *a = ReadInt(buffer);
  *b = ReadInt(s1 + 1);
  *c = ReadInt(s2 + 1);
  *d = ReadInt(s3 + 1);
  // Each field goes through ReadInt, so an empty field gives 0, and "2;4;6;8;10" gives 2, 4, 6, 8
  // because the fourth read stops at its ';'.
  return 1;
}

void opt_set_pad(_ENC_OPTIONS* opt, const char* text) {
  if (opt == nullptr) return;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  // Bands are checked against the current frame size and codec, so those must be set first. With a
  // 352x288 frame, "0;16;0;16" pads to 352x320, while "200;0;200;0" fails since 400 > 352. The
  // 64-bit sums cannot wrap.
  const bool ok = opt_parse_four_ints(Text(text), &left, &top, &right, &bottom) == 1 && EvenAndNotNegative(left) &&
                  EvenAndNotNegative(top) && EvenAndNotNegative(right) && EvenAndNotNegative(bottom) &&
                  int64_t{left} + right <= opt->frame_width && int64_t{top} + bottom <= opt->frame_height &&
                  PictureFits(opt, int64_t{opt->frame_width} + left + right, int64_t{opt->frame_height} + top + bottom);
  if (!ok) {
    opt_error(opt, "Invalidate Pad value!");
    return;
  }
  // The four bands are written together, only after every check passed.
  opt->pad_left = left;
  opt->pad_top = top;
  opt->pad_right = right;
  opt->pad_bottom = bottom;
}

void opt_set_crop(_ENC_OPTIONS* opt, const char* text, int32_t source_width, int32_t source_height) {
  if (opt == nullptr) return;
  // Both source sides must be positive to be used; otherwise both fall back to the output frame
  // size.
  const int64_t w = source_width > 0 && source_height > 0 ? source_width : opt->frame_width;
  const int64_t h = source_width > 0 && source_height > 0 ? source_height : opt->frame_height;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  // At least 2 pixels must remain each way, so for a 352-wide source left + right may be at most
  // 350.
  const bool ok = opt_parse_four_ints(Text(text), &left, &top, &right, &bottom) == 1 && EvenAndNotNegative(left) &&
                  EvenAndNotNegative(top) && EvenAndNotNegative(right) && EvenAndNotNegative(bottom) &&
                  int64_t{left} + right <= w - 2 && int64_t{top} + bottom <= h - 2;
  if (!ok) {
    opt_error(opt, "Invalidate Crop value!");
    return;
  }
  opt->crop_left = left;
  opt->crop_top = top;
  opt->crop_right = right;
  opt->crop_bottom = bottom;
}

namespace {

// Indexed by the _OPT_NORM values (PAL 0, NTSC 1, FILM 2), so this order must follow that enum.
const char* const kNormRates[] = {"25", "30000/1001", "24000/1001"};

// The muxer fields a target does not set go back to their defaults, so the
// file follows the target alone whatever was applied before.
void ResetMux(_ENC_OPTIONS* opt) {
  // Relies on a default-constructed record holding the muxer defaults.
  const _ENC_OPTIONS defaults;
  opt->mux_packet_size = defaults.mux_packet_size;
  opt->mux_rate = defaults.mux_rate;
  opt->mux_preload = defaults.mux_preload;
}

}  // namespace

void opt_set_target(_ENC_OPTIONS* opt, const char* text) {
  if (opt == nullptr) return;
  const char* rest = Text(text);
  // -1 means no norm found yet; a prefix sets it and moves rest to the target name.
  int32_t norm = -1;
  if (std::strncmp(rest, "pal-", 4) == 0) {
    norm = OPT_NORM_PAL;
    rest += 4;
  } else if (std::strncmp(rest, "ntsc-", 5) == 0) {
    norm = OPT_NORM_NTSC;
    rest += 5;
  } else if (std::strncmp(rest, "film-", 5) == 0) {
    norm = OPT_NORM_FILM;
    rest += 5;
  } else if (opt->frame_rate_base > 0) {
    // Without a prefix the norm comes from the frame rate in truncated thousandths: 30000/1001
    // gives 29970 and 24000/1001 gives 23976, both NTSC, while 25/1 gives 25000, PAL. Any other
    // rate leaves the norm unknown, and the 1e12 guard keeps the int64 conversion in range.
    const double f = opt->frame_rate * 1000.0 / opt->frame_rate_base;
    const int64_t fr = f < 1e12 ? static_cast<int64_t>(f) : 0;
    if (fr == 25000) norm = OPT_NORM_PAL;
    else if (fr == 29970 || fr == 23976) norm = OPT_NORM_NTSC;
  }
  if (norm < 0) {
    opt_error(opt,
              "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\n"
              "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\n"
              "or set framerate directly.\n");
    return;
  }
  // Only PAL picks the PAL sizes and GOP; FILM takes the NTSC ones with 24000/1001 frames per
  // second.
  const bool pal = norm == OPT_NORM_PAL;
  const char* rate = kNormRates[norm];

  // Each branch runs the parsers first and then sets the plain fields. A parser that refuses its
  // text reports it, but the other fields are still written.
  if (std::strcmp(rest, "vcd") == 0) {
    opt_set_video_codec(opt, "mpeg1video");
    opt_set_audio_codec(opt, "mp2");
    opt_set_format(opt, "vcd");
    opt_set_frame_size(opt, pal ? "352x288" : "352x240");
    opt_set_frame_rate(opt, rate);
    opt_set_gop_size(opt, pal ? "15" : "18");
    opt->video_disable = 0;
    // VCD runs at a fixed rate (min = max = 1150000). 40 * 1024 * 8 is 327680, and the mux rate
    // 2352 * 75 * 8 is 1411200.
    opt->video_bitrate = 1150000;
    opt->rc_max_rate = 1150000;
    opt->rc_min_rate = 1150000;
    opt->rc_buffer_size = 40 * 1024 * 8;
    opt->audio_bitrate = 224000;
    opt->audio_sample_rate = 44100;
    opt->mux_packet_size = 2324;
    opt->mux_rate = 2352 * 75 * 8;
    // VCD sets all three muxer fields itself, so it needs no ResetMux.
    opt->mux_preload = 0.44f;
  } else if (std::strcmp(rest, "svcd") == 0) {
    opt_set_video_codec(opt, "mpeg2video");
    opt_set_audio_codec(opt, "mp2");
    opt_set_format(opt, "svcd");
    opt_set_frame_size(opt, pal ? "480x576" : "480x480");
    opt_set_frame_rate(opt, rate);
    opt_set_gop_size(opt, pal ? "15" : "18");
    opt->video_disable = 0;
    opt->video_bitrate = 2040000;
    opt->rc_max_rate = 2516000;
    opt->rc_min_rate = 0;
    opt->rc_buffer_size = 224 * 1024 * 8;
    opt_add_codec_option(opt, "scan_offset", nullptr);
    opt->audio_bitrate = 224000;
    opt->audio_sample_rate = 44100;
    // ResetMux runs first, so only the packet size differs from the defaults.
    ResetMux(opt);
    opt->mux_packet_size = 2324;
  } else if (std::strcmp(rest, "dvd") == 0) {
    opt_set_video_codec(opt, "mpeg2video");
    opt_set_audio_codec(opt, "ac3");
    opt_set_format(opt, "dvd");
    opt_set_frame_size(opt, pal ? "720x576" : "720x480");
    opt_set_frame_rate(opt, rate);
    opt_set_gop_size(opt, pal ? "15" : "18");
    opt->video_disable = 0;
    opt->video_bitrate = 6000000;
    opt->rc_max_rate = 9000000;
    opt->rc_min_rate = 0;
    opt->rc_buffer_size = 224 * 1024 * 8;
    ResetMux(opt);
    opt->mux_packet_size = 2048;
    opt->mux_rate = 10080000;
    opt->audio_bitrate = 448000;
    opt->audio_sample_rate = 48000;
  } else if (std::strcmp(rest, "dv") == 0) {
    // DV sets no codec or bitrate and keeps those of earlier settings.
    opt_set_format(opt, "dv");
    opt_set_frame_size(opt, pal ? "720x576" : "720x480");
    opt_set_frame_rate(opt, rate);
    opt->video_disable = 0;
    ResetMux(opt);
    opt->audio_sample_rate = 48000;
    opt->audio_channels = 2;
  } else {
    // The name reported is the part after the prefix: "pal-foo" reports "foo".
    opt_error(opt, "Unknown target: %s\n", rest);
  }
}
