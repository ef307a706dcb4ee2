// Output set-up: format context, streams and encoder contexts, stream paths,
// pass statistics, codec opening and header.
#include "encoder/output_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "encoder/parsers.h"
#include "encoder/translate.h"

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

int32_t Fail(_ENC_OPTIONS* opt, _ENC_OUTPUT* out, int32_t code, const std::string& text) {
  opt->error_code = code;
  out->ErrorText = text;
  return code;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Parses rc_override groups "first,last,q" joined by "/" into the context's
// override table (the context frees it).
bool ParseRcOverride(const std::string& text, AVCodecContext* ctx) {
  if (text.empty()) return true;
  std::vector<RcOverride> groups;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('/', at);
    if (end == std::string::npos) end = text.size();
    const std::string group = text.substr(at, end - at);
    int first = 0, last = 0, q = 0;
    if (std::sscanf(group.c_str(), "%d,%d,%d", &first, &last, &q) != 3) return false;
    RcOverride o{};
    o.start_frame = first;
    o.end_frame = last;
    if (q > 0) {
      o.qscale = q;
      o.quality_factor = 1.0f;
    } else {
      o.qscale = 0;
      o.quality_factor = static_cast<float>(-q) / 100.0f;
    }
    groups.push_back(o);
    at = end + 1;
  }
  ctx->rc_override = static_cast<RcOverride*>(av_malloc_array(groups.size(), sizeof(RcOverride)));
  if (ctx->rc_override == nullptr) return false;
  std::memcpy(ctx->rc_override, groups.data(), groups.size() * sizeof(RcOverride));
  ctx->rc_override_count = static_cast<int>(groups.size());
  return true;
}

_OUT_STREAM* AddStream(_ENC_OUTPUT* out, AVStream* st, AVCodecContext* ctx) {
  auto* os = new _OUT_STREAM;
  os->Index = st->index;
  os->Stream = st;
  os->Codec = ctx;
  out->Streams.push_back(os);
  return os;
}

AVFormatContext* OutputContext(const _ENC_OPTIONS* opt) { return opt->out_count > 0 ? opt->out_ctx[0] : nullptr; }

bool HasPrivateOption(const AVOutputFormat* fmt, const char* name) {
  if (fmt == nullptr || fmt->priv_class == nullptr) return false;
  const AVClass* cls = fmt->priv_class;
  return av_opt_find2(&cls, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ, nullptr) != nullptr;
}

}  // namespace

void enc_pad_colour(int32_t colour, int32_t* y, int32_t* u, int32_t* v) {
  const int32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
  *y = (306 * r + 601 * g + 117 * b + 512) >> 10;
  *u = ((512 * b - 173 * r - 339 * g + 511) >> 10) + 128;
  *v = ((512 * r - 429 * g - 83 * b + 511) >> 10) + 128;
}

void enc_prepare_options(_ENC_OPTIONS* opt) {
  opt->error_code = 0;
  enc_pad_colour(opt->pad_color, &opt->pad_y, &opt->pad_u, &opt->pad_v);
  // A matrix text that does not parse is ignored: the codec keeps its own.
  auto parse = [opt](const std::string& text, std::optional<_OPT_MATRIX>* matrix) {
    matrix->reset();
    if (text.empty()) return;
    _OPT_MATRIX m{};
    opt_clear_error(opt);
    if (opt_parse_matrix(opt, m.data(), text.c_str()) == 0 && opt->error_flag == 0) *matrix = m;
    opt_clear_error(opt);
  };
  parse(opt->intra_matrix_text, &opt->intra_matrix);
  parse(opt->inter_matrix_text, &opt->inter_matrix);
  opt->video_bytes = opt->audio_bytes = opt->extra_bytes = 0;
  opt->frames_dup = opt->frames_drop = 0;
}

namespace {

// The process's file creation mask, read without changing it.
mode_t CurrentUmask() {
  FILE* f = std::fopen("/proc/self/status", "r");
  mode_t mask = 022;
  if (f == nullptr) return mask;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned value = 0;
    if (std::sscanf(line, "Umask: %o", &value) == 1) {
      mask = static_cast<mode_t>(value);
      break;
    }
  }
  std::fclose(f);
  return mask;
}

}  // namespace

std::string enc_temporary_name(const std::string& target) {
  std::string name = FolderOf(target) + "/." + BaseOf(target) + ".XXXXXX.part";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = mkstemps(buffer.data(), 5);
  if (fd < 0) return "";
  // Made private by mkstemps; the finished file gets the usual permissions.
  fchmod(fd, 0666 & ~CurrentUmask());
  close(fd);
  return buffer.data();
}

bool enc_same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (a.empty() || b.empty() || stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string enc_pass_log_name(const _ENC_OPTIONS* opt, int32_t index) {
  const std::string prefix = opt->pass_log_prefix.empty() ? "ffmpeg2pass" : opt->pass_log_prefix;
  std::string name = Format("%s-%d.log", prefix.c_str(), index);
  // Beside the output file, not in whatever folder the program runs in.
  if (name[0] != '/') name = FolderOf(opt->output_file) + "/" + name;
  if (name.size() > 1023) name.resize(1023);
  return name;
}

std::string enc_setup_error_text(const _ENC_OPTIONS* opt, int32_t code) {
  switch (code) {
    case ENC_ERR_NO_OUTPUT_NAME: return "No output file name is set.";
    case ENC_ERR_NO_FORMAT: return Format("Unable to find a suitable output format for '%s'", opt->output_file);
    case ENC_ERR_NEW_STREAM: return "Could not add a stream to the output file.";
    case ENC_ERR_RC_OVERRIDE: return "Error parsing rc_override";
    case ENC_ERR_NO_STREAM: return Format("Output file '%s' does not contain any stream", opt->output_file);
    case ENC_ERR_FILE_NUMBER:
      return Format("Output file '%s' needs a number pattern such as %%d in its name", opt->output_file);
    case ENC_ERR_OPEN_FILE: return Format("Could not open '%s'", opt->output_file);
    case ENC_ERR_MUX_PARAMETERS: return Format("Invalid output format parameters for '%s'", opt->output_file);
    case ENC_ERR_LOG_FILE: return "Can't create log filename.";
    case ENC_ERR_LOG_BUFFER: return "Could not allocate log buffer";
    case ENC_ERR_HEADER: return "Could not write header for output file (incorrect codec parameters ?)";
    case ENC_ERR_RESAMPLER: return "Can't resample.  Aborting.\n";
    default: return Format("Conversion set-up failed (code %d)", code);
  }
}

int32_t enc_new_video_stream(_ENC_OPTIONS* opt, _ENC_OUTPUT* out) {
  AVFormatContext* oc = OutputContext(opt);
  if (opt->video_copy) {
    // The decoded frames are not a container stream: nothing can be copied.
    return Fail(opt, out, ENC_ERR_NEW_STREAM,
                "Stream copy is not possible: the source is decoded, not read from a container.");
  }
  AVStream* st = avformat_new_stream(oc, nullptr);
  if (st == nullptr) return Fail(opt, out, ENC_ERR_NEW_STREAM, enc_setup_error_text(opt, ENC_ERR_NEW_STREAM));
  AVCodecID id = opt->video_codec_id != 0
                     ? static_cast<AVCodecID>(opt->video_codec_id)
                     : av_guess_codec(oc->oformat, nullptr, opt->output_file, nullptr, AVMEDIA_TYPE_VIDEO);
  const AVCodec* codec = avcodec_find_encoder(id);
  if (codec == nullptr) return Fail(opt, out, ENC_ERR_NO_CODEC, Format("Can't found the codec \"%d\"", int(id)));
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (ctx == nullptr) return Fail(opt, out, ENC_ERR_NEW_STREAM, enc_setup_error_text(opt, ENC_ERR_NEW_STREAM));
  _OUT_STREAM* os = AddStream(out, st, ctx);
  if (opt->video_codec_tag) st->codecpar->codec_tag = static_cast<uint32_t>(opt->video_codec_tag);
  if ((opt->video_global_header & 1) || (opt->video_global_header == 0 && (oc->oformat->flags & AVFMT_GLOBALHEADER)))
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (opt->video_global_header & 2) ctx->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;

  const int translated = opt_translate_video(opt, codec, ctx, &os->CodecOptions);
  if (translated < 0) return Fail(opt, out, ENC_ERR_NEW_STREAM, enc_setup_error_text(opt, ENC_ERR_NEW_STREAM));

  AVRational rate{opt->frame_rate, opt->frame_rate_base > 0 ? opt->frame_rate_base : 1};
  if (rate.num <= 0) rate = AVRational{25, 1};
  if (codec->supported_framerates != nullptr)
    rate = codec->supported_framerates[av_find_nearest_q_idx(rate, codec->supported_framerates)];
  ctx->time_base = av_inv_q(rate);
  ctx->framerate = rate;
  ctx->width = opt->frame_width + opt->pad_left + opt->pad_right;
  ctx->height = opt->frame_height + opt->pad_top + opt->pad_bottom;
  if (opt->frame_aspect > 0 && opt->frame_width > 0) {
    ctx->sample_aspect_ratio = av_d2q(double(opt->frame_aspect) * opt->frame_height / opt->frame_width, 255);
    st->sample_aspect_ratio = ctx->sample_aspect_ratio;
  }
  ctx->pix_fmt = static_cast<AVPixelFormat>(opt_video_pix_fmt(opt, codec));
  if (!ParseRcOverride(opt->rc_override, ctx))
    return Fail(opt, out, ENC_ERR_RC_OVERRIDE, enc_setup_error_text(opt, ENC_ERR_RC_OVERRIDE));
  return 0;
}

int32_t enc_new_audio_stream(_ENC_OPTIONS* opt, _ENC_OUTPUT* out) {
  AVFormatContext* oc = OutputContext(opt);
  if (opt->audio_copy) {
    return Fail(opt, out, ENC_ERR_NEW_STREAM,
                "Stream copy is not possible: the source is decoded, not read from a container.");
  }
  AVStream* st = avformat_new_stream(oc, nullptr);
  if (st == nullptr) return Fail(opt, out, ENC_ERR_NEW_STREAM, enc_setup_error_text(opt, ENC_ERR_NEW_STREAM));
  AVCodecID id = opt->audio_codec_id != 0
                     ? static_cast<AVCodecID>(opt->audio_codec_id)
                     : av_guess_codec(oc->oformat, nullptr, opt->output_file, nullptr, AVMEDIA_TYPE_AUDIO);
  const AVCodec* codec = avcodec_find_encoder(id);
  if (codec == nullptr) return Fail(opt, out, ENC_ERR_NO_CODEC, Format("Can't found the codec \"%d\"", int(id)));
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (ctx == nullptr) return Fail(opt, out, ENC_ERR_NEW_STREAM, enc_setup_error_text(opt, ENC_ERR_NEW_STREAM));
  _OUT_STREAM* os = AddStream(out, st, ctx);
  if (opt->audio_codec_tag) st->codecpar->codec_tag = static_cast<uint32_t>(opt->audio_codec_tag);
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (opt_translate_audio(opt, codec, &os->CodecOptions) < 0)
    return Fail(opt, out, ENC_ERR_NEW_STREAM, enc_setup_error_text(opt, ENC_ERR_NEW_STREAM));
  const bool many = id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_DTS;
  int channels = opt->audio_channels <= 2 || many ? opt->audio_channels : 2;
  if (channels < 1) channels = 2;
  av_channel_layout_default(&ctx->ch_layout, channels);
  ctx->sample_rate = opt->audio_sample_rate > 0 ? opt->audio_sample_rate : 44100;
  ctx->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  ctx->time_base = AVRational{1, ctx->sample_rate};
  return 0;
}

int32_t enc_open_output(_ENC_OPTIONS* opt, _ENC_OUTPUT* out) {
  opt->error_code = 0;
  out->Target = opt->output_file;
  if (out->Target.empty())
    return Fail(opt, out, ENC_ERR_NO_OUTPUT_NAME, enc_setup_error_text(opt, ENC_ERR_NO_OUTPUT_NAME));
  const AVOutputFormat* fmt = opt->out_format;
  if (fmt == nullptr) fmt = av_guess_format(nullptr, opt->output_file, nullptr);
  if (fmt == nullptr) return Fail(opt, out, ENC_ERR_NO_FORMAT, enc_setup_error_text(opt, ENC_ERR_NO_FORMAT));
  AVFormatContext* oc = nullptr;
  const std::string& write_name = out->Temporary.empty() ? out->Target : out->Temporary;
  if (avformat_alloc_output_context2(&oc, fmt, nullptr, write_name.c_str()) < 0 || oc == nullptr)
    return Fail(opt, out, ENC_ERR_NO_FORMAT, enc_setup_error_text(opt, ENC_ERR_NO_FORMAT));
  opt->out_ctx[0] = oc;
  opt->out_count = 1;

  const bool want_video = fmt->video_codec != AV_CODEC_ID_NONE || opt->video_copy || opt->video_codec_id != 0;
  const bool want_audio = fmt->audio_codec != AV_CODEC_ID_NONE || opt->audio_copy || opt->audio_codec_id != 0;
  if (want_video && !opt->video_disable && enc_new_video_stream(opt, out) != 0) return opt->error_code;
  if (want_audio && !opt->audio_disable && enc_new_audio_stream(opt, out) != 0) return opt->error_code;
  if (oc->nb_streams == 0) return Fail(opt, out, ENC_ERR_NO_STREAM, enc_setup_error_text(opt, ENC_ERR_NO_STREAM));

  if (opt->timestamp != 0) av_dict_set_int(&oc->metadata, "creation_time", opt->timestamp * 1000000, 0);
  if (!opt->title.empty()) av_dict_set(&oc->metadata, "title", opt->title.c_str(), 0);
  if (!opt->author.empty()) {
    av_dict_set(&oc->metadata, "author", opt->author.c_str(), 0);
    av_dict_set(&oc->metadata, "artist", opt->author.c_str(), 0);
  }
  if (!opt->copyright.empty()) av_dict_set(&oc->metadata, "copyright", opt->copyright.c_str(), 0);
  if (!opt->comment.empty()) av_dict_set(&oc->metadata, "comment", opt->comment.c_str(), 0);

  if ((fmt->flags & AVFMT_NEEDNUMBER) && !av_filename_number_test(opt->output_file))
    return Fail(opt, out, ENC_ERR_FILE_NUMBER, enc_setup_error_text(opt, ENC_ERR_FILE_NUMBER));
  if (!(fmt->flags & AVFMT_NOFILE) && avio_open(&oc->pb, write_name.c_str(), AVIO_FLAG_WRITE) < 0)
    return Fail(opt, out, ENC_ERR_OPEN_FILE, enc_setup_error_text(opt, ENC_ERR_OPEN_FILE));
  if (opt->mux_packet_size > 0) oc->packet_size = static_cast<unsigned>(opt->mux_packet_size);
  if (opt->mux_max_delay >= 0) oc->max_delay = static_cast<int>(opt->mux_max_delay * 1000000);
  return 0;
}

int32_t enc_setup_streams(_ENC_OPTIONS* opt, _ENC_OUTPUT* out, int32_t source_width, int32_t source_height,
                          AVPixelFormat source_format) {
  AVFormatContext* oc = OutputContext(opt);
  for (_OUT_STREAM* os : out->Streams) {
    AVCodecContext* ctx = os->Codec;
    os->Packet = av_packet_alloc();
    if (os->Packet == nullptr) return Fail(opt, out, ENC_ERR_NEW_STREAM, "Can't alloc memory.");
    if (ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
      // The decoded PCM is 16-bit interleaved stereo at 44.1 kHz; the
      // resampler gives the encoder its own rate, layout and sample format,
      // and stretches the audio to keep it on the clock.
      os->Fifo = av_audio_fifo_alloc(ctx->sample_fmt, ctx->ch_layout.nb_channels, 4096);
      if (os->Fifo == nullptr) return Fail(opt, out, ENC_ERR_NEW_STREAM, "Could not initialize output stream!");
      os->AudioResample = 1;
      AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
      if (swr_alloc_set_opts2(&os->AudioResampleContext, &ctx->ch_layout, ctx->sample_fmt, ctx->sample_rate, &stereo,
                              AV_SAMPLE_FMT_S16, 44100, 0, nullptr) < 0 ||
          swr_init(os->AudioResampleContext) < 0)
        return Fail(opt, out, ENC_ERR_RESAMPLER, enc_setup_error_text(opt, ENC_ERR_RESAMPLER));
    } else if (ctx->codec_type == AVMEDIA_TYPE_VIDEO) {
      const int32_t w = ctx->width, h = ctx->height;
      os->SourceWidth = source_width;
      os->SourceHeight = source_height;
      os->SourceFormat = source_format;
      os->CropTop = opt->crop_top;
      os->CropLeft = opt->crop_left;
      os->CropBottom = opt->crop_bottom;
      os->CropRight = opt->crop_right;
      os->PadTop = opt->pad_top;
      os->PadBottom = opt->pad_bottom;
      os->PadLeft = opt->pad_left;
      os->PadRight = opt->pad_right;
      const bool crops = opt->crop_top || opt->crop_bottom || opt->crop_left || opt->crop_right;
      const bool pads = opt->pad_top || opt->pad_bottom || opt->pad_left || opt->pad_right;
      const bool same_format = source_format == ctx->pix_fmt;
      if (same_format && w == source_width && h == source_height && !crops && !pads) {
        // direct
      } else if (same_format && !pads && source_width - opt->crop_left - opt->crop_right == w &&
                 source_height - opt->crop_top - opt->crop_bottom == h) {
        os->VideoCrop = 1;
      } else if (same_format && !crops && source_width + opt->pad_left + opt->pad_right == w &&
                 source_height + opt->pad_top + opt->pad_bottom == h) {
        os->VideoPad = 1;
      } else {
        os->VideoResample = 1;
      }
      if (os->VideoPad || os->VideoResample) {
        os->PictTmp = av_frame_alloc();
        if (os->PictTmp == nullptr) return Fail(opt, out, ENC_ERR_NEW_STREAM, "Can't alloc memory - 1.");
        os->PictTmp->format = ctx->pix_fmt;
        os->PictTmp->width = w;
        os->PictTmp->height = h;
        if (av_frame_get_buffer(os->PictTmp, 0) < 0)
          return Fail(opt, out, ENC_ERR_NEW_STREAM,
                      os->VideoPad ? "Can't alloc memory - 1." : "Can't alloc memory - 2.");
      }
      if (ctx->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2) || opt->pass == 1 || opt->pass == 2) {
        const std::string log = enc_pass_log_name(opt, os->Index);
        if (opt->pass == 1) {
          os->LogFile = std::fopen(log.c_str(), "w");
          if (os->LogFile == nullptr)
            return Fail(opt, out, ENC_ERR_LOG_FILE, enc_setup_error_text(opt, ENC_ERR_LOG_FILE));
        } else {
          FILE* f = std::fopen(log.c_str(), "r");
          if (f == nullptr) return Fail(opt, out, ENC_ERR_LOG_FILE, enc_setup_error_text(opt, ENC_ERR_LOG_FILE));
          std::fseek(f, 0, SEEK_END);
          const long size = std::ftell(f);
          std::fseek(f, 0, SEEK_SET);
          os->StatsIn = size >= 0 ? static_cast<char*>(av_malloc(static_cast<size_t>(size) + 1)) : nullptr;
          if (os->StatsIn == nullptr) {
            std::fclose(f);
            return Fail(opt, out, ENC_ERR_LOG_BUFFER, enc_setup_error_text(opt, ENC_ERR_LOG_BUFFER));
          }
          const size_t got = std::fread(os->StatsIn, 1, static_cast<size_t>(size), f);
          os->StatsIn[got] = '\0';
          std::fclose(f);
          ctx->stats_in = os->StatsIn;
        }
      }
    }
    os->EncodingNeeded = 1;
  }

  for (_OUT_STREAM* os : out->Streams) {
    AVCodecContext* ctx = os->Codec;
    const AVCodec* codec = ctx->codec;  // a failed open forgets it
    if (avcodec_open2(ctx, codec, &os->CodecOptions) < 0)
      return Fail(opt, out, ENC_ERR_CODEC_OPEN,
                  Format("Error while opening codec \"%s\"  - maybe incorrect parameters such as bit_rate, rate, "
                         "width or height",
                         codec != nullptr ? codec->name : avcodec_get_name(ctx->codec_id)));
    // Options the encoder did not take were logged by the translation.
    av_dict_free(&os->CodecOptions);
    const uint32_t tag = os->Stream->codecpar->codec_tag;
    if (avcodec_parameters_from_context(os->Stream->codecpar, ctx) < 0)
      return Fail(opt, out, ENC_ERR_CODEC_OPEN, enc_setup_error_text(opt, ENC_ERR_CODEC_OPEN));
    if (tag) os->Stream->codecpar->codec_tag = tag;
    // The encoder's buffer figures (VBV size) go to the muxer with the stream.
    for (int i = 0; i < ctx->nb_coded_side_data; ++i) {
      const AVPacketSideData& sd = ctx->coded_side_data[i];
      uint8_t* data = av_stream_new_side_data(os->Stream, sd.type, sd.size);
      if (data == nullptr) return Fail(opt, out, ENC_ERR_CODEC_OPEN, "Can't alloc memory.");
      std::memcpy(data, sd.data, sd.size);
    }
    os->Stream->time_base = ctx->time_base;
    if (ctx->codec_type == AVMEDIA_TYPE_VIDEO) os->Stream->avg_frame_rate = ctx->framerate;
    opt->extra_bytes += ctx->extradata_size;
  }

  AVDictionary* mux = nullptr;
  if (opt->mux_rate > 0 && HasPrivateOption(oc->oformat, "muxrate")) av_dict_set_int(&mux, "muxrate", opt->mux_rate, 0);
  if (opt->mux_preload > 0 && HasPrivateOption(oc->oformat, "preload"))
    av_dict_set_int(&mux, "preload", static_cast<int64_t>(opt->mux_preload * 1000000), 0);
  const int written = avformat_write_header(oc, &mux);
  av_dict_free(&mux);
  if (written < 0) return Fail(opt, out, ENC_ERR_HEADER, enc_setup_error_text(opt, ENC_ERR_HEADER));
  out->HeaderWritten = true;
  return 0;
}

void enc_close_output(_ENC_OPTIONS* opt, _ENC_OUTPUT* out) {
  for (_OUT_STREAM* os : out->Streams) {
    if (os->LogFile) std::fclose(os->LogFile);
    av_audio_fifo_free(os->Fifo);
    av_frame_free(&os->PictTmp);
    av_frame_free(&os->View);
    if (os->Converted) av_freep(&os->Converted[0]);
    av_freep(&os->Converted);
    sws_freeContext(os->ResampleContext);
    swr_free(&os->AudioResampleContext);
    av_packet_free(&os->Packet);
    av_dict_free(&os->CodecOptions);
    if (os->Codec) os->Codec->stats_in = nullptr;  // ours, freed below
    avcodec_free_context(&os->Codec);
    av_freep(&os->StatsIn);
    delete os;
  }
  out->Streams.clear();
  opt_close_outputs(opt);
}
