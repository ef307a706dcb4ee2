#include "handheld/thumbnail.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <cmath>
#include <memory>

#include "handheld/names.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace sylvo_handheld {

namespace {

// Owners of the codec library's objects, so every early return frees them.
struct InputCloser {
  void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
struct CodecCloser {
  void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
  void operator()(AVPacket* pkt) const { av_packet_free(&pkt); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// Scales a decoded picture to width x height 32-bit RGB: stretched whole,
// or (keep_shape) at its display aspect `aspect` inside black bands, above
// and below a wider picture, left and right of a narrower one.
QImage ScalePicture(const AVFrame* frame, int width, int height, bool keep_shape, double aspect) {
  if (frame->width <= 0 || frame->height <= 0) return {};
  int w = width, h = height, left = 0, top = 0;
  const double frame_aspect = double(width) / height;
  // Shapes within a percent of the frame's fill it.
  if (keep_shape && aspect > frame_aspect * 1.01) {
    h = std::clamp(static_cast<int>(std::lround(width / aspect)), 1, height);
    top = (height - h) / 2;
  } else if (keep_shape && aspect > 0 && aspect < frame_aspect / 1.01) {
    w = std::clamp(static_cast<int>(std::lround(height * aspect)), 1, width);
    left = (width - w) / 2;
  }
  SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), w, h,
                                   AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!sws) return {};
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::black);
  uint8_t* dst[4] = {image.scanLine(top) + left * 4, nullptr, nullptr, nullptr};
  int dst_stride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
  const int rows = sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dst_stride);
  sws_freeContext(sws);
  if (rows <= 0) return {};
  return image;
}

bool IsKeyPicture(const AVFrame* frame) { return frame->key_frame || frame->pict_type == AV_PICTURE_TYPE_I; }

}  // namespace

QImage DecodeThumbnail(int width, int height, const QString& video_path, unsigned* length, bool keep_shape) {
  if (width <= 0 || height <= 0) return {};
  const QByteArray path = QFile::encodeName(video_path);
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.constData(), nullptr, nullptr) < 0) return {};
  InputPtr input(raw);
  input->flags |= AVFMT_FLAG_GENPTS;
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return {};
  if (length) {
    const int64_t duration = input->duration;
    *length = duration == AV_NOPTS_VALUE || duration <= 0 ? 0u : static_cast<unsigned>(duration / AV_TIME_BASE);
  }

  const AVCodec* codec = nullptr;
  const int stream_index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream_index < 0 || !codec) return {};
  CodecPtr dec(avcodec_alloc_context3(codec));
  if (!dec) return {};
  if (avcodec_parameters_to_context(dec.get(), input->streams[stream_index]->codecpar) < 0) return {};
  dec->thread_count = 1;
  if (avcodec_open2(dec.get(), codec, nullptr) < 0) return {};

  FramePtr frame(av_frame_alloc());
  PacketPtr pkt(av_packet_alloc());
  if (!frame || !pkt) return {};

  // Returns 1 with a key picture in `frame`, 0 to go on, -1 to give up.
  auto drain = [&]() -> int {
    for (;;) {
      const int ret = avcodec_receive_frame(dec.get(), frame.get());
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
      if (ret < 0) return -1;
      if (IsKeyPicture(frame.get())) return 1;
      av_frame_unref(frame.get());
    }
  };

  // A decoder with delay (B pictures, H.264 reordering) gives its first
  // picture only after several packets, so packets are fed until the first
  // key picture comes out rather than judging by the first packet alone.
  int found = 0;
  bool at_end = false;
  while (found == 0 && !at_end) {
    const int ret = av_read_frame(input.get(), pkt.get());
    if (ret < 0) {
      at_end = true;
      if (avcodec_send_packet(dec.get(), nullptr) < 0) break;
    } else {
      if (pkt->stream_index != stream_index) {
        av_packet_unref(pkt.get());
        continue;
      }
      const int sent = avcodec_send_packet(dec.get(), pkt.get());
      av_packet_unref(pkt.get());
      if (sent < 0 && sent != AVERROR(EAGAIN)) break;
    }
    found = drain();
  }
  if (found != 1) return {};
  // The display shape: the picture's size by its samples' shape (square
  // when the file gives none).
  const AVRational sample = av_guess_sample_aspect_ratio(input.get(), input->streams[stream_index], frame.get());
  const double aspect =
      double(frame->width) / frame->height * (sample.num > 0 && sample.den > 0 ? av_q2d(sample) : 1.0);
  return ScalePicture(frame.get(), width, height, keep_shape, aspect);
}

QImage LoadThumbnailFile(const QString& video_path, int width, int height) {
  const QString thm = FindThumbnailFile(video_path);
  if (thm.isEmpty()) return {};
  // Qt does not know the ".thm" extension, so the format is named.
  QImageReader reader(thm, "jpeg");
  const QImage picture = reader.read();
  if (picture.isNull()) return {};
  return picture.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .convertToFormat(QImage::Format_RGB32);
}

bool WriteThumbnail(const QString& video_path, const QString& thumb_path, int width, unsigned* length, int height,
                    QString* error, const CopyOptions& options) {
  const QImage picture = DecodeThumbnail(width, height, video_path, length, true);
  if (picture.isNull()) return false;
  // Encoded in memory first, so that writing the file is one checked step
  // whose failure (a full stick) is seen and reported.
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  if (!writer.write(picture.convertToFormat(QImage::Format_RGB888))) {
    if (error) *error = writer.errorString();
    return false;
  }
  CopyOptions write_options = options;
  write_options.replace = true;
  const QString target = thumb_path.isEmpty() ? ThumbnailPath(video_path) : thumb_path;
  // A thumbnail in place whose folder could not be synced is written (its
  // video, in the same folder, tells the user).
  const CopyResult result = WriteFileWhole(target, jpeg, write_options, error);
  return result == CopyResult::Ok || result == CopyResult::OkWithWarning;
}

}  // namespace sylvo_handheld
