#include "encoder/frame_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "engine/engine.h"

namespace {

// The codec library's MPEG video encoders fail with a bare -1 (for one, when
// they cannot get memory for a picture), which reads as EPERM, "Operation
// not permitted": an encoder's -1 names no reason, and is passed on as the
// library's generic error instead.
int EncoderError(int r) { return r == -1 ? AVERROR_EXTERNAL : r; }

// Receives every packet the encoder has ready and writes it; bytes adds up
// their sizes, *last_size gets the size of the last one.
int ReceivePackets(AVFormatContext* oc, _OUT_STREAM* os, int64_t* bytes, int32_t* last_size) {
  AVCodecContext* ctx = os->Codec;
  AVPacket* pkt = os->Packet;
  for (;;) {
    int r = avcodec_receive_packet(ctx, pkt);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
    if (r < 0) return EncoderError(r);
    if (os->LogFile && ctx->stats_out) std::fputs(ctx->stats_out, os->LogFile);
    pkt->stream_index = os->Index;
    av_packet_rescale_ts(pkt, ctx->time_base, os->Stream->time_base);
    if (bytes) *bytes += pkt->size;
    if (last_size) *last_size = pkt->size;
    r = av_interleaved_write_frame(oc, pkt);
    if (r < 0) return r;
  }
}

int SendAndReceive(AVFormatContext* oc, _OUT_STREAM* os, const AVFrame* frame, int64_t* bytes, int32_t* last) {
  int r = avcodec_send_frame(os->Codec, frame);
  if (r < 0 && r != AVERROR_EOF) return EncoderError(r);
  return ReceivePackets(oc, os, bytes, last);
}

void ChromaShift(int format, int* sx, int* sy) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  *sx = d ? d->log2_chroma_w : 1;
  *sy = d ? d->log2_chroma_h : 1;
}

int PlaneRows(int height, int plane, int sy) { return plane == 0 ? height : -((-height) >> sy); }
int PlaneWidth(int width, int plane, int sx) { return plane == 0 ? width : -((-width) >> sx); }

// The row layout the encoder gives its own pictures, asked of the codec
// library rather than worked out here, so that a library built for another
// alignment still takes our planes where they lie. The MPEG family of
// encoders gets its pictures from the library's frame allocator at the
// picture's size plus an edge of 16 on every side, and encodes a picture
// handed in where it lies only when its rows are that far apart and its
// planes start on the library's row alignment; any other it copies first
// (other encoders take any layout). The row distances come from the same
// allocator, the plane alignment (at least a cache line) from
// avcodec_align_dimensions2; planes lie one after the other, the size of
// the whole in *size (0 when the library cannot lay out such a picture).
void EncoderLayout(AVCodecContext* ctx, int32_t linesize[4], int32_t offset[4], size_t* size) {
  constexpr int kEdge = 16;
  *size = 0;
  AVFrame* probe = av_frame_alloc();
  if (probe == nullptr) return;
  probe->format = ctx->pix_fmt;
  probe->width = ctx->width + 2 * kEdge;
  probe->height = ctx->height + 2 * kEdge;
  const bool laid = av_frame_get_buffer(probe, 0) >= 0;
  int lines[4] = {};
  if (laid) std::copy(probe->linesize, probe->linesize + 4, lines);
  av_frame_free(&probe);
  if (!laid) return;
  int w = ctx->width, h = ctx->height;
  int line_align[AV_NUM_DATA_POINTERS] = {};
  avcodec_align_dimensions2(ctx, &w, &h, line_align);
  size_t align = 64;
  for (int a : line_align)
    while (a > 0 && static_cast<size_t>(a) > align) align *= 2;
  int sx, sy;
  ChromaShift(ctx->pix_fmt, &sx, &sy);
  size_t at = 0;
  for (int p = 0; p < 4; ++p) {
    linesize[p] = lines[p];
    offset[p] = static_cast<int32_t>(at);
    at +=
        (static_cast<size_t>(lines[p]) * static_cast<size_t>(PlaneRows(ctx->height, p, sy)) + align - 1) & ~(align - 1);
  }
  *size = at;
}

// Fills *picture with planes of the encoder's layout from the stream's
// pool: buffers the encoder has let go come back, so that pictures neither
// take fresh memory nor get copied by the encoder. False when memory runs
// out.
bool TakePoolPicture(_OUT_STREAM* os, AVFrame* picture) {
  AVCodecContext* ctx = os->Codec;
  if (os->PicturePool == nullptr) {
    size_t size = 0;
    EncoderLayout(ctx, os->PictureLinesize, os->PictureOffset, &size);
    if (size == 0 || size > static_cast<size_t>(INT32_MAX)) return false;
    os->PicturePool = av_buffer_pool_init(size, av_buffer_alloc);
    if (os->PicturePool == nullptr) return false;
  }
  av_frame_unref(picture);
  picture->buf[0] = av_buffer_pool_get(os->PicturePool);
  if (picture->buf[0] == nullptr) return false;
  for (int p = 0; p < 4; ++p) {
    picture->linesize[p] = os->PictureLinesize[p];
    picture->data[p] = os->PictureLinesize[p] ? picture->buf[0]->data + os->PictureOffset[p] : nullptr;
  }
  picture->format = ctx->pix_fmt;
  picture->width = ctx->width;
  picture->height = ctx->height;
  return true;
}

// Copies the rows the scaler is to read (rows of width samples, chroma
// by the shifts, each plane's rows stride[p] apart) one after the other
// into rows_buffer, and points src and stride at the copy. Measured, not
// explained: scaling a Video CD picture's even rows straight from the
// decoder's planes took about 1.4 times as long as copying them and
// scaling the copy (whole pictures: about 1.15 times), and prefetching the
// rows ahead of the scaler did not help. False when memory runs out (src
// and stride are left as they were).
bool CompactRows(std::vector<uint8_t>* rows_buffer, const uint8_t* src[4], int stride[4], int width, int rows, int sx,
                 int sy) {
  size_t size = 0;
  for (int p = 0; p < 3; ++p)
    size += static_cast<size_t>(PlaneWidth(width, p, sx)) * static_cast<size_t>(PlaneRows(rows, p, sy));
  try {
    rows_buffer->resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint8_t* to = rows_buffer->data();
  for (int p = 0; p < 3; ++p) {
    const int bytes = PlaneWidth(width, p, sx), plane_rows = PlaneRows(rows, p, sy);
    for (int r = 0; r < plane_rows; ++r)
      std::memcpy(to + static_cast<size_t>(r) * bytes, src[p] + static_cast<ptrdiff_t>(r) * stride[p],
                  static_cast<size_t>(bytes));
    src[p] = to;
    stride[p] = bytes;
    to += static_cast<size_t>(bytes) * plane_rows;
  }
  return true;
}

// The scaler's bicubic kernel with its default parameters (B = 0,
// C = 0.6), at a distance of d source rows scaled to the filter's width.
double ScalerCubic(double d) {
  d = std::fabs(d);
  if (d < 1) return (8.4 * d * d * d - 14.4 * d * d + 6) / 6;
  if (d < 2) return (-3.6 * d * d * d + 18 * d * d - 28.8 * d + 14.4) / 6;
  return 0;
}

// The scaler that takes the even rows of a 4:2:0 picture whose odd rows
// are interpolated (field_rows rows each plane of it, read two rows apart)
// to width x field_rows, giving the picture the bicubic scale of the whole
// picture to half its height gives, up to rounding, at about half the
// work. That scale makes output row j from rows 2j-3 .. 2j+4 around
// 2j+0.5; an odd row being half of each even row beside it, the same
// weights fall on even rows j-2 .. j+2 alone. The scaler then scales
// across only, with those five rows as its vertical filter (chroma alike:
// its rows pair up the same way and its scale is centred the same).
SwsContext* EvenRowScaler(int src_w, int field_rows, int dst_w) {
  SwsVector* taps = sws_allocVec(5);
  if (taps == nullptr) return nullptr;
  std::fill(taps->coeff, taps->coeff + 5, 0.0);
  for (int d = -3; d <= 4; ++d) {
    const double w = ScalerCubic((d - 0.5) / 2);
    if (d % 2 == 0) {
      taps->coeff[d / 2 + 2] += w;
    } else {
      taps->coeff[(d - 1) / 2 + 2] += w / 2;
      taps->coeff[(d + 1) / 2 + 2] += w / 2;
    }
  }
  sws_normalizeVec(taps, 1.0);
  SwsFilter filter{};
  filter.lumV = taps;
  filter.chrV = taps;
  SwsContext* scaler = sws_getContext(src_w, field_rows, AV_PIX_FMT_YUV420P, dst_w, field_rows, AV_PIX_FMT_YUV420P,
                                      SWS_BICUBIC, &filter, nullptr, nullptr);
  sws_freeVec(taps);
  return scaler;
}

// Pictures FinalPicture is still to make before one fails on purpose (a
// test's; 0: none).
int32_t g_fail_picture = 0;

// Whether the sound's last samples get no memory when the streams are
// drained (a test's).
bool g_fail_flush = false;

// The picture handed to the encoder, built for this decoded picture; null
// when it cannot be made: *error is then AVERROR(ENOMEM) when memory ran
// out, else 0 (a crop that leaves nothing: nothing is written for it).
const AVFrame* FinalPicture(_OUT_STREAM* os, const AVFrame* in, int* error) {
  *error = AVERROR(ENOMEM);
  if (g_fail_picture > 0 && --g_fail_picture == 0) return nullptr;
  AVCodecContext* ctx = os->Codec;
  const int enc_w = ctx->width, enc_h = ctx->height;
  const bool as_set_up =
      in->width == os->SourceWidth && in->height == os->SourceHeight && in->format == os->SourceFormat;
  if (as_set_up && !os->VideoResample && !os->VideoPad) {
    // Direct, or a view moved by the crop offsets: no copy.
    if (os->View == nullptr && (os->View = av_frame_alloc()) == nullptr) return nullptr;
    av_frame_unref(os->View);
    int sx, sy;
    ChromaShift(in->format, &sx, &sy);
    for (int p = 0; p < 3; ++p) {
      const int top = os->VideoCrop ? (p ? os->CropTop >> sy : os->CropTop) : 0;
      const int left = os->VideoCrop ? (p ? os->CropLeft >> sx : os->CropLeft) : 0;
      os->View->data[p] = in->data[p] + static_cast<ptrdiff_t>(top) * in->linesize[p] + left;
      os->View->linesize[p] = in->linesize[p];
      // A picture holding its planes passes the hold on: the encoder keeps a
      // reference instead of a copy.
      if (in->buf[p] && (os->View->buf[p] = av_buffer_ref(in->buf[p])) == nullptr) {
        av_frame_unref(os->View);
        return nullptr;
      }
    }
    os->View->width = enc_w;
    os->View->height = enc_h;
    os->View->format = ctx->pix_fmt;
    return os->View;
  }
  // Copy or scale into the encoder's picture inside the pad bands, in
  // planes of its own row layout that nothing else holds.
  if (os->PictTmp == nullptr && (os->PictTmp = av_frame_alloc()) == nullptr) return nullptr;
  if (!TakePoolPicture(os, os->PictTmp)) return nullptr;
  AVFrame* out = os->PictTmp;
  const int pad_t = std::clamp(os->PadTop, 0, enc_h), pad_b = std::clamp(os->PadBottom, 0, enc_h - pad_t);
  const int pad_l = std::clamp(os->PadLeft, 0, enc_w), pad_r = std::clamp(os->PadRight, 0, enc_w - pad_l);
  const int crop_t = std::clamp(os->CropTop, 0, in->height),
            crop_b = std::clamp(os->CropBottom, 0, in->height - crop_t);
  const int crop_l = std::clamp(os->CropLeft, 0, in->width), crop_r = std::clamp(os->CropRight, 0, in->width - crop_l);
  const int src_w = in->width - crop_l - crop_r, src_h = in->height - crop_t - crop_b;
  const int dst_w = enc_w - pad_l - pad_r, dst_h = enc_h - pad_t - pad_b;
  if (src_w < 2 || src_h < 2 || dst_w < 2 || dst_h < 2) {
    *error = 0;
    return nullptr;
  }
  int isx, isy, osx, osy;
  ChromaShift(in->format, &isx, &isy);
  ChromaShift(out->format, &osx, &osy);
  const uint8_t* src[4] = {};
  int src_stride[4] = {};
  uint8_t* dst[4] = {};
  int dst_stride[4] = {};
  for (int p = 0; p < 3; ++p) {
    src[p] = in->data[p] + static_cast<ptrdiff_t>(p ? crop_t >> isy : crop_t) * in->linesize[p] +
             (p ? crop_l >> isx : crop_l);
    src_stride[p] = in->linesize[p];
    dst[p] =
        out->data[p] + static_cast<ptrdiff_t>(p ? pad_t >> osy : pad_t) * out->linesize[p] + (p ? pad_l >> osx : pad_l);
    dst_stride[p] = out->linesize[p];
  }
  if (as_set_up && os->VideoPad) {
    for (int p = 0; p < 3; ++p) {
      const int rows = PlaneRows(src_h, p, osy), bytes = PlaneWidth(src_w, p, osx);
      for (int r = 0; r < rows; ++r)
        std::memcpy(dst[p] + static_cast<ptrdiff_t>(r) * dst_stride[p],
                    src[p] + static_cast<ptrdiff_t>(r) * src_stride[p], static_cast<size_t>(bytes));
    }
  } else {
    // A picture of interpolated odd rows scaled to half its height is
    // scaled from its even rows (both planes' row pairs whole: the crop
    // and height keep luma and chroma fields together).
    const int step = os->OddRowsInterpolated && in->format == AV_PIX_FMT_YUV420P && out->format == AV_PIX_FMT_YUV420P &&
                             crop_t % 4 == 0 && src_h % 4 == 0 && dst_h * 2 == src_h
                         ? 2
                         : 1;
    for (int p = 0; p < 3; ++p) src_stride[p] *= step;
    // The scaler is made once for the stream's geometry, and again only
    // when the decoded size or format changes.
    const int32_t input[4] = {src_w, src_h, in->format, step};
    if (os->ResampleContext == nullptr || !std::equal(input, input + 4, os->ScalerInput)) {
      sws_freeContext(os->ResampleContext);
      os->ResampleContext =
          step == 2 ? EvenRowScaler(src_w, src_h / 2, dst_w)
                    : sws_getContext(src_w, src_h, static_cast<AVPixelFormat>(in->format), dst_w, dst_h,
                                     static_cast<AVPixelFormat>(out->format), SWS_BICUBIC, nullptr, nullptr, nullptr);
      // (The scaler's parameters were checked when the stream was set up.)
      if (os->ResampleContext == nullptr) return nullptr;
      std::copy(input, input + 4, os->ScalerInput);
    }
    if (!CompactRows(&os->ScalerRows, src, src_stride, src_w, src_h / step, isx, isy)) return nullptr;
    sws_scale(os->ResampleContext, src, src_stride, 0, src_h / step, dst, dst_stride);
  }
  if (pad_t || pad_b || pad_l || pad_r)
    enc_fill_padding(out, os->PadY, os->PadU, os->PadV, pad_r, pad_l, pad_b, pad_t, enc_w, enc_h);
  return out;
}

// Makes room for n samples in the resampler's output planes.
bool ReserveConverted(_OUT_STREAM* os, int n) {
  if (n <= os->ConvertedCapacity && os->Converted) return true;
  if (os->Converted) av_freep(&os->Converted[0]);
  av_freep(&os->Converted);
  os->ConvertedCapacity = 0;
  const AVCodecContext* ctx = os->Codec;
  if (av_samples_alloc_array_and_samples(&os->Converted, nullptr, ctx->ch_layout.nb_channels, n, ctx->sample_fmt, 0) <
      0)
    return false;
  os->ConvertedCapacity = n;
  return true;
}

// Encodes whole encoder frames from the FIFO; with last, also what is left
// (a short frame where the encoder takes one, else padded with silence).
int EncodeFifo(_ENC_OPTIONS* opt, AVFormatContext* oc, _OUT_STREAM* os, bool last) {
  AVCodecContext* ctx = os->Codec;
  const bool any_size = ctx->frame_size <= 1 || (ctx->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  const bool short_last = any_size || (ctx->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
  for (;;) {
    const int have = av_audio_fifo_size(os->Fifo);
    if (have <= 0) return 0;
    int take = any_size ? have : std::min(have, ctx->frame_size);
    if (!any_size && take < ctx->frame_size && !last) return 0;
    const int samples = (any_size || short_last) ? take : ctx->frame_size;
    AVFrame* frame = av_frame_alloc();
    if (frame == nullptr) return AVERROR(ENOMEM);
    frame->format = ctx->sample_fmt;
    frame->nb_samples = samples;
    frame->sample_rate = ctx->sample_rate;
    int r = av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
    if (r >= 0) r = av_frame_get_buffer(frame, 0);
    if (r >= 0) {
      if (samples > take)
        av_samples_set_silence(frame->extended_data, take, samples - take, ctx->ch_layout.nb_channels, ctx->sample_fmt);
      av_audio_fifo_read(os->Fifo, reinterpret_cast<void**>(frame->extended_data), take);
      frame->pts = os->SyncOpts;
      r = SendAndReceive(oc, os, frame, &opt->audio_bytes, nullptr);
      os->SyncOpts += samples;
    }
    av_frame_free(&frame);
    if (r < 0) return r;
  }
}

}  // namespace

namespace {

void ReleaseHeldFrame(void* opaque, uint8_t*) { dec_release_frame(static_cast<const uint8_t*>(opaque)); }

}  // namespace

void enc_fail_picture(int32_t n) { g_fail_picture = n > 0 ? n : 0; }

// The reference spares the codec library's copy of a picture it is handed
// without one. The MPEG video encoders then still copy the planes into a
// picture of their own row layout (rows 768 apart at 720 wide, the
// decoder's lie 720 apart), and that copy stays. Measured on 720x480
// pictures: it takes about 0.04 ms a picture, 1.5 to 2 % of the CPU of a
// whole conversion to MPEG-2 or AVI; and the same pictures handed over in
// the encoder's own layout, which it takes where they lie, encoded no
// faster (0.01 to 0.1 ms a picture slower, alternated rounds, the same
// stream both ways; whole conversions fed copies of ours in that layout
// took more CPU by more than the copy). With no rate-control buffer, as
// in those profiles, the encoder reconstructs each picture in the very
// planes it copied it into; a picture taken where it lies makes it get
// other planes for that instead. Planes in that layout would also need a
// row distance apart from the width through the decoder, its motion
// compensation, the store's field and luma work, the subtitles, the
// picture conversions and the preview.
bool enc_reference_decoded_picture(AVFrame* picture) {
  uint8_t* const y = picture->data[0];
  if (y == nullptr || picture->buf[0] != nullptr || !dec_hold_frame(y)) return false;
  int sx, sy;
  ChromaShift(picture->format, &sx, &sy);
  AVBufferRef* held = av_buffer_create(y, static_cast<size_t>(picture->linesize[0]) * picture->height, ReleaseHeldFrame,
                                       y, AV_BUFFER_FLAG_READONLY);
  if (held == nullptr) {
    dec_release_frame(y);
    return false;
  }
  picture->buf[0] = held;
  // The chroma planes live and die with the luma plane's hold.
  for (int p = 1; p < 3; ++p) {
    if (picture->data[p] == nullptr) continue;
    picture->buf[p] = av_buffer_ref(held);
    if (picture->buf[p] == nullptr) {
      for (int q = 0; q < 3; ++q) av_buffer_unref(&picture->buf[q]);
      return false;
    }
    picture->buf[p]->data = picture->data[p];
    picture->buf[p]->size = static_cast<size_t>(picture->linesize[p]) * PlaneRows(picture->height, p, sy);
  }
  return true;
}

uint8_t* enc_preprocess_picture(const _ENC_OPTIONS* opt, AVFrame* picture) {
  if (!opt->deinterlace || picture->width <= 0 || picture->height <= 0) return nullptr;
  const AVPixelFormat format = static_cast<AVPixelFormat>(picture->format);
  const int size = av_image_get_buffer_size(format, picture->width, picture->height, 1);
  if (size <= 0) return nullptr;
  auto* buffer = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(size)));
  if (buffer == nullptr) return nullptr;
  uint8_t* planes[4] = {};
  int lines[4] = {};
  if (av_image_fill_arrays(planes, lines, buffer, format, picture->width, picture->height, 1) < 0) {
    av_free(buffer);
    return nullptr;
  }
  int sx, sy;
  ChromaShift(picture->format, &sx, &sy);
  for (int p = 0; p < 3; ++p) {
    const int rows = PlaneRows(picture->height, p, sy), width = PlaneWidth(picture->width, p, sx);
    const uint8_t* in = picture->data[p];
    const int stride = picture->linesize[p];
    auto row = [&](int r) { return in + static_cast<ptrdiff_t>(std::clamp(r, 0, rows - 1)) * stride; };
    for (int r = 0; r < rows; ++r) {
      uint8_t* o = planes[p] + static_cast<ptrdiff_t>(r) * lines[p];
      if ((r & 1) == 0) {
        std::memcpy(o, row(r), static_cast<size_t>(width));
        continue;
      }
      const uint8_t *a = row(r - 2), *b = row(r - 1), *c = row(r), *d = row(r + 1), *e = row(r + 2);
      for (int x = 0; x < width; ++x) {
        const int v = (-a[x] + 4 * b[x] + 2 * c[x] + 4 * d[x] - e[x] + 4) >> 3;
        o[x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    }
  }
  for (int p = 0; p < 3; ++p) {
    picture->data[p] = planes[p];
    picture->linesize[p] = lines[p];
  }
  return buffer;
}

void enc_fill_padding(AVFrame* picture, int32_t y, int32_t u, int32_t v, int32_t right, int32_t left, int32_t bottom,
                      int32_t top, int32_t width, int32_t height) {
  int sx, sy;
  ChromaShift(picture->format, &sx, &sy);
  const int colour[3] = {y, u, v};
  for (int p = 0; p < 3; ++p) {
    const int rows = PlaneRows(height, p, sy), cols = PlaneWidth(width, p, sx);
    const int t = std::clamp(p ? top >> sy : top, 0, rows), b = std::clamp(p ? bottom >> sy : bottom, 0, rows - t);
    const int l = std::clamp(p ? left >> sx : left, 0, cols), r = std::clamp(p ? right >> sx : right, 0, cols - l);
    const auto c = static_cast<uint8_t>(std::clamp(colour[p], 0, 255));
    for (int row = 0; row < rows; ++row) {
      uint8_t* line = picture->data[p] + static_cast<ptrdiff_t>(row) * picture->linesize[p];
      if (row < t || row >= rows - b) {
        std::memset(line, c, static_cast<size_t>(cols));
      } else {
        std::memset(line, c, static_cast<size_t>(l));
        std::memset(line + cols - r, c, static_cast<size_t>(r));
      }
    }
  }
}

int32_t enc_video_out(_ENC_OPTIONS* opt, AVFormatContext* oc, int32_t* frame_size, AVFrame* picture, _OUT_STREAM* os,
                      int64_t clock_us) {
  AVCodecContext* ctx = os->Codec;
  if (frame_size) *frame_size = 0;
  const double clock = clock_us * 0.000001;
  const double tb = av_q2d(ctx->time_base);
  int64_t n = 1;
  if (opt->video_sync_method) {
    const double d = clock / tb - static_cast<double>(os->SyncOpts);
    if (d < -1.1) n = 0;
    else if (d > 1.1) n = std::lrint(d);
    if (n == 0) ++opt->frames_drop;
    else if (n > 1) opt->frames_dup += static_cast<int32_t>(n);
  } else {
    os->SyncOpts = std::lrint(clock / tb);
  }
  n = std::min<int64_t>(n, int64_t{opt->max_frames[0]} - os->FrameNumber);
  if (n <= 0) return 0;
  int error = 0;
  const AVFrame* final_picture = FinalPicture(os, picture, &error);
  if (final_picture == nullptr) return error;
  AVFrame* frame = av_frame_alloc();
  if (frame == nullptr) return AVERROR(ENOMEM);
  for (int64_t i = 0; i < n; ++i) {
    int r = final_picture->buf[0] ? av_frame_ref(frame, final_picture) : 0;
    if (!final_picture->buf[0]) {
      // A view of the decoder's planes: the encoder copies it.
      for (int p = 0; p < 4; ++p) {
        frame->data[p] = final_picture->data[p];
        frame->linesize[p] = final_picture->linesize[p];
      }
      frame->width = final_picture->width;
      frame->height = final_picture->height;
      frame->format = final_picture->format;
    }
    if (r < 0) {
      av_frame_free(&frame);
      return r;
    }
    frame->interlaced_frame = picture->interlaced_frame;
    frame->top_field_first = picture->top_field_first;
    if (ctx->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME))
      frame->top_field_first = opt->top_field_first != -1 ? opt->top_field_first : picture->top_field_first;
    if (ctx->flags & AV_CODEC_FLAG_QSCALE) frame->quality = ctx->global_quality;
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    frame->pts = os->SyncOpts;
    r = SendAndReceive(oc, os, frame, &opt->video_bytes, frame_size);
    av_frame_unref(frame);
    if (r < 0) {
      av_frame_free(&frame);
      return r;
    }
    ++os->SyncOpts;
    ++os->FrameNumber;
  }
  av_frame_free(&frame);
  return 0;
}

int32_t enc_audio_out(_ENC_OPTIONS* opt, AVFormatContext* oc, int32_t byte_count, const int16_t* samples,
                      _OUT_STREAM* os, int64_t clock_us, int32_t* audio_start_pending) {
  AVCodecContext* ctx = os->Codec;
  SwrContext* swr = os->AudioResampleContext;
  const int rate = ctx->sample_rate;
  const double clock = clock_us * 0.000001;
  int64_t count = byte_count > 0 && samples ? byte_count / 4 : 0;  // stereo input samples
  const uint8_t* input = reinterpret_cast<const uint8_t*>(samples);
  const double waiting = av_audio_fifo_size(os->Fifo) + static_cast<double>(swr_get_delay(swr, rate));
  if (opt->audio_sync_method) {
    const double d = clock * rate - static_cast<double>(os->SyncOpts) - waiting;
    int64_t b = static_cast<int64_t>(d * 44100 / rate);
    if (std::fabs(d) > 50) {
      if (*audio_start_pending) {
        if (b < 0) {
          // The written audio runs ahead: drop the start of the block.
          b = std::max(b, -count);
          input += -b * 4;
          count += b;
          if (count == 0) return 0;
          *audio_start_pending = 0;
        } else {
          // It lags: silence first, at most 32768 samples of pad and block.
          if (b + count > 32768) b = std::max<int64_t>(0, 32768 - count);
          else *audio_start_pending = 0;
          os->PadBuffer.assign(static_cast<size_t>(b * 4), 0);
          os->PadBuffer.insert(os->PadBuffer.end(), input, input + count * 4);
          input = os->PadBuffer.data();
          count += b;
        }
      } else if (opt->audio_sync_method > 1) {
        const int c = static_cast<int>(std::clamp<double>(d, -opt->audio_sync_method, opt->audio_sync_method));
        swr_set_compensation(swr, c, rate);
      }
    }
  } else {
    os->SyncOpts = std::lrint(clock * rate) - static_cast<int64_t>(waiting);
  }
  if (count > 0) {
    const int out_max = swr_get_out_samples(swr, static_cast<int>(count));
    if (out_max < 0 || !ReserveConverted(os, out_max)) return AVERROR(ENOMEM);
    const int got = swr_convert(swr, os->Converted, out_max, &input, static_cast<int>(count));
    if (got < 0) return got;
    if (got > 0 && av_audio_fifo_write(os->Fifo, reinterpret_cast<void**>(os->Converted), got) < got)
      return AVERROR(ENOMEM);
  }
  return EncodeFifo(opt, oc, os, false);
}

void enc_reset_audio(_OUT_STREAM* os) {
  if (os->Fifo) av_audio_fifo_reset(os->Fifo);
}

void enc_fail_flush(int32_t on) { g_fail_flush = on != 0; }

int32_t enc_flush_stream(_ENC_OPTIONS* opt, AVFormatContext* oc, _OUT_STREAM* os) {
  if (!os->EncodingNeeded) return 0;
  AVCodecContext* ctx = os->Codec;
  if (ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
    if (g_fail_flush) return AVERROR(ENOMEM);
    SwrContext* swr = os->AudioResampleContext;
    for (;;) {
      const int out_max = swr_get_out_samples(swr, 0);
      if (out_max <= 0) break;
      if (!ReserveConverted(os, out_max)) return AVERROR(ENOMEM);
      const int got = swr_convert(swr, os->Converted, out_max, nullptr, 0);
      if (got <= 0) break;
      if (av_audio_fifo_write(os->Fifo, reinterpret_cast<void**>(os->Converted), got) < got) return AVERROR(ENOMEM);
    }
    const int r = EncodeFifo(opt, oc, os, true);
    if (r < 0) return r;
    return SendAndReceive(oc, os, nullptr, &opt->audio_bytes, nullptr);
  }
  return SendAndReceive(oc, os, nullptr, &opt->video_bytes, nullptr);
}
